/*
 * Turns a text into the form that searching compares: case-folded and without combining marks, so
 * that "Café" and "CAFE" both give "cafe". Plain ASCII takes a short path through Qt; other text
 * is case-folded by ICU, decomposed to NFD and copied one code point at a time without its marks.
 * When an ICU step fails, Qt's case folding alone is the result and accents stay.
 */
#include "ui/mainwindow/search_fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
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

    const auto* source = reinterpret_cast<const UChar*>(value.utf16());
    const int32_t length = static_cast<int32_t>(value.size());
    // Full folding grows a text at most threefold.
    std::vector<UChar> folded(static_cast<std::size_t>(length) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded_length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), source,
                                                length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return value.toCaseFolded();

    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return value.toCaseFolded();
    // The false flag says the buffer need not end in a NUL; the string then reads `folded` in
    // place, so that vector must outlive this call.
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString(false, folded.data(), folded_length), status);
    if (U_FAILURE(status)) return value.toCaseFolded();

    QString out;
    out.reserve(decomposed.length());
    const UChar* units = decomposed.getBuffer();
    const int32_t count = decomposed.length();
    for (int32_t i = 0; i < count;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, count, c);
        // Only marks with a combining class go: "é" becomes "e", but "đ" has no decomposition and
        // stays "đ".
        if (u_getCombiningClass(c) != 0) continue;
        out.append(reinterpret_cast<const QChar*>(units + start), i - start);
    }
    return out;
}

}  // namespace korvane::mainwindow
