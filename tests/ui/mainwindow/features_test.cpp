// The window's features on their own, without a window: the analysis queue's run counts and its
// waiting reports, the history file's deferred save, and the quality scans' registry.
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/history.hpp"
#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/queue/analysis_queue.hpp"
#include "ui/mainwindow/tracklist/history_file.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/quality_scans.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::WindowTest;

using Features = WindowTest;

// Tracks that join a run going on share its counts; a run that has ended starts counting afresh.
TEST_F(Features, TheQueueCountsARunAndTheTracksThatJoinIt) {
    QObject owner;
    std::vector<std::string> taken;
    AnalysisQueue queue(owner, [&](const char* slot, const QVariantList&, const std::function<void()>& take_in) {
        taken.emplace_back(slot);
        take_in();
    });
    queue.join(3);
    for (const char* key : {"a", "b", "c"}) queue.add(QString::fromLatin1(key));
    queue.count_done();
    queue.remove(QStringLiteral("a"));
    EXPECT_EQ(queue.total(), 3);
    EXPECT_EQ(queue.done(), 1);
    queue.join(2);  // joins the run that still goes on
    EXPECT_EQ(queue.total(), 5);
    EXPECT_EQ(queue.done(), 1);
    queue.remove_all();
    queue.join(4);  // a new run
    EXPECT_EQ(queue.total(), 4);
    EXPECT_EQ(queue.done(), 0);

    // Reports that come while one is taken in wait, and follow in arrival order; none once closed.
    std::vector<int> order;
    {
        const AnalysisQueue::Held held = queue.hold_reports();
        queue.receive("_analysis_finished", {}, [&] { order.push_back(1); });
        queue.receive("_analysis_failed", {}, [&] { order.push_back(2); });
        EXPECT_TRUE(order.empty());
    }
    queue.take_waiting();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(taken, (std::vector<std::string>{"_analysis_finished", "_analysis_failed"}));
    queue.close();
    queue.receive("_analysis_finished", {}, [&] { order.push_back(3); });
    queue.take_waiting();
    EXPECT_EQ(order.size(), 2u);
}

// Each call starts the deferred save afresh: a burst gives one save, after its last call.
TEST_F(Features, TheHistorysDeferredSaveCollapsesABurstIntoOne) {
    QObject owner;
    int saves = 0;
    HistoryFile file(owner, history, [&] { ++saves; });
    for (int i = 0; i < 10; ++i) {
        file.schedule(750);
        EXPECT_GT(WindowAccess::save_timer(file)->remainingTime(), 700);
        ASSERT_TRUE(support::settle());
    }
    EXPECT_EQ(saves, 0);
    ASSERT_TRUE(support::wait_until([&] { return saves > 0; }));
    ASSERT_TRUE(support::settle());
    EXPECT_EQ(saves, 1);
    // A cancelled save never comes; a negative delay counts as none.
    file.schedule(750);
    file.cancel_scheduled();
    EXPECT_FALSE(WindowAccess::save_timer(file)->isActive());
    file.schedule(-5);
    EXPECT_EQ(WindowAccess::save_timer(file)->remainingTime(), 0);
    ASSERT_TRUE(support::wait_until([&] { return saves == 2; }));
    ASSERT_TRUE(support::settle());
    EXPECT_EQ(saves, 2);

    // An immediate save writes the records and keeps its outcome.
    std::vector<core::TrackResult> records{core::TrackResult("/nhạc/a.wav")};
    EXPECT_TRUE(file.save_now(records).isEmpty());
    EXPECT_EQ(store::load_history(history).size(), 1u);
}

// The registry: one scan per file, a queued scan can be withdrawn and then never reads its file,
// and each result reaches its track through the hooks.
TEST_F(Features, TheScansRegistryOneScanPerFileAndAWithdrawnOneNeverReads) {
    QObject owner;
    std::map<QString, TrackPtr> listed;
    std::vector<QString> rendered;
    int changes = 0;
    std::vector<std::string> taken_in;
    QualityScans scans(owner, QualityScans::Hooks{
                                  .find = [&](const QString& key) { return listed.count(key) ? listed[key] : nullptr; },
                                  .find_by_intake_path = [](const QString&) { return TrackPtr(); },
                                  .render = [&](const core::TrackResult& track) { rendered.push_back(path_key(track.path)); },
                                  .changed = [&] { ++changes; },
                                  .run_slot = [&](const char* slot, const QVariantList&, const std::function<void()>& body) {
                                      taken_in.emplace_back(slot);
                                      body();
                                  },
                              });
    auto reader = std::make_shared<support::GatedReader>();
    scans.reader() = [reader](const fs::path& path) { return (*reader)(path); };

    const Folder folder;
    std::vector<TrackPtr> tracks;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        support::write_wav(folder / name);
        auto track = std::make_shared<core::TrackResult>(folder / name);
        listed[path_key(track->path)] = track;
        tracks.push_back(track);
        EXPECT_EQ(scans.schedule(*track), true);
    }
    EXPECT_FALSE(scans.schedule(*tracks[0]).has_value());  // under way already
    core::TrackResult folder_track(folder.path);
    EXPECT_EQ(scans.schedule(folder_track), false);  // no regular file
    EXPECT_EQ(WindowAccess::workers(scans).size(), 3u);

    // The pool's two threads read the first two files; the third waits, and can be withdrawn.
    ASSERT_TRUE(support::wait_until([&] { return reader->calls.load() == 2; }));
    const QString a = path_key(tracks[0]->path), c = path_key(tracks[2]->path);
    EXPECT_FALSE(scans.withdraw_queued(a));
    EXPECT_TRUE(scans.withdraw_queued(c));
    EXPECT_FALSE(scans.scanning(c));
    reader->open();
    ASSERT_TRUE(scans.pool()->waitForDone(20000));
    ASSERT_TRUE(support::wait_until([&] { return WindowAccess::workers(scans).empty(); }));
    EXPECT_EQ(reader->calls.load(), 2);
    EXPECT_EQ(tracks[0]->quality.state, "valid");
    EXPECT_EQ(tracks[1]->quality.state, "valid");
    EXPECT_NE(tracks[2]->quality.state, "valid");
    EXPECT_EQ(taken_in, (std::vector<std::string>{"_quality_finished", "_quality_finished"}));
    EXPECT_EQ(changes, 2);
    // Each scheduled track showed as being measured, then its measurement.
    EXPECT_EQ(std::count(rendered.begin(), rendered.end(), a), 2);
    EXPECT_EQ(std::count(rendered.begin(), rendered.end(), c), 1);
}

}  // namespace
}  // namespace korvane::mainwindow
