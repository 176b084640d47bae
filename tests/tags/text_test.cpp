/*
 * Checks the functions that turn raw tag values into plain text, track numbers, energy levels and
 * musical keys, without opening an audio file. One-letter builders make the `TagValue` inputs in
 * memory, and larger tests run a table of inputs and expected results through one parser. Special
 * characters and broken sequences are written as escapes, so decoding and trimming are pinned down
 * exactly. Most unusable input must give an empty result, while a few inputs must throw instead.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "tags/text.hpp"

namespace korvane::tags {
namespace {

TagValue T(const char* s) { return TagValue::of_text(s); }
TagValue L(std::vector<TagValue> v) { return TagValue::list(std::move(v)); }
TagValue P(std::vector<TagValue> v) { return TagValue::pair(std::move(v)); }
TagValue I(long long n) { return TagValue::of_integer(n); }

TEST(FrameText, FirstValueStrippedAndDecoded) {
    // A list gives its first value, and an empty list gives empty text. Bytes that are not valid
    // UTF-8 are dropped, including the unfinished sequence e2 82 at the end. The literal is split
    // before "cd" because the hex escape would otherwise take c and d as further digits.
    const std::vector<std::pair<TagValue, std::string>> cases = {
        {TagValue::none(), ""},
        {L({T(" Intro Mix "), T("Second")}), "Intro Mix"},
        {L({}), ""},
        {L({TagValue::of_bytes(" caf\xc3\xa9 ")}), "caf\xc3\xa9"},
        {TagValue::of_bytes("ab\xff\xfe" "cd\xe2\x82"), "abcd"},
        {I(7), "7"},
        {T("\xc2\xa0\xe3\x80\x80 x y\t\n"), "x y"},  // no-break and ideographic spaces count
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(_frame_text(value), expected);
}

TEST(MappingText, FirstPresentWantedKeyDecides) {
    EXPECT_EQ(_mapping_text({{"version", L({T("V")})}}, {"REMIXER", "VERSION"}), "V");
    // The order of the wanted names decides, not the order in the map: "remixer" comes second in
    // the map but is asked for first.
    EXPECT_EQ(_mapping_text({{"VERSION", L({T("V")})}, {"remixer", L({T("R")})}}, {"REMIXER", "VERSION"}), "R");
    // A wanted key that is present but blank still decides: REMIXER holds three spaces, so the
    // result is empty and VERSION is not tried.
    EXPECT_EQ(_mapping_text({{"REMIXER", L({T("   ")})}, {"VERSION", L({T("V")})}}, {"REMIXER", "VERSION"}), "");
    EXPECT_EQ(_mapping_text({{"TITLE", L({T("x")})}}, {"REMIXER", "VERSION"}), "");
    EXPECT_EQ(_mapping_text({{"Artist", L({T("a"), T("b")})}}, {"ARTIST"}), "a");
    // The later of two keys that differ only in case wins.
    EXPECT_EQ(_mapping_text({{"TITLE", L({T("first")})}, {"title", L({T("second")})}}, {"TITLE"}), "second");
}

TEST(FreeformText, ExactNameOnly) {
    const TagMap map = {{"----:com.apple.iTunes:LABEL", L({TagValue::of_bytes(" Label \xff")})}};
    EXPECT_EQ(_freeform_text(map, "----:com.apple.iTunes:LABEL"), "Label");
    EXPECT_EQ(_freeform_text(map, "----:com.apple.itunes:label"), "");
}

TEST(TrackNumberText, PairForms) {
    // A total of zero is left out, so 5 with 0 gives "5". A zero or absent number is written as 0
    // when a total follows, as in "0/9" and "0/3".
    const std::vector<std::pair<TagValue, std::string>> cases = {
        {L({P({I(5), I(12)})}), "5/12"}, {L({P({I(5), I(0)})}), "5"},   {L({P({I(0), I(0)})}), "0"},
        {L({P({I(0), I(9)})}), "0/9"},   {L({P({I(4)})}), "4"},          {TagValue::none(), ""},
        {L({}), ""},                     {L({P({})}), ""},               {T(" 7 "), "7"},
        {L({P({TagValue::none(), I(3)})}), "0/3"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(_track_number_text(value), expected);
    EXPECT_THROW(_track_number_text(L({P({T("x"), I(1)})})), core::ValueError);
}

TEST(ParseTrackNumber, WholeTextForms) {
    using R = std::optional<std::pair<long long, long long>>;
    // A missing total comes back as 0, so "7" gives 7 and 0. Leading zeros do not mean octal:
    // "03/012" gives 3 and 12.
    const std::vector<std::pair<std::optional<std::string_view>, R>> cases = {
        {"7", R({7, 0})},      {" 3 / 12 ", R({3, 12})}, {"03/012", R({3, 12})}, {"0", R({0, 0})},
        {"", std::nullopt},    {std::nullopt, std::nullopt}, {"3/", std::nullopt}, {"/12", std::nullopt},
        {"1/2/3", std::nullopt}, {"A1", std::nullopt},   {"3 of 12", std::nullopt},
        {"\xd9\xa3", R({3, 0})},  // Arabic-Indic digit three
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_parse_track_number(text), expected) << text.value_or("<none>");
}

TEST(ParseEnergyText, MarkerOptionalAndRequired) {
    struct Case {
        const char* text;
        // `plain` is expected when a bare number is enough, `marked` when the call passes true and
        // the word "energy" must be there.
        std::optional<int> plain, marked;
    };
    // Levels run from 1 to 10 without a leading zero, so "0", "11" and "07" are refused with or
    // without the marker.
    const Case cases[] = {
        {"7", 7, std::nullopt},     {"10", 10, std::nullopt},     {"Energy: 7", 7, 7},
        {"ENERGY=9", 9, 9},         {"energy 4", 4, 4},           {"energy10", 10, 10},
        {" Energy:  6 ", 6, 6},     {"0", std::nullopt, std::nullopt}, {"11", std::nullopt, std::nullopt},
        {"07", std::nullopt, std::nullopt}, {"Energy: 07", std::nullopt, std::nullopt},
        {"Energy: 7/10", std::nullopt, std::nullopt}, {"Energy 7 dB", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_energy_text(T(c.text)), c.plain) << c.text;
        EXPECT_EQ(_parse_energy_text(T(c.text), true), c.marked) << c.text;
    }
    EXPECT_EQ(_parse_energy_text(L({T("Energy: 3"), T("whatever")}), true), 3);
    EXPECT_EQ(_parse_energy_text(L({})), std::nullopt);
    EXPECT_EQ(_parse_energy_text(TagValue::none()), std::nullopt);
}

TEST(ParseKey, CodesAndNoteNames) {
    struct Case {
        const char* text;
        const char* root;
        const char* mode;
        const char* camelot;
        const char* name;
    };
    // Flats come back as sharps, so "Eb" gives D#. A lone "M" means minor in either case, and a
    // code may carry one leading zero: "010A" is 10A, but "008A" is refused below.
    const Case cases[] = {
        {"8A", "A", "minor", "8A", "A Minor"},       {" 08b ", "C", "major", "8B", "C Major"},
        {"010A", "B", "minor", "10A", "B Minor"},    {"1b", "B", "major", "1B", "B Major"},
        {"C#m", "C#", "minor", "12A", "C# Minor"},   {"Eb", "D#", "major", "5B", "D# Major"},
        {"D# Minor", "D#", "minor", "2A", "D# Minor"}, {"B\u266dm", "A#", "minor", "3A", "A# Minor"},
        {"AM", "A", "minor", "8A", "A Minor"},       {"Gbmaj", "F#", "major", "2B", "F# Major"},
        {"Fb", "E", "major", "12B", "E Major"},      {"b", "B", "major", "1B", "B Major"},
        {"F\u266f", "F#", "major", "2B", "F# Major"}, {"EB", "D#", "major", "5B", "D# Major"},
        {"am", "A", "minor", "8A", "A Minor"},       {"A  minor", "A", "minor", "8A", "A Minor"},
        {"A MAJOR", "A", "major", "11B", "A Major"}, {"Cb", "B", "major", "1B", "B Major"},
        {"Fbm", "E", "minor", "9A", "E Minor"},
    };
    for (const auto& c : cases) {
        const auto r = _parse_key(c.text);
        ASSERT_EQ(r.size(), 4u) << c.text;
        auto it = r.begin();
        // The order of the entries is checked too: root, mode, camelot, then musical_key.
        EXPECT_EQ(it->first, "root");
        EXPECT_EQ((it++)->second, c.root) << c.text;
        EXPECT_EQ((it++)->second, c.mode) << c.text;
        EXPECT_EQ((it++)->second, c.camelot) << c.text;
        EXPECT_EQ(it->first, "musical_key");
        EXPECT_EQ(it->second, c.name) << c.text;
    }
    for (const char* text : {"13A", "0A", "008A", "A b", "Am7", "H", "C##", "   ", ""})
        EXPECT_TRUE(_parse_key(text).empty()) << text;
    // Text that is no key gives an empty result, but these sharps of E and B parse as notes and
    // then throw.
    for (const char* text : {"E#", "B#m", "B# minor"}) EXPECT_THROW(_parse_key(text), core::KeyError) << text;
}

}  // namespace
}  // namespace korvane::tags
