// The history file of the window: restore at start-up, the deferred save, the closing save and
// the reports of a damaged file and of a failed save.
#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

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

// Builds a listed track with the analysis fields filled in. The file is never read, so the path
// may name a missing file, and quality keeps its default until a test sets it.
core::TrackResult analysed(const fs::path& path, double added_at) {
    core::TrackResult track(path);
    track.bpm = 124.0;
    track.musical_key = "A Minor";
    track.camelot = "8A";
    track.energy = 6;
    track.added_at = added_at;
    return track;
}

// Fixture for windows that share one history path. Tests seed that path before opening a window or
// read it back afterwards; the failure tests use the blocked path instead.
class History : public WindowTest {
protected:
    // Opens the window on the fixture's history file, so whatever a test has put there beforehand
    // is restored during construction. The observer refers to the fixture's counter.
    std::unique_ptr<MainWindow> open_window() {
        auto window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        window->slot_observer = [this](const QString& slot, const QVariantList&) {
            if (slot == QLatin1String("_save_history")) ++timed_saves;
        };
        return window;
    }
    // Lets running scans end and cancels a waiting deferred save, so neither is still under way
    // when the test lets go of the window.
    static void finish(MainWindow& window) {
        window.quality_scans().pool()->waitForDone();
        WindowAccess::save_timer(window.history())->stop();
    }
    // A history path below a regular file: no folder can be made there, not even by root.
    void touch_blocker() { support::touch_text(music / "plain file"); }
    // Must stay declared above the blocked path, whose initializer reads it: members are
    // initialized in order of declaration.
    Folder music;
    fs::path blocked = music / "plain file" / "history.json";
    // Counts how often the slot observer has heard _save_history; it is never reset within a test.
    int timed_saves = 0;
};

TEST_F(History, RestoreOrderCountsAndScans) {
    const fs::path current = music / "current.wav";
    const fs::path changed = music / "changed.wav";
    const fs::path pending = music / "pending.wav";
    const fs::path gone = music / "gone.wav";
    const fs::path folder = music / "now a folder.wav";
    for (const fs::path& p : {current, changed, pending}) support::write_wav(p);
    fs::create_directory(folder);

    // The tracks are stored out of time order on purpose. Their added_at values end in 1, 5, 3, 2
    // and 4, so sorting newest first must give changed, folder, pending, gone, current.
    std::vector<core::TrackResult> tracks;
    tracks.push_back(analysed(current, 1'700'000'001.0));
    // The state "unknown" doubles as a marker: if it is still there after the restore, the stored
    // measurement was kept.
    tracks.back().quality = support::measured_now(current, 20000.0, "unknown");  // reused as it is
    tracks.push_back(analysed(changed, 1'700'000'005.0));
    tracks.back().quality = support::measured_now(changed);
    *tracks.back().quality.source_size += 1;  // the file is not what was measured
    tracks.push_back(core::TrackResult(pending));
    tracks.back().added_at = 1'700'000'003.0;
    tracks.push_back(analysed(gone, 1'700'000'002.0));
    // The path exists but is no regular file, so this entry must be neither reported as missing
    // nor scanned.
    tracks.push_back(core::TrackResult(folder));
    tracks.back().added_at = 1'700'000'004.0;
    store::save_history(history, tracks);
    const auto written = fs::last_write_time(history);

    auto window = open_window();
    // Newest first, in the list and the rows alike.
    const std::vector<fs::path> expected = {changed, folder, pending, gone, current};
    ASSERT_EQ(window->table->rowCount(), 5);
    std::size_t row = 0;
    for (const auto& [key, track] : window->tracks().records()) {
        EXPECT_EQ(track->path, expected[row]);
        // The key stored in the row's item must match the record at the same position, which ties
        // the table order to the list order.
        EXPECT_EQ(window->table->item(static_cast<int>(row), TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString(), key);
        ++row;
    }
    // Five tracks are restored. Pending and folder carry no analysis, which makes two to analyse;
    // only gone has no path on disk, which makes one missing.
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral(u"Đã khôi phục lịch sử · 5 bài · 2 bài cần phân tích · 1 file không còn ở vị trí cũ"));
    // Only the regular files whose measurement is not current are scanned.
    std::set<QString> scanned;
    for (const auto& [key, worker] : WindowAccess::workers(window->quality_scans())) scanned.insert(key);
    EXPECT_EQ(scanned, (std::set<QString>{path_key(changed), path_key(pending)}));
    EXPECT_EQ(window->tracks().records().find(path_key(current))->quality.state, "unknown");
    // The restore itself writes nothing.
    EXPECT_EQ(fs::last_write_time(history), written);
    finish(*window);
}

TEST_F(History, NoFileAnEmptyFileOrAnEmptyListGivesAnEmptyTable) {
    // The null entry stands for no file at all, the second for a file of zero bytes, the third for
    // a valid file without tracks.
    for (const char* content : std::initializer_list<const char*>{nullptr, "", "{\"version\": 5, \"tracks\": []}"}) {
        fs::remove(history);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the window reads it.
        if (content) std::ofstream(history) << content;
        auto window = open_window();
        EXPECT_EQ(window->table->rowCount(), 0);
        EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Sẵn sàng")) << (content ? content : "(none)");
        EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"0 / 0 bài"));
        finish(*window);
    }
}

TEST_F(History, ADamagedFileIsReportedOnceWithTheNameItWasMovedTo) {
    std::ofstream(history) << "{ not json";
    {
        auto window = open_window();
        const QString text = window->status_label->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral(u"Không đọc được lịch sử phân tích. File cũ được giữ lại tại: ")))
            << text.toStdString();
        // Takes everything after the first separator, so the rest of the message is the whole path
        // of the file set aside.
        const fs::path aside = text.section(QStringLiteral(u"tại: "), 1).toStdString();
        EXPECT_TRUE(fs::exists(aside)) << aside;
        EXPECT_NE(aside.filename().string().find(".corrupt-"), std::string::npos);
        // The damaged file was moved, not copied: its old path is free again, which the second
        // start below depends on.
        EXPECT_FALSE(fs::exists(history));
        finish(*window);
    }
    auto again = open_window();  // the next start finds no damaged file and says nothing
    EXPECT_EQ(again->status_label->text(), QStringLiteral(u"Sẵn sàng"));
    finish(*again);
}

TEST_F(History, DeferredSavesCollapseIntoOneWriteAfterTheLastCall) {
    auto window = open_window();
    // The audio file is never created; a save needs only the record.
    auto track = std::make_shared<core::TrackResult>(music / "a.wav");
    window->tracks().put(path_key(track->path), track);
    QElapsedTimer clock;
    clock.start();
    int saves_during_burst = 0;
    qint64 last_call = 0;
    // Calls in a burst, each after the event loop has handled what was due: none writes.
    for (int i = 0; i < 20; ++i) {
        internals(*window)._schedule_history_save();
        last_call = clock.elapsed();
        EXPECT_GT(WindowAccess::save_timer(window->history())->remainingTime(), 700);  // each call starts it afresh
        ASSERT_TRUE(support::settle());
        // The counter is cumulative, so a single early save would be added again in every later
        // round and the sum could not stay zero.
        saves_during_burst += timed_saves;
    }
    EXPECT_EQ(saves_during_burst, 0);
    ASSERT_TRUE(support::wait_until([&] { return timed_saves > 0; }, 5000));
    EXPECT_GE(clock.elapsed() - last_call, 745);  // whole milliseconds on both readings
    // The write itself runs on the window's writer thread.
    EXPECT_TRUE(support::wait_until([&] { return fs::exists(history) && store::load_history(history).size() == 1; }));
    // Runs the event loop for longer than the deferred delay, so a second queued save would have
    // fired by now.
    support::turn_loop(900);
    EXPECT_EQ(timed_saves, 1);
    // A negative delay counts as none.
    internals(*window)._schedule_history_save(-5);
    // Zero means running and due at once; a stopped timer would report -1.
    EXPECT_EQ(WindowAccess::save_timer(window->history())->remainingTime(), 0);
    finish(*window);
}

TEST_F(History, ClosingWritesAtOnceAndDropsTheWaitingSave) {
    auto window = open_window();
    auto track = std::make_shared<core::TrackResult>(music / "a.wav");
    window->tracks().put(path_key(track->path), track);
    internals(*window)._schedule_history_save();
    // The list is read back with no turn of the event loop in between, so the save must be
    // complete when close returns.
    window->close();
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    EXPECT_EQ(store::load_history(history).size(), 1u);
    support::turn_loop(900);
    // The waiting save would have been heard during the 900 ms above; zero shows that it was
    // dropped.
    EXPECT_EQ(timed_saves, 0);
    finish(*window);
}

TEST_F(History, AFailedSaveIsReportedInTheStatusLine) {
    touch_blocker();
    // Built directly because open_window always uses the writable history path.
    auto window = std::make_unique<MainWindow>(blocked, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
    auto track = std::make_shared<core::TrackResult>(music / "a.wav");
    window->tracks().put(path_key(track->path), track);
    // Runs the save directly, so the message is expected as soon as the call returns.
    internals(*window)._save_history();
    EXPECT_TRUE(window->status_label->text().startsWith(QStringLiteral(u"Không lưu được lịch sử phân tích: ")))
        << window->status_label->text().toStdString();
    // A failed save must not cost the user the listed track.
    EXPECT_EQ(window->tracks().records().size(), 1u);
    finish(*window);
}

TEST_F(History, AFailedDeferredSaveIsReportedToo) {
    touch_blocker();
    auto window = std::make_unique<MainWindow>(blocked, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
    auto track = std::make_shared<core::TrackResult>(music / "a.wav");
    window->tracks().put(path_key(track->path), track);
    // With no delay the save still waits for the event loop, so the message has to be polled for.
    internals(*window)._schedule_history_save(0);
    EXPECT_TRUE(support::wait_until([&] {
        return window->status_label->text().startsWith(QStringLiteral(u"Không lưu được lịch sử phân tích: "));
    })) << window->status_label->text().toStdString();
    finish(*window);
}

TEST_F(History, AnImmediateSaveAfterADeferredOneLeavesTheLatestList) {
    auto window = open_window();
    auto first = std::make_shared<core::TrackResult>(music / "a.wav");
    window->tracks().put(path_key(first->path), first);
    // Hands over a list of one track; the save below has two. If the older write landed last, the
    // file would end up with one.
    internals(*window)._save_history_in_background();
    auto second = std::make_shared<core::TrackResult>(music / "b.wav");
    window->tracks().put(path_key(second->path), second);
    internals(*window)._save_history();
    // Waits until the background write can no longer change the file, otherwise the count below
    // could pass too early.
    WindowAccess::writer_pool(window->history())->waitForDone();
    EXPECT_EQ(store::load_history(history).size(), 2u);
    finish(*window);
}

}  // namespace
}  // namespace korvane::mainwindow
