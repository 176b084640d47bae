// The plain rules of the main window: constants, settings reading, link checks, plain texts.
#include <QLocale>

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>

#include "online/endpoints.hpp"
#include "support.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/links.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"

namespace korvane::mainwindow {
namespace {

TEST(Constants, AudioFileNames) {
    // The part after the last dot decides, regardless of case: Set.Final.MP3 passes and
    // song.mp3.txt does not. A name needs something before the dot, so .mp3 is refused, as are a
    // bare mp3 and a name ending in a dot.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Track.FLAC", true}, {"a.Aif", true},      {"b.mp4", true},       {"Set.Final.MP3", true},
        {"Intro.MP3", true},  {"x.opus", true},     {"y.oga", true},       {"c.m4b", false},
        {"d.wma", false},     {"e.webm", false},    {"mp3", false},        {".mp3", false},
        {"a.", false},        {"song.mp3.txt", false}, {"", false},
    };
    for (const auto& [name, audio] : cases) EXPECT_EQ(is_audio_file_name(QString::fromUtf8(name)), audio) << name;
    // Ties the table above to the list: a new extension changes the count and is a reminder to add
    // a case for it.
    EXPECT_EQ(AUDIO_EXTENSIONS.size(), 11u);
}

TEST(Constants, ColumnModel) {
    // The set drops duplicates, so a size of 10 means ten distinct keys. A repeated key would make
    // a saved column order ambiguous.
    EXPECT_EQ(std::set<std::string_view>(TABLE_COLUMN_KEYS.begin(), TABLE_COLUMN_KEYS.end()).size(), 10u);
    EXPECT_EQ(TABLE_COLUMN_KEYS[TRACK_COLUMN_INDEX], "track");
    EXPECT_EQ(TABLE_COLUMN_KEYS[9], "quality");
    // The fixed widths must be listed in column order from 2 on without a gap. Columns 0 and 1 are
    // not in the list.
    int expected_index = 2;
    int total = 0;
    for (const auto& [index, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        EXPECT_EQ(index, expected_index++);
        total += width;
    }
    EXPECT_EQ(total, 684);
    // 684 for the fixed columns plus the track column's default of 320 gives 1004.
    EXPECT_EQ(total + TRACK_COLUMN_DEFAULT_WIDTH, 1004);
    // The default must lie inside the range accepted for saved widths, or a stored default would
    // be refused when read back.
    EXPECT_GE(TRACK_COLUMN_DEFAULT_WIDTH, TRACK_COLUMN_MIN_SAVED_WIDTH);
    EXPECT_LE(TRACK_COLUMN_DEFAULT_WIDTH, TRACK_COLUMN_MAX_SAVED_WIDTH);
    for (const QString& tooltip : TABLE_COLUMN_TOOLTIPS) EXPECT_FALSE(tooltip.isEmpty());
    EXPECT_TRUE(TABLE_COLUMN_TOOLTIPS[1].contains(QChar(0x2026)));
    EXPECT_TRUE(TABLE_COLUMN_TOOLTIPS[7].contains(QStringLiteral(u"A- · LOWEST (1–3)")));
    EXPECT_EQ(CAMELOT_CHIP_FOREGROUND.name(), QStringLiteral("#091217"));
    EXPECT_EQ(14 - CAMELOT_WHEEL_TOP_SHIFT, 2);
    EXPECT_TRUE(ENERGY_HELP_TEXT.startsWith(QStringLiteral(u"Korva Energy gồm A- · LOWEST (1–3), A+ · LOW (4–5)")));
}

TEST(Constants, SettingsKeys) {
    // The keys are spelled out because they are where earlier runs left the user's layout.
    // Renaming one would make the saved value unreachable, and the window would start with its
    // defaults.
    const std::vector<std::pair<QString, const char*>> keys = {
        {TABLE_COLUMN_ORDER_SETTING, "track_table_column_order_v1"},
        {TABLE_COLUMN_WIDTHS_SETTING, "track_table_column_widths_v1"},
        {TABLE_HEADER_STATE_SETTING, "ui/track_table_header_state_v1"},
        {TABLE_WIDTH_SETTING, "ui/track_table_width_v1"},
        {WINDOW_GEOMETRY_SETTING, "ui/window_geometry_v1"},
        {WINDOW_STATE_SETTING, "ui/window_state_v1"},
        {WINDOW_MAXIMIZED_SETTING, "ui/window_maximized_v1"},
    };
    for (const auto& [constant, text] : keys) EXPECT_EQ(constant, QString::fromLatin1(text));
    EXPECT_EQ(SETTINGS_ORGANIZATION, QStringLiteral("Ostrel Lab"));
    EXPECT_EQ(SETTINGS_APPLICATION, QStringLiteral("Drellix"));
}

TEST(Rules, RecommendedAnalysisWorkers) {
    // Half the processor count, rounded down and kept between 2 and 6: 7 gives 3, while 16 would
    // give 8 and is cut to 6. An unknown count and a count of 0 both give the minimum.
    const std::vector<std::pair<std::optional<unsigned>, int>> cases = {
        {std::nullopt, 2}, {0u, 2}, {1u, 2}, {5u, 2}, {6u, 3}, {7u, 3}, {8u, 4},
        {9u, 4}, {10u, 5}, {11u, 5}, {12u, 6}, {16u, 6}, {32u, 6},
    };
    for (const auto& [count, workers] : cases)
        EXPECT_EQ(recommended_analysis_workers(count), workers) << (count ? int(*count) : -1);
    // Without an argument the machine's own count is used, so the test can check just the limits.
    const int here = recommended_analysis_workers();
    EXPECT_GE(here, 2);
    EXPECT_LE(here, 6);
}

TEST(Rules, SettingEnabled) {
    struct Case {
        QVariant value;
        bool fallback;
        bool expected;
    };
    // The fallback applies to an invalid variant alone. Other values are read as text, without
    // outer blanks or case, and mean true for 1, true, yes or on. The rest is false even when the
    // fallback is true, including an empty text, 2 and junk.
    const std::vector<Case> cases = {
        {QVariant(), true, true},
        {QVariant(), false, false},
        {QVariant(true), false, true},
        {QVariant(false), true, false},
        {QStringLiteral("yes"), false, true},
        {QStringLiteral(" TRUE "), false, true},
        {QStringLiteral("On"), false, true},
        {QStringLiteral("1"), false, true},
        {QVariant(1), false, true},
        {QStringLiteral("no"), true, false},
        {QStringLiteral("false"), true, false},
        {QStringLiteral("0"), true, false},
        {QStringLiteral("off"), true, false},
        {QStringLiteral(""), true, false},
        {QVariant(2), true, false},
        {QStringLiteral("junk"), true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setting_enabled(c.value, c.fallback), c.expected) << c.value.toString().toStdString();
    EXPECT_TRUE(setting_enabled(QVariant()));  // the default fallback is true
}

TEST(Rules, StartTrackColumnWidth) {
    // A width outside 230 to 1200 is replaced by 320 and not moved to the nearest limit: 229 gives
    // 320, not 230. Text must be a whole number, so "450.0" is refused, whereas a stored double is
    // cut, 500.9 to 500.
    const std::vector<std::pair<QVariant, int>> cases = {
        {QVariant(), 320},
        {QVariant(229), 320},
        {QVariant(230), 230},
        {QVariant(1200), 1200},
        {QVariant(1201), 320},
        {QStringLiteral("450"), 450},
        {QStringLiteral(" 450 "), 450},
        {QStringLiteral("abc"), 320},
        {QStringLiteral("450.0"), 320},
        {QVariant(500.9), 500},
        {QStringLiteral(""), 320},
    };
    for (const auto& [stored, width] : cases)
        EXPECT_EQ(start_track_column_width(stored), width) << stored.toString().toStdString();
}

TEST(Rules, PreviewVolumeFromSetting) {
    // Unlike the column width, a volume out of range is moved to the nearest limit: 150 becomes
    // 100 and -5 becomes 0. The default of 75 is for values that are missing or not a number.
    const std::vector<std::pair<QVariant, int>> cases = {
        {QVariant(), 75}, {QVariant(40), 40},  {QStringLiteral("40"), 40}, {QVariant(0), 0},
        {QVariant(100), 100}, {QVariant(150), 100}, {QVariant(-5), 0}, {QStringLiteral("loud"), 75},
    };
    for (const auto& [stored, volume] : cases)
        EXPECT_EQ(preview_volume_from_setting(stored), volume) << stored.toString().toStdString();
}

TEST(Rules, ReadingIsIndependentOfTheLocale) {
    // A default-constructed QLocale is a copy of the current default, kept so it can be restored
    // for later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
    EXPECT_EQ(start_track_column_width(QStringLiteral("1 200")), 320);
    // Vietnamese groups thousands with a dot, so a reader that followed the locale could take this
    // as 1200, which is inside the accepted range. Getting 320 shows that it did not.
    EXPECT_EQ(start_track_column_width(QStringLiteral("1.200")), 320);
    EXPECT_EQ(start_track_column_width(QStringLiteral("450")), 450);
    QLocale::setDefault(before);
}

TEST(Links, TheBuildsLinksComeFromTheOnlineConfiguration) {
    const ExternalLinks links = build_external_links();
    EXPECT_EQ(links.website_url.toStdString(), online::WEBSITE_URL);
    EXPECT_EQ(links.support_zalo_url.toStdString(), online::SUPPORT_ZALO_URL);
    EXPECT_EQ(links.promotion_rules.trusted_hosts, online::TRUSTED_EXTERNAL_HOSTS());
    EXPECT_EQ(links.promotion_rules.website_url, online::WEBSITE_URL);
}

TEST(Links, ValidateExternalUrl) {
    // The links are shared by the whole process, so the test installs its own set first and clears
    // it at the end.
    set_external_links(support::test_links());
    EXPECT_EQ(external_links().promotion_rules.trusted_hosts,
              (std::vector<std::string>{"korvane.example", "www.korvane.example"}));
    // An accepted link comes back without outer blanks but otherwise as typed, keeping its case
    // and a final dot after the host. The scheme must be https and the host must match as a whole.
    // User information is refused even when empty, and a port even when it is 443, though a bare
    // colon passes.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("https://korvane.example/uu-dai"), QStringLiteral("https://korvane.example/uu-dai")},
        {QStringLiteral("  https://www.korvane.example/a?b=1#c  "), QStringLiteral("https://www.korvane.example/a?b=1#c")},
        {QStringLiteral("HTTPS://Korvane.Example./x"), QStringLiteral("HTTPS://Korvane.Example./x")},
        {QStringLiteral("http://korvane.example/x"), std::nullopt},
        {QStringLiteral("https://evil.example/x"), std::nullopt},
        {QStringLiteral("https://korvane.example.evil.example/"), std::nullopt},
        {QStringLiteral("https://user@korvane.example/"), std::nullopt},
        {QStringLiteral("https://@korvane.example/"), std::nullopt},
        {QStringLiteral("https://u:p@korvane.example/"), std::nullopt},
        {QStringLiteral("https://korvane.example:443/"), std::nullopt},
        {QStringLiteral("https://korvane.example:/"), QStringLiteral("https://korvane.example:/")},
        {QStringLiteral("https://[::1/"), std::nullopt},
        {QStringLiteral("https://korvane.example/\x01"), std::nullopt},
        {QStringLiteral("javascript:alert(1)"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("https://korvane.example/") + QString(2048 - 24, QLatin1Char('a')), QStringLiteral("https://korvane.example/") + QString(2048 - 24, QLatin1Char('a'))},
        {QStringLiteral("https://korvane.example/") + QString(2049 - 24, QLatin1Char('a')), std::nullopt},
    };
    // The last two cases sit on the length limit: the prefix has 24 characters, so the filler
    // brings one link to exactly 2048, which passes, and the other to 2049, which does not. The
    // failure message is cut to 60 characters to stay readable.
    for (const auto& [link, expected] : cases) EXPECT_EQ(validate_external_url(link), expected) << link.left(60).toStdString();

    // With no trusted hosts nothing matches, so the link accepted above is now refused. An empty
    // configuration closes external links instead of opening them up.
    set_external_links({});
    EXPECT_TRUE(external_links().promotion_rules.trusted_hosts.empty());
    EXPECT_EQ(validate_external_url(QStringLiteral("https://korvane.example/uu-dai")), std::nullopt);
}

TEST(Links, DisplayVersionOfADevelopmentRun) {
    // The tests run from the build tree, which counts as a development run.
    EXPECT_EQ(app_display_version(), QStringLiteral("2.5.3 DEV"));
    // The window's version text must agree with the one the online part reports, so both name the
    // same build.
    EXPECT_EQ(app_display_version().toStdString(), online::APP_DISPLAY_VERSION());
    EXPECT_EQ(app_name(), QStringLiteral("KORVANE"));
}

TEST(PlainText, TooltipsAndCaptionsShowTextLiterally) {
    // Text without special characters comes back unchanged. With markup the test looks for the
    // escaped text inside the result, which leaves room for wrapping around it.
    EXPECT_EQ(plain_tooltip(QStringLiteral("Sky and Sand.flac")), QStringLiteral("Sky and Sand.flac"));
    const QString markup = QStringLiteral("<b>bold</b> & <i>x</i>");
    const QString tip = plain_tooltip(markup);
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;x&lt;/i&gt;"))) << tip.toStdString();
    // Qt reads a single ampersand in a caption as a shortcut mark and hides it, so it is doubled
    // to be shown once.
    EXPECT_EQ(plain_caption(QStringLiteral("Mua & nhận")), QStringLiteral("Mua && nhận"));
    EXPECT_EQ(plain_caption(QStringLiteral("Xem")), QStringLiteral("Xem"));
}

}  // namespace
}  // namespace korvane::mainwindow
