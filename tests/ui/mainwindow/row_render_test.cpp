// What a row of the track table shows for a record: texts, tooltips, colours, fonts and the DJ-key chip.
#include <QDateTime>
#include <QFont>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::WindowTest;

// Builds a quality record from the few fields the tests vary. Without a cutoff the field keeps the
// default of AudioQualityInit, which differs from passing 0.0.
core::AudioQuality quality_of(const std::string& state, std::optional<double> cutoff, const std::string& error = {}) {
    core::AudioQualityInit init;
    init.state = state;
    init.error = error;
    init.codec = "mp3";
    if (cutoff) init.spectral_cutoff_hz = *cutoff;
    init.nyquist_hz = 22050.0;
    return core::AudioQuality(init);
}

// A complete analysed record whose numbers exercise the formatters: 127.5 BPM shows as 128,
// confidence 0.875 as 88, 61.0 seconds as 1:01 and energy 7 as AA. Tests copy it and change single
// fields.
core::TrackResult analysed(const fs::path& path) {
    core::TrackResult track(path);
    track.status = core::TrackStatus::Analyzed;
    track.bpm = 127.5;
    track.bpm_note = "Beatgrid ổn định";
    track.musical_key = "A Minor";
    track.camelot = "8A";
    track.energy = 7;
    track.confidence = 0.875;
    track.duration = 61.0;
    track.analysis_revision = "3.0.1";
    track.added_at = 1'000'000'000.0;
    return track;
}

TEST(RowValues, Formatters) {
    // Seconds are cut, not rounded, so 59.6 stays 0:59 and 3599.9 stays 59:59. Minutes are not
    // folded into hours: 3600.0 gives 60:00. A missing value is a dash, whereas zero is a real
    // duration.
    const std::pair<std::optional<double>, const char*> durations[] = {
        {std::nullopt, "—"}, {0.0, "0:00"}, {59.6, "0:59"}, {61.0, "1:01"}, {3599.9, "59:59"}, {3600.0, "60:00"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration(seconds), QString::fromUtf8(text));
    // Halves go to the even neighbour: 127.5 becomes 128, and 128.5 becomes 128 too, not 129. A
    // change to ordinary half-up rounding would break the second case.
    const std::pair<std::optional<double>, const char*> bpms[] = {
        {std::nullopt, "—"}, {127.5, "128"}, {128.5, "128"}, {127.49, "127"}, {0.0, "0"}};
    for (const auto& [bpm, text] : bpms) EXPECT_EQ(WindowAccess::_format_bpm(bpm), QString::fromUtf8(text));
    EXPECT_EQ(WindowAccess::_format_added_date(0.0), QStringLiteral("—"));
    // Timestamps below 1'000'000'000 count as no date. This value lies a tenth of a second under
    // the limit and gives the dash, while the limit itself gives a day further down.
    EXPECT_EQ(WindowAccess::_format_added_date(999'999'999.9), QStringLiteral("—"));
    const char* zone = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the
    // pointer is used just to tell an unset variable from one that was set to an empty text.
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "Asia/Ho_Chi_Minh", 1);
    ::tzset();
    // This moment is 01:46:40 UTC on 9 September 2001, which is 08:46:40 in this zone.
    EXPECT_EQ(WindowAccess::_format_added_date(1'000'000'000.0), QStringLiteral("09/09/2001"));
    // The local day, as Qt's own local time gives it, around midnights and a summer-time change.
    for (const char* name : {"Asia/Ho_Chi_Minh", "Europe/Berlin", "America/Los_Angeles"}) {
        ::setenv("TZ", name, 1);
        ::tzset();
        // 1'711'839'600 is midnight of 31 March 2024 in Berlin and 1'711'846'800 is the moment its
        // clocks go forward; each has a partner a fraction of a second earlier. 4'102'444'800 is
        // the start of 2100 in UTC but still 31/12/2099 in Los Angeles.
        for (const double timestamp : {1'000'000'000.0, 1'711'846'799.5, 1'711'846'800.0, 1'711'839'599.9,
                                       1'711'839'600.0, 1'765'000'000.9, 4'102'444'800.0}) {
            // The expected text is worked out by Qt after the zone switch, so the formatter is
            // checked against a second calculation and not against fixed strings.
            const QString expected = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(timestamp * 1000.0))
                                         .toLocalTime()
                                         .toString(QStringLiteral("dd/MM/yyyy"));
            EXPECT_EQ(WindowAccess::_format_added_date(timestamp), expected) << name << " " << timestamp;
        }
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow. An unset
    // variable is unset again, as an empty TZ is not the same as none, and tzset makes the C
    // library read it anew.
    if (zone) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    // Percentages also round halves to even: 87.5 goes up to 88 and 12.5 goes down to 12. Both
    // fractions are exact in binary, so these are true ties.
    EXPECT_EQ(confidence_percent(0.875), QStringLiteral("88"));
    EXPECT_EQ(confidence_percent(0.125), QStringLiteral("12"));
    EXPECT_EQ(confidence_percent(0.734), QStringLiteral("73"));
}

TEST(RowValues, ChipPalette) {
    const QColor grey_background(QStringLiteral("#4a5360"));
    const QColor grey_text(QStringLiteral("#f2f5f7"));
    const QColor dark(QStringLiteral("#091217"));
    struct Case {
        const char* code;
        QColor background;
        QColor text;
    };
    // The number from 1 to 12 picks the wheel colour and the A ring uses it lightened by 112.
    // Blanks around the code, lower case and a leading zero are accepted. A number outside the
    // range (0A, 13A), another letter (8C) or a missing number falls back to the grey pair.
    const Case cases[] = {
        {"8B", QColor("#986caa"), dark},
        {"12B", QColor("#2faaa8"), dark},
        {"12A", QColor("#2faaa8").lighter(112), dark},
        {"1A", QColor("#3aaf91").lighter(112), dark},
        {" 8b ", QColor("#986caa"), dark},
        {"08A", QColor("#986caa").lighter(112), dark},
        {"13A", grey_background, grey_text},
        {"8C", grey_background, grey_text},
        {"A", grey_background, grey_text},
        {"", grey_background, grey_text},
        {"0A", grey_background, grey_text},
    };
    for (const Case& c : cases) {
        const auto [background, text] = camelot_chip_palette(QString::fromUtf8(c.code));
        // Compared by the #rrggbb name, because QColor equality also looks at the colour model and
        // at components finer than eight bits, which lighter() can leave slightly different.
        EXPECT_EQ(background.name(), c.background.name()) << c.code;
        EXPECT_EQ(text.name(), c.text.name()) << c.code;
    }
}

TEST(RowValues, CellsOfEachKindOfRecord) {
    Folder folder;
    const fs::path file = folder / "Chạy Ngay Đi.mp3";
    support::touch_text(file);

    // Just added, never analysed, not queued.
    core::TrackResult fresh(file);
    // Far below the limit for a real date, so the tooltip further down expects a dash after "Ngày
    // thêm".
    fresh.added_at = 999.0;
    // The second argument says whether the file exists and the third whether the track is queued.
    // They are passed in, so a missing file can be tested without deleting one.
    RowView view = row_view(fresh, true, false);
    EXPECT_EQ(view.texts[1], QStringLiteral(u"Chạy Ngay Đi.mp3"));
    for (int column : {2, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(view.texts[column], QStringLiteral("—")) << column;
    // The quality column stays empty where the other unanalysed columns show a dash.
    EXPECT_EQ(view.texts[9], QString());
    EXPECT_EQ(view.tooltips[2], QStringLiteral(u"Track đang chờ phân tích."));
    EXPECT_EQ(view.tooltips[3], QStringLiteral(u"Chưa có thông tin beatgrid; hãy phân tích track."));
    EXPECT_EQ(view.tooltips[4], QStringLiteral(u"Musical Key: chưa có"));
    EXPECT_EQ(view.tooltips[5], QStringLiteral(u"DJ Key: chưa có"));
    EXPECT_EQ(view.tooltips[6], QStringLiteral(u"Chưa có độ tin cậy Key."));
    EXPECT_EQ(view.tooltips[7], QStringLiteral(u"Chưa có Korva Energy; hãy phân tích track."));
    EXPECT_EQ(view.tooltips[8], QStringLiteral(u"Thời lượng: —"));
    EXPECT_EQ(view.tooltips[1], QStringLiteral(u"Chạy Ngay Đi.mp3\n") + QString::fromStdString(file.string()) +
                                    QStringLiteral(u"\nTrạng thái: Cho phan tich\nNgày thêm: —\nConfidence: chưa có\nEngine: 2.4.x"));
    // Queued: 0 %; missing file: the warning sign, whatever the status says.
    EXPECT_EQ(row_view(fresh, true, true).texts[2], QStringLiteral("0%"));
    EXPECT_EQ(row_view(fresh, false, false).texts[1], QStringLiteral(u"⚠  Chạy Ngay Đi.mp3"));

    // Analysed: 100 % even while queued again.
    core::TrackResult done = analysed(file);
    // The flag leaves the key cell's text alone and shows as " · Ambiguous" after the confidence
    // in the track tooltip.
    done.key_ambiguous = true;
    view = row_view(done, true, true);
    EXPECT_EQ(view.texts[2], QStringLiteral("100%"));
    EXPECT_EQ(view.tooltips[2], QStringLiteral(u"Đã phân tích 100%"));
    EXPECT_EQ(view.texts[3], QStringLiteral("128"));
    EXPECT_EQ(view.tooltips[3], QStringLiteral(u"Beatgrid ổn định"));
    EXPECT_EQ(view.texts[4], QStringLiteral("A Minor"));
    EXPECT_EQ(view.texts[5], QStringLiteral("8A"));
    EXPECT_EQ(view.tooltips[5], QStringLiteral("DJ Key: 8A"));
    EXPECT_EQ(view.texts[6], QStringLiteral("88%"));
    EXPECT_EQ(view.tooltips[6], QStringLiteral(u"Độ tin cậy Key: 88%"));
    EXPECT_EQ(view.texts[7], QStringLiteral("AA"));
    EXPECT_EQ(view.tooltips[7], QStringLiteral(u"Korva Energy: AA · HIGH · điểm 7/10 — giúp nhận biết độ mạnh của track."));
    EXPECT_EQ(view.texts[8], QStringLiteral("1:01"));
    // The end and the date label are checked separately, as the day between them depends on the
    // time zone of the machine running the test.
    EXPECT_TRUE(view.tooltips[1].endsWith(QStringLiteral(u"\nConfidence: 88% · Ambiguous\nEngine: 3.0.1")));
    EXPECT_TRUE(view.tooltips[1].contains(QStringLiteral(u"\nNgày thêm: ")));
    EXPECT_FALSE(view.tooltips[1].contains(QStringLiteral(u"Ngày thêm: —")));

    // An energy outside every band.
    done.energy = 11;
    view = row_view(done, true, false);
    EXPECT_EQ(view.texts[7], QStringLiteral("—"));
    EXPECT_EQ(view.tooltips[7], QStringLiteral(u"Korva Energy: — · điểm 11/10 — giúp nhận biết độ mạnh của track."));

    // Failed: the error is the status tooltip. A status this version does not name shows as stored.
    core::TrackResult failed(file);
    failed.status = core::Status::from_text("Loi");
    failed.error = "Không đọc được file âm thanh";
    view = row_view(failed, true, false);
    EXPECT_EQ(view.texts[0], QStringLiteral("Loi"));
    EXPECT_EQ(view.tooltips[0], QStringLiteral(u"Không đọc được file âm thanh"));
    // With no error text, the status tooltip falls back to the plain status line instead of being
    // empty.
    failed.error.clear();
    EXPECT_EQ(row_view(failed, true, false).tooltips[0], QStringLiteral(u"Trạng thái: Loi"));

    // Each quality state: indicator and the record's own tooltip.
    const std::tuple<core::AudioQuality, const char*, QColor> qualities[] = {
        {core::AudioQuality(), "", QColor("#aeb8c6")},
        {quality_of("valid", 16000.0), "●", QColor("#ff6b6b")},
        {quality_of("valid", 18500.0), "●", QColor("#72e2c2")},
        {quality_of("unknown", std::nullopt), "", QColor("#aeb8c6")},
        {quality_of("error", std::nullopt, "hỏng"), "", QColor("#aeb8c6")},
    };
    for (const auto& [quality, indicator, colour] : qualities) {
        core::TrackResult track(file);
        track.quality = quality;
        view = row_view(track, true, false);
        EXPECT_EQ(view.texts[9], QString::fromUtf8(indicator)) << quality.state;
        // The expected text comes from the record itself, so this checks that the row passes the
        // tooltip on unchanged, not how it is worded.
        EXPECT_EQ(view.tooltips[9], QString::fromStdString(quality.tooltip())) << quality.state;
        EXPECT_EQ(quality_text_color(quality).name(), colour.name()) << quality.state;
    }
}

// The progress cell names a failure for the two failed analyses alone, by their value, and not
// while the track is queued again; the status cell shows each value's own text.
TEST(RowValues, OnlyAFailedAnalysisMarksTheProgressCell) {
    // Walks the enum by number from 0 up to and including Stored. This needs gapless values with
    // Stored last; a status added after it would not be visited.
    for (int index = 0; index <= static_cast<int>(core::TrackStatus::Stored); ++index) {
        const auto value = static_cast<core::TrackStatus>(index);
        core::TrackResult track("/music/a.mp3");
        // Stored stands for a text that names no known status, so it is made from a text. "Lỗi "
        // with a trailing blank nearly equals the failure word of the progress cell, so a row that
        // matched on text instead of on the value could be caught here.
        track.status = value == core::TrackStatus::Stored ? core::Status::from_text("L\u1ed7i ") : core::Status(value);
        const bool failed = value == core::TrackStatus::Failed || value == core::TrackStatus::ReanalyzeFailed;
        SCOPED_TRACE(track.status.text());
        const RowTexts row = row_texts(track, true, false);
        EXPECT_EQ(row.analysis_failed, failed);
        const std::string_view text = track.status.text();
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        EXPECT_EQ(row.texts[0], QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        EXPECT_EQ(row.texts[2], failed ? QStringLiteral(u"L\u1ed7i") : QStringLiteral(u"\u2014"));
        // Queueing wins over an earlier failure: the mark disappears and the cell starts again at
        // 0%.
        EXPECT_FALSE(row_texts(track, true, true).analysis_failed);
        EXPECT_EQ(row_texts(track, true, true).texts[2], QStringLiteral("0%"));
    }
}

// ---- the widgets of a rendered row --------------------------------------------------------------

class Rendering : public WindowTest {
protected:
    // The base set-up runs first, since the window is built on the fixture's history and prompts.
    // The file is created before a row is appended, because a row whose file is missing gets the
    // warning sign in its name.
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        support::touch_text(file);
    }
    // Puts a copy of the record into the track store, appends its row and looks the row number up
    // by path key. Later changes to the caller's track do not reach the stored copy, so tests hand
    // the changed track to _render_row themselves.
    int append(const core::TrackResult& track) {
        auto record = std::make_shared<core::TrackResult>(track);
        window->tracks().put(path_key(track.path), record);
        internals(*window)._append_row(*record);
        return WindowAccess::rows(window->tracks()).at(path_key(track.path));
    }
    QTableWidgetItem* cell(int row, int column) const { return window->table->item(row, column); }
    // The order counts: file is initialised from folder, and window, declared last, is destroyed
    // before both.
    Folder folder;
    // The name holds a tag and an ampersand, so text treated as markup would show up in the cell
    // or its tooltip.
    fs::path file = folder / "<i>Gravity & Co.mp3";
    std::unique_ptr<MainWindow> window;
};

TEST_F(Rendering, ColoursFontsAlignmentAndKeyInEveryCell) {
    core::TrackResult track = analysed(file);
    track.quality = quality_of("valid", 16000.0);
    // An error text on an analysed record: the status cell turns to the error colour because of
    // the text, although the status is not a failure.
    track.error = "hỏng";
    const int row = append(track);
    const QString key = path_key(file);
    const RowView view = row_view(track, true, false);
    // Each of the row's cells carries the path key under UserRole, so a row can be traced to its
    // record from whichever cell was hit. Texts match row_view as they are; tooltips pass through
    // plain_tooltip first.
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        EXPECT_EQ(cell(row, column)->data(Qt::UserRole).toString(), key);
        EXPECT_EQ(cell(row, column)->text(), view.texts[static_cast<std::size_t>(column)]);
        EXPECT_EQ(cell(row, column)->toolTip(), plain_tooltip(view.tooltips[static_cast<std::size_t>(column)]));
    }
    // A file name that looks like markup is shown literally in its tooltip.
    EXPECT_TRUE(cell(row, 1)->toolTip().contains(QStringLiteral("&lt;i&gt;Gravity &amp; Co.mp3")));
    // Four of these depend on this record: 0 is red for its error text, 5 is the dark chip text
    // for 8A, 7 goes with its energy and 9 is red for the 16000 Hz cutoff.
    const std::pair<int, const char*> colours[] = {{0, "#ff8b8b"}, {1, "#f2f5f7"}, {2, "#f2f5f7"}, {3, "#f2f5f7"},
                                                   {4, "#f2f5f7"}, {5, "#091217"}, {6, "#b8c7d9"}, {7, "#ffe0a3"},
                                                   {8, "#f2f5f7"}, {9, "#ff6b6b"}};
    for (const auto& [column, colour] : colours)
        EXPECT_EQ(cell(row, column)->foreground().color().name(), QString::fromLatin1(colour)) << column;
    for (int column : {2, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(cell(row, column)->textAlignment(), int(Qt::AlignCenter)) << column;
    // The status, track and key names keep another alignment. The check excludes centring without
    // fixing which one they use.
    for (int column : {0, 1, 4}) EXPECT_NE(cell(row, column)->textAlignment(), int(Qt::AlignCenter)) << column;
    for (int column : {7, 9}) {
        EXPECT_EQ(cell(row, column)->font().family(), QStringLiteral("Inter"));
        EXPECT_EQ(cell(row, column)->font().pointSize(), 14);
        EXPECT_EQ(cell(row, column)->font().weight(), QFont::Bold);
    }
    EXPECT_EQ(cell(row, 6)->font().pointSize(), 11);
    EXPECT_EQ(cell(row, 6)->font().weight(), QFont::DemiBold);

    // The chip's colours: wheel colour of 8 made lighter for the A ring with the dark chip text.
    // The table draws the chip itself: no widget lies over the cell, so clicks reach the table.
    const QString background = QColor("#986caa").lighter(112).name();
    EXPECT_EQ(cell(row, 5)->background().color().name(), background);
    EXPECT_EQ(cell(row, 5)->text(), QStringLiteral("8A"));
    EXPECT_EQ(cell(row, 5)->toolTip(), QStringLiteral("DJ Key: 8A"));
    EXPECT_EQ(window->table->cellWidget(row, 5), nullptr);

    // The record no longer calls for chip, error colour or ambiguity, and the row forgets them.
    track.camelot.clear();
    track.error.clear();
    // Renders into the same row, so whatever the first pass set on the cells must be reset and not
    // merely left unset.
    internals(*window)._render_row(row, track);
    EXPECT_EQ(cell(row, 5)->text(), QStringLiteral("—"));
    // The comparison includes alpha: the background has to be fully transparent. A default QBrush
    // would report opaque black instead, so this value tells the two apart.
    EXPECT_EQ(cell(row, 5)->background().color().rgba(), 0x00000000u);
    EXPECT_EQ(cell(row, 5)->foreground().color().name(), QStringLiteral("#f2f5f7"));
    EXPECT_EQ(cell(row, 0)->foreground().color().name(), QStringLiteral("#f2f5f7"));
}

TEST_F(Rendering, StoredCodeShownAsStoredAndGreyChipForInvalidCodes) {
    core::TrackResult track = analysed(file);
    // The cell shows the stored text with its blanks and lower case, while the colour is looked up
    // from the cleaned code and comes out as that of 8B.
    track.camelot = " 8b ";
    int row = append(track);
    EXPECT_EQ(cell(row, 5)->text(), QStringLiteral(" 8b "));
    EXPECT_EQ(cell(row, 5)->background().color().name(), QStringLiteral("#986caa"));
    track.camelot = "13A";
    // The same row goes from a valid code to an invalid one, so both chip colours have to be
    // replaced and not just the background.
    internals(*window)._render_row(row, track);
    EXPECT_EQ(cell(row, 5)->text(), QStringLiteral("13A"));
    EXPECT_EQ(cell(row, 5)->background().color().name(), QStringLiteral("#4a5360"));
    EXPECT_EQ(cell(row, 5)->foreground().color().name(), QStringLiteral("#f2f5f7"));
}

// What the user sees of the key cell in the real window.
TEST_F(Rendering, ChipIsPaintedInItsColoursAndGoesWithTheCode) {
    core::TrackResult track = analysed(file);
    track.camelot = "8B";
    const int row = append(track);
    // The window gets a fixed size and is shown, and pending events are processed, so that the
    // layout is settled before the cell's rectangle is read.
    window->resize(1280, 790);
    window->show();
    QApplication::processEvents();
    auto* table = window->table;
    // visualRect answers in viewport coordinates, which is why the picture is later grabbed from
    // the viewport and not from the table. An empty rectangle would make the pixel checks
    // meaningless, hence the assertion.
    const QRect cell_rect = table->visualRect(table->model()->index(row, 5));
    ASSERT_FALSE(cell_rect.isEmpty());
    // Counts exact matches, so blended pixels on smoothed edges are left out. The limits below are
    // therefore loose lower bounds.
    auto count = [&](const QImage& image, const QColor& colour) {
        int found = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) found += image.pixelColor(x, y) == colour;
        return found;
    };
    // The conversion drops the alpha channel, so a painted pixel compares equal to an opaque
    // colour.
    const QImage chip = table->viewport()->grab(cell_rect).toImage().convertToFormat(QImage::Format_RGB32);
    // A badge filling most of the cell but inset from its edges, with the dark text on it.
    const int filled = count(chip, QColor("#986caa"));
    EXPECT_GT(filled, cell_rect.width() * cell_rect.height() / 3);
    // The top and bottom pixel rows must be free of the chip colour, which tells an inset badge
    // from a cell background that fills the whole height.
    for (int x = 0; x < chip.width(); ++x) {
        EXPECT_NE(chip.pixelColor(x, 0), QColor("#986caa")) << x;
        EXPECT_NE(chip.pixelColor(x, chip.height() - 1), QColor("#986caa")) << x;
    }
    // Smoothed glyphs leave few pixels in the pure text colour, so a handful is enough to prove
    // that the text was drawn.
    EXPECT_GT(count(chip, QColor("#091217")), 5);

    track.camelot.clear();
    internals(*window)._render_row(row, track);
    QApplication::processEvents();
    // The old rectangle still applies, as neither the window nor the columns were resized. Without
    // a code, not one pixel of badge or dark text may remain.
    const QImage plain = table->viewport()->grab(cell_rect).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(count(plain, QColor("#986caa")), 0);
    EXPECT_EQ(count(plain, QColor("#091217")), 0);
}

TEST_F(Rendering, MissingFileMarkComesAndGoes) {
    const int row = append(core::TrackResult(file));
    EXPECT_EQ(cell(row, 1)->text(), QStringLiteral("<i>Gravity & Co.mp3"));
    fs::remove(file);
    // The stored record is unchanged here; what changed is the disk. Rendering must therefore look
    // for the file each time and not remember an earlier answer.
    internals(*window)._render_row(row, *window->tracks().records().find(path_key(file)));
    EXPECT_EQ(cell(row, 1)->text(), QStringLiteral(u"⚠  <i>Gravity & Co.mp3"));
    support::touch_text(file);
    internals(*window)._render_row(row, *window->tracks().records().find(path_key(file)));
    EXPECT_EQ(cell(row, 1)->text(), QStringLiteral("<i>Gravity & Co.mp3"));
}

TEST_F(Rendering, SearchTextRefiltersAfterARenderButBlanksDoNot) {
    const int row = append(core::TrackResult(file));
    // Three blanks count as no search. The row is then hidden by hand as a probe: a filter pass
    // would show it again, so a row that stays hidden proves that none ran.
    window->search_input->setText(QStringLiteral("   "));
    window->table->setRowHidden(row, true);
    internals(*window)._render_row(row, *window->tracks().records().find(path_key(file)));
    EXPECT_TRUE(window->table->isRowHidden(row));  // blanks: no filter pass
    window->search_input->setText(QStringLiteral("gravity"));
    // Hidden after the search text is set, so that a filter pass started by setText cannot be
    // mistaken for the one the render has to start. "gravity" matches the name regardless of case,
    // so the pass brings the row back.
    window->table->setRowHidden(row, true);
    internals(*window)._render_row(row, *window->tracks().records().find(path_key(file)));
    EXPECT_FALSE(window->table->isRowHidden(row));
}

}  // namespace
}  // namespace korvane::mainwindow
