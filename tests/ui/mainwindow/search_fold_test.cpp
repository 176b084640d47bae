// Folding of the track search and the filter that uses it.
#include <gtest/gtest.h>

#include "ui/mainwindow/tracklist/search_fold.hpp"

namespace korvane::mainwindow {
namespace {

struct FoldCase {
    const char16_t* input;
    const char16_t* folded;
};

TEST(SearchFold, TableOfTexts) {
    const FoldCase cases[] = {
        {u"", u""},
        {u"Boris Brejcha - Gravity.MP3", u"boris brejcha - gravity.mp3"},
        // Vietnamese: tone marks and the marks of ă â ê ô ơ ư go; đ has no mark to lose.
        {u"Chạy Ngay Đi", u"chay ngay đi"},
        {u"Mưa Sài Gòn", u"mua sai gon"},
        {u"Ơn Trời Ước Mỹ", u"on troi uoc my"},
        {u"ĂÂÊÔ ắầểỗ", u"aaeo aaeo"},
        {u"ĐĐđ", u"đđđ"},
        // Full folding: the sharp s becomes two letters; Straße and STRASSE meet.
        {u"Straße", u"strasse"},
        {u"STRASSE", u"strasse"},
        {u"ẞ", u"ss"},
        {u"Gänseblümchen", u"ganseblumchen"},
        // Turkish capital I with dot above folds to i (its dot is a combining mark).
        {u"İstanbul", u"istanbul"},
        {u"ı", u"ı"},
        // Combining sequences written apart fold like the precomposed letters.
        {u"Ba\u0300o", u"bao"},
        {u"e\u0301\u0323", u"e"},
        // Letters without a decomposition stay as folded.
        {u"Øl Łódź Æon", u"øl łodz æon"},
        // Spaces and punctuation stay where they are.
        {u"  A · B — (C)  ", u"  a · b — (c)  "},
        // Greek final sigma folds to sigma.
        {u"ΟΔΟΣ ς", u"οδοσ σ"},
    };
    for (const FoldCase& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        EXPECT_EQ(fold_for_search(input), QString::fromUtf16(c.folded)) << input.toStdString();
    }
}

struct MatchCase {
    const char16_t* needle;
    const char16_t* haystack;
    bool found;
};

TEST(SearchFold, NeedleAndHaystackFoldAlike) {
    const MatchCase cases[] = {
        {u"chay ngay", u"Sơn Tùng - Chạy Ngay Đi.mp3", true},
        {u"CHẠY", u"chay ngay di.mp3", true},
        {u"di", u"Chạy Ngay Đi.mp3", false},  // d and đ stay apart
        {u"đi", u"Chay Ngay Di.mp3", false},
        {u"strasse", u"Straßenfest.mp3", true},
        {u"straße", u"STRASSENFEST.mp3", true},
        {u"istanbul", u"İSTANBUL.mp3", true},
        {u"minor 8a", u"x.mp3 A Minor 8A mp3 Tốt", true},  // across the space between two fields
        {u"tot", u"x.mp3 A Minor 8A mp3 Tốt", true},
    };
    for (const MatchCase& c : cases) {
        const QString needle = fold_for_search(QString::fromUtf16(c.needle));
        const QString haystack = fold_for_search(QString::fromUtf16(c.haystack));
        EXPECT_EQ(haystack.contains(needle), c.found) << needle.toStdString() << " in " << haystack.toStdString();
    }
}

}  // namespace
}  // namespace korvane::mainwindow
