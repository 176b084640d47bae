// The time order of the list, the search filter and the quality filter.
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "store/history.hpp"
#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::WindowTest;

class Ordering : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
    }
    void TearDown() override {
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    TrackPtr add(const std::string& name, double added_at) {
        support::touch_text(folder / name);
        auto track = std::make_shared<core::TrackResult>(folder / name);
        track->added_at = added_at;
        window->tracks().put(path_key(track->path), track);
        internals(*window)._append_row(*track);
        return track;
    }
    std::vector<std::string> row_names() const {
        std::vector<std::string> names;
        for (int row = 0; row < window->table->rowCount(); ++row)
            names.push_back(window->tracks().records().find(window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString())
                                ->path.filename()
                                .string());
        return names;
    }
    std::vector<std::string> list_names() const {
        std::vector<std::string> names;
        for (const auto& [key, track] : window->tracks().records()) names.push_back(track->path.filename().string());
        return names;
    }
    std::vector<std::string> visible_names() const {
        std::vector<std::string> names;
        for (int row = 0; row < window->table->rowCount(); ++row)
            if (!window->table->isRowHidden(row))
                names.push_back(window->table->item(row, TRACK_COLUMN_INDEX)->text().toStdString());
        return names;
    }
    Folder folder;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Ordering, EmptyListIsLeftAlone) {
    window->status_label->setText(QStringLiteral("before"));
    window->sort_order_combo->setCurrentIndex(1);
    EXPECT_EQ(window->status_label->text(), QStringLiteral("before"));
    EXPECT_FALSE(fs::exists(history));
}

TEST_F(Ordering, BothDirectionsAreStableAndTheChoiceIsSaved) {
    add("b.mp3", 20.0);
    add("a.mp3", 10.0);
    add("c.mp3", 20.0);
    add("d.mp3", 30.0);
    window->sort_order_combo->setCurrentIndex(1);  // oldest first
    EXPECT_EQ(row_names(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_EQ(list_names(), row_names());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã sắp xếp: cũ thêm lên trên"));
    EXPECT_EQ(store::load_history(history).size(), 4u);  // saved at once
    window->sort_order_combo->setCurrentIndex(0);  // newest first: b before c still
    EXPECT_EQ(row_names(), (std::vector<std::string>{"d.mp3", "b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(list_names(), row_names());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã sắp xếp: mới thêm lên trên"));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(WindowAccess::rows(window->tracks()).at(window->table->item(row, 1)->data(Qt::UserRole).toString()), row);
}

// A re-sort that keeps the order renders no row again, yet a file gone since shows its mark, in
// the row and on the detail card.
TEST_F(Ordering, AReSortThatKeepsTheOrderStillMarksAFileThatWentAway) {
    add("a.mp3", 10.0);
    add("b.mp3", 10.0);  // equal times: both directions keep the order
    window->table->selectRow(1);
    fs::remove(folder / "b.mp3");
    window->sort_order_combo->setCurrentIndex(1);
    EXPECT_EQ(row_names(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(visible_names(), (std::vector<std::string>{"a.mp3", "\u26a0  b.mp3"}));
    EXPECT_EQ(window->track_title->text(), QStringLiteral(u"\u26a0  b.mp3"));
}

TEST_F(Ordering, SelectionSurvivesAReSortHiddenRowsIncluded) {
    add("a.mp3", 10.0);
    add("b.mp3", 20.0);
    add("c.mp3", 30.0);
    window->table->selectRow(0);
    window->table->selectionModel()->select(window->table->model()->index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->search_input->setText(QStringLiteral("a.mp3"));  // hides c, which stays selected
    ASSERT_EQ(internals(*window)._selected_results().size(), 2u);
    window->sort_order_combo->setCurrentIndex(1);
    std::vector<std::string> selected;
    for (const TrackPtr& t : internals(*window)._selected_results()) selected.push_back(t->path.filename().string());
    EXPECT_EQ(selected, (std::vector<std::string>{"a.mp3", "c.mp3"}));
    EXPECT_EQ(visible_names(), (std::vector<std::string>{"a.mp3"}));
    EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"1 / 3 bài"));
    EXPECT_EQ(window->selected_count_label->text(), QStringLiteral(u"Đã chọn: 2 bài"));
}

TEST_F(Ordering, SearchTable) {
    TrackPtr viet = add("Sơn Tùng - Chạy Ngay Đi.mp3", 1.0);
    viet->musical_key = "A Minor";
    viet->camelot = "8A";
    viet->quality = core::AudioQuality(core::AudioQualityInit{.codec = "mp3", .state = "valid", .spectral_cutoff_hz = 16000.0});
    TrackPtr german = add("Straßenfest – Gänseblümchen.flac", 2.0);
    german->quality = core::AudioQuality(core::AudioQualityInit{.codec = "flac", .state = "valid", .spectral_cutoff_hz = 21000.0});
    TrackPtr turkish = add("İstanbul Nights.wav", 3.0);
    turkish->musical_key = "D Minor";
    turkish->camelot = "7A";
    add("Ba\xcc\x80o Do\xcc\x82ng.ogg", 4.0);  // written with combining marks
    internals(*window)._sort_tracks(false);

    struct Case {
        const char* query;
        std::vector<std::string> visible;
    };
    const std::string v = "Sơn Tùng - Chạy Ngay Đi.mp3", g = "Straßenfest – Gänseblümchen.flac",
                      t = "İstanbul Nights.wav", b = "Ba\xcc\x80o Do\xcc\x82ng.ogg";
    const Case cases[] = {
        {"", {b, t, g, v}},
        {"   ", {b, t, g, v}},
        {"chay ngay", {v}},
        {"  CHẠY  ", {v}},
        {"di.mp3", {}},       // d is not đ
        {"strasse", {g}},
        {"gansebl", {g}},
        {"istanbul", {t}},
        {"bao dong", {b}},
        {"bão", {b}},
        {"minor 8a", {v}},    // across the space between key name and code
        {"flac", {g}},        // the extension and the codec
        {"tot", {g}},         // the folded word of a good verdict
        {"pham tan thap", {}},
        {"phổ tần thấp", {v}},
    };
    for (const Case& c : cases) {
        window->search_input->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(visible_names(), c.visible) << c.query;
        EXPECT_EQ(window->search_count_label->text(),
                  QString::number(c.visible.size()) + QStringLiteral(u" / 4 bài")) << c.query;
    }
}

// Searches that hide most rows, in turns with the backspace that shows every row again, over a
// shown table with a row selected and current: each pass shows exactly the rows that match, in
// their order, counts them, keeps the selection and the current row, and leaves the shown rows one
// under the other with no room kept for the hidden ones.
TEST_F(Ordering, SearchesThatHideAndShowMostRowsKeepOrderCounterSelectionAndPlaces) {
    constexpr int ROWS = 60;
    for (int i = 0; i < ROWS; ++i) {
        const std::string number = (i < 10 ? "0" : "") + core::format_int(i);
        add((i % 4 == 0 ? "Kalk " : "Song ") + number + ".mp3", 100.0 - i);
    }
    internals(*window)._sort_tracks(false);
    window->resize(1000, 700);
    window->show();
    const std::vector<std::string> order = row_names();
    const int selected_row = 5;  // a "Song": hidden by every search below but the last
    window->table->selectRow(selected_row);
    ASSERT_EQ(window->table->currentIndex().row(), selected_row);
    const TrackPtr selected = internals(*window)._selected_results().at(0);
    const int row_height = window->table->verticalHeader()->defaultSectionSize();

    const char* queries[] = {"k", "", "k", "", "kalk 1", "", "   ", "kalk", "no such track", "", "song 05"};
    for (const char* query : queries) {
        window->search_input->setText(QString::fromUtf8(query));
        const std::string needle = QString::fromUtf8(query).trimmed().toLower().toStdString();
        std::vector<std::string> expected;
        for (const std::string& name : order)
            if (QString::fromStdString(name).toLower().toStdString().find(needle) != std::string::npos) expected.push_back(name);
        EXPECT_EQ(row_names(), order) << query;
        EXPECT_EQ(visible_names(), expected) << query;
        EXPECT_EQ(window->search_count_label->text(), QString::number(expected.size()) + QStringLiteral(u" / 60 bài")) << query;
        EXPECT_EQ(window->tracks().hidden_rows(), ROWS - static_cast<int>(expected.size())) << query;
        ASSERT_EQ(internals(*window)._selected_results().size(), 1u) << query;
        EXPECT_EQ(internals(*window)._selected_results()[0], selected) << query;
        EXPECT_EQ(window->table->currentIndex().row(), selected_row) << query;
        int top = 0;
        for (int row = 0; row < ROWS; ++row) {
            const bool shown = !window->table->isRowHidden(row);
            EXPECT_EQ(window->table->rowHeight(row), shown ? row_height : 0) << query << " row " << row;
            if (!shown) continue;
            EXPECT_EQ(window->table->verticalHeader()->sectionPosition(row), top) << query << " row " << row;
            top += row_height;
        }
        EXPECT_EQ(window->table->verticalHeader()->length(), top) << query;
    }
}

// The search keeps each row's folded text between keystrokes, yet finds a track by its text as it
// is now, whether or not the row was drawn again since the text changed.
TEST_F(Ordering, SearchFindsATrackByItsChangedText) {
    TrackPtr track = add("song.mp3", 1.0);
    const std::vector<std::string> none, song{"song.mp3"};
    const auto finds = [&](const char* query) {
        window->filter_tracks(QString::fromUtf8(query));
        return visible_names();
    };
    EXPECT_EQ(finds("8a"), none);
    track->camelot = "8A";  // in place, the row not drawn again
    EXPECT_EQ(finds("8a"), song);
    track->camelot = "9B";
    track->quality = core::AudioQuality(core::AudioQualityInit{.codec = "mp3", .state = "valid", .spectral_cutoff_hz = 16000.0});
    internals(*window)._render_row(0, *track);
    EXPECT_EQ(finds("8a"), none);
    EXPECT_EQ(finds("9b mp3 phổ"), song);
}

TEST_F(Ordering, LowQualityFilter) {
    TrackPtr low = add("low.mp3", 1.0);
    low->quality = core::AudioQuality(core::AudioQualityInit{.state = "valid", .spectral_cutoff_hz = 16000.0});
    TrackPtr good = add("good.mp3", 2.0);
    good->quality = core::AudioQuality(core::AudioQualityInit{.state = "valid", .spectral_cutoff_hz = 20000.0});
    add("pending.mp3", 3.0);
    TrackPtr failed = add("failed.mp3", 4.0);
    failed->quality = core::AudioQuality(core::AudioQualityInit{.state = "error", .error = "x"});
    // A row whose key names no track: searched through its own text, hidden under "low".
    const int stray = window->table->rowCount();
    window->table->insertRow(stray);
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) window->table->setItem(stray, column, new QTableWidgetItem);
    window->table->item(stray, TRACK_COLUMN_INDEX)->setText(QStringLiteral("stray.mp3"));
    window->table->item(stray, TRACK_COLUMN_INDEX)->setData(Qt::UserRole, QStringLiteral("/nowhere/stray.mp3"));

    window->filter_tracks(QStringLiteral("stray"));
    EXPECT_EQ(visible_names(), (std::vector<std::string>{"stray.mp3"}));
    window->quality_filter_combo->setCurrentIndex(1);  // "low", with the search box empty
    EXPECT_EQ(visible_names(), (std::vector<std::string>{"low.mp3"}));
    EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"1 / 5 bài"));
    window->quality_filter_combo->setCurrentIndex(0);
    EXPECT_EQ(visible_names().size(), 5u);
}

}  // namespace
}  // namespace korvane::mainwindow
