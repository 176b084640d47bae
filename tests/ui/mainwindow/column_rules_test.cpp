// The column arithmetic and the readers of stored layout values, as tables.
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include "ui/mainwindow/options/column_rules.hpp"

namespace korvane::mainwindow {
namespace {

// Widths of the eight fixed columns, table columns 2 to 9, so index 0 here is column 2. They add
// up to 684, the number that the expected TRACK widths below are worked out from.
constexpr FixedWidths CONFIGURED = {84, 76, 86, 76, 66, 104, 114, 78};
// Every hint is smaller than the smallest configured width, 66, so the header labels never widen a
// column unless a test raises one.
constexpr FixedWidths NARROW_HINTS = {40, 40, 40, 40, 40, 40, 40, 40};

// TRACK gets viewport - 684, held between 230 and 1200. An empty result means that nothing needs
// to be resized, either because TRACK already has its target width or because the viewport has no
// width yet.
TEST(ColumnFit, TrackTakesTheRestOfTheViewportWithinItsBounds) {
    struct Case {
        int viewport;
        int track_now;
        std::optional<int> track;
    };
    // The rows with 684 + 230 and 684 + 1200 land exactly on the bounds, which are themselves
    // allowed widths. For 800 the rest would be 116 and is raised to 230; for 2000 it would be
    // 1316 and is cut to 1200.
    const Case cases[] = {
        {1004, 300, 320},   // 1004 - 684
        {800, 320, 230},    // below the lower bound: the table scrolls
        {2000, 320, 1200},  // above the upper bound: room is left after the last column
        {684 + 230, 500, 230},
        {684 + 1200, 500, 1200},
        {1004, 320, std::nullopt},  // already at its target: no resize
        {0, 320, std::nullopt},     // not laid out yet
        {-5, 320, std::nullopt},
    };
    for (const Case& c : cases) {
        const ColumnFit fit = fit_columns(CONFIGURED, NARROW_HINTS, c.viewport, c.track_now);
        EXPECT_EQ(fit.track, c.track) << "viewport " << c.viewport;
        // The fixed columns already have their configured widths, so no viewport size may ask for
        // a change to them.
        for (const auto& width : fit.fixed) EXPECT_FALSE(width.has_value());
    }
}

// A fixed column needs the larger of its configured width and its header hint, and TRACK pays for
// the difference.
TEST(ColumnFit, AWideHeaderLabelWidensItsColumnAndTrackShrinksByAsMuch) {
    FixedWidths hints = NARROW_HINTS;
    hints[5] = 130;  // the energy column's label needs 130 px instead of 104
    const ColumnFit fit = fit_columns(CONFIGURED, hints, 1004, 320);
    for (std::size_t i = 0; i < fit.fixed.size(); ++i)
        EXPECT_EQ(fit.fixed[i], i == 5 ? std::optional<int>(130) : std::nullopt) << i;
    // The fixed columns now take 684 + 26 = 710, which leaves 294 for TRACK. The widened column
    // must be counted before TRACK is worked out, or the table would be 26 px too wide.
    EXPECT_EQ(fit.track, 1004 - 684 - 26);
}

// A fit only widens fixed columns. One that is wider than needed is left as it is, so narrowing it
// back takes a layout reset.
TEST(ColumnFit, ColumnsBelowTheirWidthGrowAndWiderOnesStay) {
    FixedWidths current = CONFIGURED;
    current[0] = 50;   // narrower than configured: grows back to 84
    current[1] = 150;  // wider than configured: kept
    const ColumnFit fit = fit_columns(current, NARROW_HINTS, 0, 320);
    EXPECT_EQ(fit.fixed[0], 84);
    EXPECT_FALSE(fit.fixed[1].has_value());
    EXPECT_FALSE(fit.track.has_value());  // viewport 0: TRACK untouched, the fixed columns still fixed
}

TEST(ColumnWidths, WrittenInLogicalOrderWithoutBlanks) {
    EXPECT_EQ(column_widths_text({0, 320, 84, 76, 86, 76, 66, 104, 114, 78}), QStringLiteral("0,320,84,76,86,76,66,104,114,78"));
    EXPECT_EQ(column_widths_text({}), QString());
}

// Three outcomes: apply returns the widths, keep ignores a value that is not ten whole numbers but
// leaves it stored, and remove is for ten numbers of which one is out of range.
TEST(ColumnWidths, StoredListsAreReadByTheirRules) {
    using V = StoredWidths::Verdict;
    struct Case {
        QVariant stored;
        V verdict;
        std::vector<int> widths;
    };
    // Each width must lie in 44 to 1200, except that the first may be 0. TRACK then has its own
    // lower bound, but falling below it is no reason to reject the list: 100 passes the general
    // range and is raised to 230.
    const Case cases[] = {
        // what this program writes while the status column is hidden: its 0 is valid
        {QStringLiteral("0,320,84,76,86,76,66,104,114,78"), V::apply, {0, 320, 84, 76, 86, 76, 66, 104, 114, 78}},
        {QStringLiteral("44,100,84,76,86,76,66,104,114,78"), V::apply, {44, 230, 84, 76, 86, 76, 66, 104, 114, 78}},
        {QStringLiteral(" 0, 320 ,84,,76,86,76,66,104,114,78,"), V::apply, {0, 320, 84, 76, 86, 76, 66, 104, 114, 78}},
        {QStringLiteral("0,+500,84,76,86,76,66,104,114,78"), V::apply, {0, 500, 84, 76, 86, 76, 66, 104, 114, 78}},
        // an INI line read without its quotes comes back as a list
        {QStringList{"0", "320", "84", "76", "86", "76", "66", "104", "114", "78"}, V::apply,
         {0, 320, 84, 76, 86, 76, 66, 104, 114, 78}},
        {QStringLiteral("0,320,84,76,86,76,66,104,114"), V::keep, {}},       // nine entries
        {QStringLiteral("0,320,84,76,86,76,66,104,114,12a"), V::keep, {}},   // not a number
        {QStringLiteral("0,320,84,76,86,76,66,104,114,7.5"), V::keep, {}},
        {QVariant(), V::keep, {}},
        {QString(), V::keep, {}},
        {QStringLiteral("0,320,84,76,86,76,66,104,114,1201"), V::remove, {}},  // above 1200
        {QStringLiteral("0,320,84,76,86,76,66,104,114,43"), V::remove, {}},    // below 44
        {QStringLiteral("10,320,84,76,86,76,66,104,114,78"), V::remove, {}},   // only 0 is allowed below 44
        {QStringLiteral("0,0,84,76,86,76,66,104,114,78"), V::remove, {}},      // a 0 elsewhere is not
        {QStringLiteral("-1,320,84,76,86,76,66,104,114,78"), V::remove, {}},
    };
    for (const Case& c : cases) {
        // The second argument is the number of entries expected, one for each table column. Blank
        // entries are skipped before they are counted.
        const StoredWidths read = read_column_widths(c.stored, 10);
        EXPECT_EQ(read.verdict, c.verdict) << c.stored.toString().toStdString();
        EXPECT_EQ(read.widths, c.widths) << c.stored.toString().toStdString();
    }
}

// Text is split at commas, and lists are taken entry by entry; both are trimmed and lose their
// blank entries. The values false and 0 count as no order at all, while 7 becomes the single key
// "7". Whether the keys make sense is left to is_column_order().
TEST(ColumnOrder, StoredValuesBecomeKeyLists) {
    struct Case {
        QVariant raw;
        QStringList keys;
    };
    const Case cases[] = {
        {QStringLiteral("track, status ,bpm"), {"track", "status", "bpm"}},
        {QStringLiteral("track,,bpm,"), {"track", "bpm"}},
        {QStringList{" track", "", "bpm "}, {"track", "bpm"}},
        {QVariantList{QStringLiteral("key"), 5}, {"key", "5"}},
        {QVariant(), {}},
        {QString(), {}},
        {QVariant(false), {}},
        {QVariant(0), {}},
        {QVariant(7), {"7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(column_layout_values(c.raw), c.keys) << c.raw.toString().toStdString();
}

// An order counts only if it holds each of the ten keys exactly once, in any sequence.
TEST(ColumnOrder, OnlyAnOrderOfTheTenKeysCounts) {
    const QStringList logical = default_column_order();
    EXPECT_EQ(logical.join(','), QStringLiteral("status,track,progress,bpm,key,camelot,confidence,energy,duration,quality"));
    EXPECT_TRUE(is_column_order(logical));
    QStringList moved = logical;
    moved.move(1, 8);
    EXPECT_TRUE(is_column_order(moved));
    QStringList missing = logical;
    missing.removeLast();
    EXPECT_FALSE(is_column_order(missing));
    // Replacing the last key keeps the length at ten, so a check of the length alone would let
    // this list and the next one through.
    QStringList repeated = logical;
    repeated[9] = QStringLiteral("bpm");
    EXPECT_FALSE(is_column_order(repeated));
    QStringList stranger = logical;
    stranger[9] = QStringLiteral("genre");
    EXPECT_FALSE(is_column_order(stranger));
}

TEST(StoredState, ByteArraysTextAndOtherValues) {
    // The length is passed explicitly because the first byte is zero; without it the array would
    // end there and be empty.
    const QByteArray raw("\x00\xff\x10state", 8);
    struct Case {
        QVariant raw;
        std::optional<QByteArray> bytes;
    };
    // Raw bytes are taken as they are and text is read as Base64. Everything that yields no bytes
    // gives an empty optional, so a caller never sees an empty array. A list is refused even when
    // its only entry would be valid as text.
    const Case cases[] = {
        {raw, raw},
        {QByteArray(), std::nullopt},
        {QString::fromLatin1(raw.toBase64()), raw},
        {QStringLiteral(u"  AP8Q\nc3Rh  dGU=é"), raw},  // blanks skipped, non-ASCII dropped
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("!!!"), std::nullopt},
        {QVariant(12), std::nullopt},
        {QVariant(QStringList{"AP8Q"}), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_byte_array(c.raw), c.bytes) << c.raw.toString().toStdString();
}

}  // namespace
}  // namespace korvane::mainwindow
