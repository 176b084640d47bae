/*
 * Checks the mapping between a note with its mode and a Camelot code in both directions, plus the
 * readable key name. Fixed tables pin the spellings accepted and refused, then a loop over
 * NOTE_NAMES compares the codes with a formula and converts them back.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/camelot.hpp"
#include "core/error.hpp"

using namespace korvane::core;

TEST(Camelot, ToCamelot) {
    // Minor, MIN and min7 all count as minor, while a bare m or an empty mode falls through to
    // major, so C with m gives 8B and not 5A.
    const struct { const char* root; const char* mode; const char* code; } cases[] = {
        {"C", "minor", "5A"}, {"C", "major", "8B"}, {"A", "Minor", "8A"}, {"G#", "MIN", "1A"},
        {"B", "major", "1B"}, {"C", "m", "8B"},    {"E", "min7", "9A"},  {"F#", "", "2B"}};
    for (const auto& c : cases) EXPECT_EQ(to_camelot(c.root, c.mode), c.code) << c.root << " " << c.mode;
    // The root must match exactly: a flat, lower case or a leading space is refused, and the
    // exception text is the root itself.
    for (const char* bad : {"Db", "c", " C"}) {
        try {
            to_camelot(bad, "minor");
            ADD_FAILURE() << bad;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), bad);
        }
    }
}

TEST(Camelot, DisplayKey) {
    EXPECT_EQ(display_key("A", "minor"), "A Minor");
    EXPECT_EQ(display_key("A", "m"), "A Major");
    // The root passes through unchecked, so Db, which to_camelot refuses, is still displayed.
    EXPECT_EQ(display_key("Db", "minor"), "Db Minor");
    EXPECT_EQ(display_key("", "minor"), " Minor");
    EXPECT_EQ(display_key("F#", "major"), "F# Major");
}

TEST(Camelot, FromCamelot) {
    const struct { const char* code; const char* root; const char* mode; } cases[] = {
        {" 08b ", "C", "major"}, {"1A", "G#", "minor"}, {"010A", "B", "minor"}, {"12a", "C#", "minor"}, {"8a", "A", "minor"}};
    for (const auto& c : cases) EXPECT_EQ(from_camelot(c.code), std::make_pair(std::string(c.root), std::string(c.mode)));
    for (const char* bad : {"0", "00", "", "   ", "13A", "8C", "A8", "8 A"}) {
        try {
            from_camelot(bad);
            ADD_FAILURE() << bad;
        } catch (const ValueError& e) {
            // The message quotes the input untrimmed, so three spaces come back as three spaces.
            EXPECT_EQ(std::string(e.what()), std::string("Mã DJ Key không hợp lệ: ") + bad);
        }
    }
}

TEST(Camelot, TableInvariantsAndRoundTrip) {
    std::set<std::string> codes;
    for (size_t p = 0; p < 12; ++p) {
        const std::string root(NOTE_NAMES[p]);
        const std::string major = to_camelot(root, "major"), minor = to_camelot(root, "minor");
        // Worked for A, p = 9: minor is (63 + 4) % 12 + 1 = 8, hence 8A.
        EXPECT_EQ(major, std::to_string((7 * p + 7) % 12 + 1) + "B");
        EXPECT_EQ(minor, std::to_string((7 * p + 4) % 12 + 1) + "A");
        codes.insert(major);
        codes.insert(minor);
        EXPECT_EQ(from_camelot(major), std::make_pair(root, std::string("major")));
        EXPECT_EQ(from_camelot(minor), std::make_pair(root, std::string("minor")));
    }
    // Twelve roots in two modes must fill 24 distinct codes; a duplicate would shrink the set.
    EXPECT_EQ(codes.size(), 24u);
}
