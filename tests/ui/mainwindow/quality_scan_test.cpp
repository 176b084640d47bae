// Background quality scans: one per file, results taken back by key, measurements of a file that
// changed meanwhile dropped and taken again, and the check of a stored measurement.
#include <QCoreApplication>
#include <QLabel>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "jobs/worker.hpp"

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
using support::GatedReader;
using support::WindowTest;

// A window whose quality reader is a gate the test opens, so a scan can be held half done while
// files, tracks or the registry of running scans change. The tests put tracks in with add, request
// scans through the window's own _schedule_quality_scan, open the gate and then call settle before
// they look at the records.
class QualityScans : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        // The lambda holds its own copy of the shared pointer, so the gate lives as long as the
        // window's reader does. Tests that need other behaviour replace this function.
        window->quality_scans().reader() = [reader = reader](const fs::path& path) { return (*reader)(path); };
    }
    void TearDown() override {
        // The gate has to open before the pool is waited for: a scan still held would never
        // return, and waitForDone without a timeout would hang. The window goes only once no scan
        // thread is running.
        reader->open();
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    // Goes round the window's intake: the record is filed under its path key and then given its
    // row. Its original_path is set too, since a later rename changes only path, and a report
    // under the old name must still find the record.
    TrackPtr add(const fs::path& path) {
        auto track = std::make_shared<core::TrackResult>(path);
        track->original_path = path;
        window->tracks().put(path_key(path), track);
        internals(*window)._append_row(*track);
        return track;
    }
    // Takes the track out of the list only. A scan already running for it stays registered under
    // the same key.
    void remove(const QString& key) { window->tracks().remove({key}); }
    // A worker leaves the registry when its report is taken in on this thread, so waiting for the
    // pool alone would not be enough. False means that one of the two waits ran out of time, hence
    // the ASSERT_TRUE around the calls.
    bool settle() {
        return support::wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }) &&
               window->quality_scans().pool()->waitForDone(5000);
    }
    std::shared_ptr<GatedReader> reader = std::make_shared<GatedReader>();
    // Reset in TearDown and not left to the destructor: folder is declared later, so it would be
    // destroyed first, while the window still existed.
    std::unique_ptr<MainWindow> window;
    Folder folder;
};

TEST_F(QualityScans, OneScanPerFileAndTheResultStoredWithItsDuration) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    internals(*window)._schedule_quality_scan(*track);
    ASSERT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(file)), 1u);
    EXPECT_EQ(track->quality, core::AudioQuality());  // pending while it runs

    // A second request while the first runs changes nothing, not even the record.
    track->quality.codec = "marker";
    internals(*window)._schedule_quality_scan(*track);
    EXPECT_EQ(track->quality.codec, "marker");

    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(reader->calls.load(), 1);
    EXPECT_EQ(track->quality.state, "valid");
    EXPECT_EQ(track->duration, 245.2);  // 245.25 to one decimal, halves to even on the stored value
    EXPECT_EQ(window->table->item(WindowAccess::rows(window->tracks()).at(path_key(file)), 9)->text(), QStringLiteral(u"●"));
    EXPECT_TRUE(WindowAccess::save_timer(window->history())->isActive());  // a deferred save, not an immediate one
    // The plain name QualityScans means the fixture here; the mainwindow:: prefix reaches the
    // window's class of the same name.
    EXPECT_TRUE(mainwindow::QualityScans::cache_is_current(*track));
}

TEST_F(QualityScans, AKnownDurationIsKept) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    // Zero counts as a known duration. A record without one would get 245.2 from this scan, so the
    // decision must rest on whether a value is present, not on whether it is nonzero.
    track->duration = 0.0;
    internals(*window)._schedule_quality_scan(*track);
    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(track->duration, 0.0);
}

TEST_F(QualityScans, NoScanForAMissingFileOrAFolder) {
    // A folder with an audio file's name exists on disk, so a check for existence alone would let
    // it through.
    fs::create_directory(folder / "folder.wav");
    for (const fs::path& path : {folder / "gone.wav", folder / "folder.wav"}) {
        TrackPtr track = add(path);
        // An accepted request resets the record to pending. The marker surviving shows that the
        // request was turned away before it touched the record.
        track->quality.codec = "kept";
        internals(*window)._schedule_quality_scan(*track);
        EXPECT_EQ(track->quality.codec, "kept");
    }
    EXPECT_TRUE(WindowAccess::workers(window->quality_scans()).empty());
}

TEST_F(QualityScans, AFileChangedDuringItsScanIsMeasuredAgain) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    support::set_mtime(file, 1'700'000'000, 1);
    TrackPtr track = add(file);
    internals(*window)._schedule_quality_scan(*track);
    // Without this wait the file could change before its scan had begun, and the first measurement
    // might already fit the new file.
    ASSERT_TRUE(support::wait_until([&] { return reader->calls.load() == 1; }));
    // The file changes while it is being measured.
    support::write_wav(file, 400);
    support::set_mtime(file, 1'700'000'000, 2);
    reader->open();
    ASSERT_TRUE(support::wait_until([&] { return reader->calls.load() == 2; }));
    ASSERT_TRUE(settle());
    // Seconds and nanoseconds in one number: 1,700,000,000 s times 10^9, plus the 2 ns set above.
    // The earlier time ended in 1, within the same second.
    EXPECT_EQ(track->quality.source_mtime_ns, 1'700'000'000'000'000'002LL);
    EXPECT_TRUE(mainwindow::QualityScans::cache_is_current(*track));
}

TEST_F(QualityScans, AResultOlderThanTheFileIsDroppedAndTheFileRequeued) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    core::AudioQuality stale = support::measured_now(file);
    // This time lies before that of the file just written, so looking only for a newer file would
    // miss the change; any difference has to count.
    support::set_mtime(file, 1'700'000'000, 5);  // changed after the measurement read it
    WindowAccess::finished(window->quality_scans(), path_key(file), stale);
    EXPECT_EQ(track->quality, core::AudioQuality());
    // The gate is still closed, so the replacement scan cannot have ended and can be counted here.
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(file)), 1u);
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(mainwindow::QualityScans::cache_is_current(*track));
}

TEST_F(QualityScans, AResultForARemovedTrackIsIgnored) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    internals(*window)._schedule_quality_scan(*track);
    remove(path_key(file));
    reader->open();
    // The report of a gone track must still free its worker. Were the key to stay registered, a
    // track added later under the same path would never get a scan.
    ASSERT_TRUE(settle());
    EXPECT_EQ(track->quality, core::AudioQuality());
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    EXPECT_EQ(window->table->rowCount(), 0);
}

TEST_F(QualityScans, ATrackRemovedAndAddedAgainGetsTheRunningScansResult) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr first = add(file);
    internals(*window)._schedule_quality_scan(*first);
    remove(path_key(file));
    TrackPtr again = add(file);
    internals(*window)._schedule_quality_scan(*again);  // still registered: no second scan
    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(reader->calls.load(), 1);
    // The result goes to the record now listed under the key, not to the one that asked for the
    // scan.
    EXPECT_EQ(again->quality.state, "valid");
}

TEST_F(QualityScans, ARenamedTrackIsFoundByItsOriginalPath) {
    const fs::path file = folder / "a.wav";
    const fs::path renamed = folder / "b.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    internals(*window)._schedule_quality_scan(*track);
    // Renamed while its scan runs: new path and key, same row.
    fs::rename(file, renamed);
    const int row = WindowAccess::rows(window->tracks()).at(path_key(file));
    track->path = renamed;
    // From here the running scan's key names no track, and only original_path, still a.wav, leads
    // its report to the record. Renaming leaves the file's size and modification time as they
    // were, so the measurement still fits.
    EXPECT_EQ(window->tracks().rekey(path_key(file), path_key(renamed), track), row);
    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(track->quality.codec, "pcm_s16le");
    EXPECT_TRUE(WindowAccess::save_timer(window->history())->isActive());
}

TEST_F(QualityScans, AFailedScanGivesAnErrorRecordAndAFailureForAGoneTrackNothing) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    TrackPtr track = add(file);
    reader->fail = true;
    internals(*window)._schedule_quality_scan(*track);
    reader->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(track->quality.state, "error");
    EXPECT_EQ(track->quality.error, "không đọc được luồng âm thanh");
    EXPECT_EQ(track->quality.quality_analysis_version, 0);
    EXPECT_TRUE(WindowAccess::save_timer(window->history())->isActive());

    // The first failure started this timer; left running, it would hide whether the next call
    // starts it.
    WindowAccess::save_timer(window->history())->stop();
    WindowAccess::failed(window->quality_scans(), path_key(folder / "other.wav"), QStringLiteral("x"));
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
}

TEST_F(QualityScans, ABurstOfResultsIsTakenInSlicesInArrivalOrder) {
    std::vector<TrackPtr> tracks;
    for (int i = 0; i < 50; ++i) {
        const fs::path file = folder / ("t" + core::format_int(i) + ".wav");
        support::write_wav(file);
        tracks.push_back(add(file));
        internals(*window)._schedule_quality_scan(*tracks.back());
    }
    reader->open();
    // This blocks the thread without turning its event loop, so all 50 reports pile up as posted
    // events.
    ASSERT_TRUE(window->quality_scans().pool()->waitForDone(10000));
    // Every result has arrived; none is applied before the event loop turns.
    QCoreApplication::sendPostedEvents();
    // Delivering the reports only moves them to the waiting list. Each worker stays registered
    // until its result is applied.
    EXPECT_EQ(WindowAccess::waiting_results(window->quality_scans()), 50u);
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).size(), 50u);
    // A slice with no time left takes one; taking without a budget takes the rest.
    window->quality_scans().take_results(0);
    // Even a budget of zero applies one result, 50 - 1 = 49, so every slice makes progress and the
    // list cannot stall.
    EXPECT_EQ(WindowAccess::waiting_results(window->quality_scans()), 49u);
    EXPECT_EQ(std::count_if(tracks.begin(), tracks.end(), [](const TrackPtr& t) { return t->quality.state == "valid"; }), 1);
    EXPECT_TRUE(WindowAccess::taking_results_soon(window->quality_scans()));
    window->quality_scans().take_results();
    EXPECT_TRUE(WindowAccess::waiting_results(window->quality_scans()) == 0);
    EXPECT_TRUE(WindowAccess::workers(window->quality_scans()).empty());
    for (const TrackPtr& track : tracks) EXPECT_EQ(track->quality.state, "valid");
}

// Every scan reports through the scans' one holder, naming its file, a failure among them. A scan
// withdrawn while it waited in the pool's queue says nothing, so the scan scheduled after it for
// the same file is the only one heard of, and the file is read once for both.
TEST_F(QualityScans, EveryScanReportsThroughOneHolderAndAWithdrawnScanSaysNothing) {
    const fs::path busy_a = folder / "busy a.wav";
    const fs::path busy_b = folder / "busy b.wav";
    const fs::path again = folder / "again.wav";
    const fs::path bad = folder / "bad.wav";
    std::map<fs::path, TrackPtr> tracks;
    for (const fs::path& file : {busy_a, busy_b, again, bad}) {
        support::write_wav(file);
        tracks[file] = add(file);
    }
    // The bad file throws before it reaches the gate, so it is neither held nor counted in calls.
    window->quality_scans().reader() = [gate = reader, bad](const fs::path& path) {
        if (path == bad) throw core::Error("hỏng");
        return (*gate)(path);
    };
    // Heard on this thread, in the order the reports were sent.
    QObject listener;
    // Each entry is a path with true for a finished scan and false for a failed one.
    std::vector<std::pair<std::string, bool>> heard;
    QObject::connect(window->quality_scans().reports(), &jobs::WorkerSignals::finished, &listener,
                     [&heard](const QString& path, const QVariant&) { heard.emplace_back(path.toStdString(), true); });
    QObject::connect(window->quality_scans().reports(), &jobs::WorkerSignals::failed, &listener,
                     [&heard](const QString& path, const QString&) { heard.emplace_back(path.toStdString(), false); });

    internals(*window)._schedule_quality_scan(*tracks[busy_a]);
    internals(*window)._schedule_quality_scan(*tracks[busy_b]);
    ASSERT_TRUE(support::wait_until([&] { return reader->calls.load() == 2; }));  // both scan threads held
    internals(*window)._schedule_quality_scan(*tracks[again]);
    // Withdrawing works here because both threads are held and this scan has not begun. It also
    // frees the key; otherwise the next request would be ignored as a duplicate.
    ASSERT_TRUE(window->quality_scans().withdraw_queued(path_key(again)));
    internals(*window)._schedule_quality_scan(*tracks[again]);
    internals(*window)._schedule_quality_scan(*tracks[bad]);
    reader->open();
    ASSERT_TRUE(settle());
    // Delivers whatever is still posted to the listener, so that an unwanted second report for the
    // withdrawn file would show up too.
    QCoreApplication::sendPostedEvents();

    // Two threads finish in no fixed order, so the reports are compared sorted by path.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{
                         {again.string(), true}, {bad.string(), false}, {busy_a.string(), true}, {busy_b.string(), true}}));
    // The two busy files and the one remaining scan of again.wav.
    EXPECT_EQ(reader->calls.load(), 3);
    EXPECT_EQ(tracks[again]->quality.state, "valid");
    EXPECT_EQ(tracks[bad]->quality.state, "error");
    EXPECT_EQ(tracks[bad]->quality.error, "hỏng");
}

TEST(QualityCache, CurrentOnlyForTheSameVersionSizeAndNanosecond) {
    Folder folder;
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    // The odd 500 ns matter: one nanosecond later is 501, which a check in whole microseconds
    // would take for the same time.
    support::set_mtime(file, 1'700'000'000, 500);
    const core::AudioQuality now = support::measured_now(file);
    struct Case {
        const char* what;
        std::function<void(core::AudioQuality&)> change;
        bool current;
    };
    const Case cases[] = {
        {"as measured", [](core::AudioQuality&) {}, true},
        {"state unknown", [](core::AudioQuality& q) { q.state = "unknown"; }, true},
        {"version 2", [](core::AudioQuality& q) { q.quality_analysis_version = 2; }, false},
        {"no time", [](core::AudioQuality& q) { q.source_mtime_ns.reset(); }, false},
        {"no size", [](core::AudioQuality& q) { q.source_size.reset(); }, false},
        {"one byte more", [](core::AudioQuality& q) { *q.source_size += 1; }, false},
        {"one nanosecond later", [](core::AudioQuality& q) { *q.source_mtime_ns += 1; }, false},
        {"pending", [](core::AudioQuality& q) { q = core::AudioQuality(); }, false},
    };
    for (const Case& c : cases) {
        core::TrackResult track(file);
        track.quality = now;
        // Each case alters a fresh copy of the good measurement, so changes do not add up. The
        // state may differ and the measurement still counts as current; version, size and time may
        // not.
        c.change(track.quality);
        EXPECT_EQ(mainwindow::QualityScans::cache_is_current(track), c.current) << c.what;
    }
    core::TrackResult gone(folder / "gone.wav");
    // The measurement itself is complete, but there is no file left to compare it with.
    gone.quality = now;
    EXPECT_FALSE(mainwindow::QualityScans::cache_is_current(gone));
}

}  // namespace
}  // namespace korvane::mainwindow
