#pragma once
// Folding of text for the track search: letter case and diacritics stop mattering, so "BAO" finds
// "Bão" and "strasse" finds "Straße". Letters that carry no separable mark (đ, ø, ł) stay apart.
#include <QString>

namespace korvane::mainwindow {

// Full Unicode case folding (ß becomes ss, İ becomes i plus a dot mark), then canonical
// decomposition, then every character with a non-zero combining class left out. Everything
// else, spaces and punctuation included, stays in its order.
QString fold_for_search(const QString& value);

}  // namespace korvane::mainwindow
