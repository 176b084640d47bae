#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "core/track_status.hpp"

using namespace korvane::core;

namespace {

// Every status the program sets, with its text byte for byte. Four are written without
// diacritics; "Đang phân tích…" ends in the single character U+2026.
const struct {
    TrackStatus value;
    std::string_view text;
} STATUS_CASES[] = {
    {TrackStatus::New, "Cho phan tich"},
    {TrackStatus::Pending, "Ch\u1edd ph\u00e2n t\u00edch"},
    {TrackStatus::Analyzing, "\u0110ang ph\u00e2n t\u00edch\u2026"},
    {TrackStatus::Analyzed, "\u0110\u00e3 ph\u00e2n t\u00edch"},
    {TrackStatus::Reanalyze, "Ch\u1edd ph\u00e2n t\u00edch l\u1ea1i"},
    {TrackStatus::Failed, "L\u1ed7i"},
    {TrackStatus::ReanalyzeFailed, "L\u1ed7i ph\u00e2n t\u00edch l\u1ea1i"},
    {TrackStatus::AutoFixDone, "\u0110\u00e3 t\u1ef1 s\u1eeda tag + t\u00ean file"},
    {TrackStatus::AutoFixPartial, "\u0110\u00e3 ph\u00e2n t\u00edch \u00b7 T\u1ef1 \u0111\u1ed9ng s\u1eeda ch\u01b0a \u0111\u1ee7"},
    {TrackStatus::TagsWritten, "Da ghi tag"},
    {TrackStatus::Renamed, "Da doi ten"},
    {TrackStatus::NameEdited, "\u0110\u00e3 s\u1eeda t\u00ean"},
    {TrackStatus::NameRestored, "Da khoi phuc ten"},
    {TrackStatus::KeyOutdated, "C\u1ea7n ph\u00e2n t\u00edch l\u1ea1i key"},
    {TrackStatus::EngineOutdated, "C\u00f3 engine m\u1edbi \u00b7 n\u00ean ph\u00e2n t\u00edch l\u1ea1i"},
    {TrackStatus::Missing, "Kh\u00f4ng t\u00ecm th\u1ea5y file"},
    {TrackStatus::Found, "\u0110\u00e3 t\u00ecm l\u1ea1i file"},
    {TrackStatus::TagsEdited, "\u0110\u00e3 s\u1eeda Tag"},
    {TrackStatus::TagsRemoved, "\u0110\u00e3 x\u00f3a to\u00e0n b\u1ed9 tag"},
    {TrackStatus::BatchTagsEdited, "\u0110\u00e3 s\u1eeda TAG h\u00e0ng lo\u1ea1t"},
    {TrackStatus::BatchCoverChanged, "\u0110\u00e3 thay Cover h\u00e0ng lo\u1ea1t"},
    {TrackStatus::BatchRenamed, "\u0110\u00e3 \u0111\u1ed5i t\u00ean h\u00e0ng lo\u1ea1t"},
    {TrackStatus::Moved, "\u0110\u00e3 di chuy\u1ec3n"},
};

}  // namespace

TEST(TrackStatus, EveryValueHasItsOwnTextBothWays) {
    // One case per named value, in order: a value added without a text fails here.
    ASSERT_EQ(std::size(STATUS_CASES), static_cast<std::size_t>(TrackStatus::Stored));
    std::set<std::string_view> texts;
    for (std::size_t index = 0; index < std::size(STATUS_CASES); ++index) {
        const auto& c = STATUS_CASES[index];
        EXPECT_EQ(static_cast<std::size_t>(c.value), index) << c.text;
        EXPECT_EQ(status_text(c.value), c.text);
        EXPECT_EQ(status_from_text(status_text(c.value)), c.value) << c.text;
        EXPECT_EQ(Status(c.value).text(), c.text);
        // Read back from its text it is the very status the program sets, nothing kept beside it.
        EXPECT_EQ(Status::from_text(std::string(c.text)), Status(c.value)) << c.text;
        EXPECT_TRUE(texts.insert(c.text).second) << "shared text " << c.text;
    }
    EXPECT_EQ(Status(), TrackStatus::New);
}

TEST(TrackStatus, AnUnnamedTextIsKeptByteForByte) {
    const std::string unnamed[] = {
        "Da phan tich",                         // an older program's text
        "\u0110a\u0303 pha\u0302n ti\u0301ch",  // "Đã phân tích" decomposed: other bytes, another text
        "\u0110ang ph\u00e2n t\u00edch...",     // three dots instead of U+2026
        "L\u1ed7i ",
        "cho phan tich",
        "",
    };
    for (const std::string& text : unnamed) {
        EXPECT_FALSE(status_from_text(text).has_value()) << text;
        const Status kept = Status::from_text(text);
        EXPECT_EQ(kept.value(), TrackStatus::Stored) << text;
        EXPECT_EQ(kept.text(), text);
        EXPECT_NE(kept, Status::from_text(text + "x"));
    }
    EXPECT_EQ(status_text(TrackStatus::Stored), "");
}
