#include "ui/mainwindow/tracklist/search_fold.hpp"

#include <unicode/unorm2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace korvane::mainwindow {

namespace {

// Printable ASCII folds to its lower case and has nothing to decompose; most names are that.
bool plain_ascii(const QString& value) {
    for (const QChar c : value)
        if (c.unicode() >= 0x80) return false;
    return true;
}

}  // namespace

QString fold_for_search(const QString& value) {
    if (plain_ascii(value)) return value.toLower();

    // Buffers kept per thread: the search folds every row on each keystroke.
    thread_local std::vector<UChar> folded;
    thread_local std::vector<UChar> decomposed;
    const auto* source = reinterpret_cast<const UChar*>(value.utf16());
    const int32_t length = static_cast<int32_t>(value.size());
    // Full folding grows a text at most threefold, canonical decomposition at most fourfold more.
    folded.resize(static_cast<std::size_t>(length) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded_length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), source,
                                                length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return value.toCaseFolded();

    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return value.toCaseFolded();
    decomposed.resize(static_cast<std::size_t>(folded_length) * 4 + 1);
    const int32_t count = unorm2_normalize(nfd, folded.data(), folded_length, decomposed.data(),
                                           static_cast<int32_t>(decomposed.size()), &status);
    if (U_FAILURE(status)) return value.toCaseFolded();

    QString out(count, Qt::Uninitialized);
    auto* target = reinterpret_cast<UChar*>(out.data());
    int32_t kept = 0;
    const UChar* units = decomposed.data();
    for (int32_t i = 0; i < count;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, count, c);
        if (c >= 0x300 && u_getCombiningClass(c) != 0) continue;  // nothing below U+0300 combines
        for (int32_t k = start; k < i; ++k) target[kept++] = units[k];
    }
    out.truncate(kept);
    return out;
}

}  // namespace korvane::mainwindow
