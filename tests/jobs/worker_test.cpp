#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>

#include "core/error.hpp"
#include "jobs/worker.hpp"
#include "online/endpoints.hpp"

using namespace korvane;
using namespace korvane::jobs;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_jobs";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the job on a real pool and waits until `spy` has seen its final signal and the holder is gone.
template <class Holder>
void run_and_settle(QRunnable* job, Holder* holder, QSignalSpy& final_spy) {
    QPointer<Holder> alive(holder);
    QThreadPool pool;
    pool.start(job);
    ASSERT_TRUE(final_spy.wait(10000));
    pool.waitForDone();
    for (int i = 0; i < 50 && alive; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), app().processEvents();
    EXPECT_TRUE(alive.isNull()) << "the holder must be released once its job has ended";
}

struct SilentError : core::Error {
    SilentError() : core::Error(" \n ") {}
};

}  // namespace

TEST(Workers, AnalysisSignalsInOrder) {
    app();
    auto* job = new AnalysisWorker("music/rel ative.mp3", [](const std::filesystem::path& p, const std::function<void(int)>& progress) {
        for (int v : {5, 20, 45, 75, 95, 100}) progress(v);
        core::TrackResult r(p);
        r.bpm = 128.0;
        return r;
    });
    WorkerSignals* s = job->holder();
    QStringList order;
    QObject::connect(s, &WorkerSignals::progress, [&](const QString& path, int v) {
        EXPECT_EQ(path, "music/rel ative.mp3");
        order << QString::number(v);
    });
    QSignalSpy finished(s, &WorkerSignals::finished);
    QSignalSpy failed(s, &WorkerSignals::failed);
    run_and_settle(job, s, finished);
    EXPECT_EQ(order.join(","), "5,20,45,75,95,100");
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(finished[0][0].toString(), "music/rel ative.mp3");
    const auto result = finished[0][1].value<TrackResultPtr>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bpm, 128.0);
}

// Jobs of one run that share their caller's holder: each report names its own job's path, a
// failure included, and the holder outlives every job.
TEST(Workers, JobsSharingAHolderNameTheirPathsAndLeaveItAlive) {
    app();
    WorkerSignals shared;
    QSignalSpy finished(&shared, &WorkerSignals::finished);
    QSignalSpy failed(&shared, &WorkerSignals::failed);
    const AnalyzeFn analyze = [](const std::filesystem::path& p, const std::function<void(int)>& progress) {
        progress(50);
        if (p.filename() == "bad.mp3") throw core::Error("hỏng");
        return core::TrackResult(p);
    };
    // One thread: the spies record on the emitting thread and are not made for several at once.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    for (const char* name : {"/a.mp3", "/bad.mp3", "/b.mp3"}) {
        auto* job = new AnalysisWorker(name, analyze, &shared);
        EXPECT_EQ(job->holder(), &shared);
        pool.start(job);
    }
    ASSERT_TRUE(pool.waitForDone(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app().processEvents();
    QStringList done;
    for (const QList<QVariant>& report : finished) {
        const auto result = report[1].value<TrackResultPtr>();
        ASSERT_TRUE(result);
        EXPECT_EQ(QString::fromStdString(result->path.string()), report[0].toString());
        done << report[0].toString();
    }
    done.sort();
    EXPECT_EQ(done, QStringList({"/a.mp3", "/b.mp3"}));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "/bad.mp3");
    EXPECT_EQ(failed[0][1].toString(), QString::fromUtf8("hỏng"));
    // Still usable: a later job reports through it too.
    auto* late = new AnalysisWorker("/c.mp3", analyze, &shared);
    pool.start(late);
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(finished.count(), 3);
}

// Quality jobs that share their caller's holder: each report names its own job's file, a failure
// among them; the holder outlives every job; and a job whose caller withdrew it before it began
// reads nothing and reports nothing.
TEST(Workers, QualityJobsSharingAHolderNameTheirPathsAndAWithdrawnOneSaysNothing) {
    app();
    auto* shared = new WorkerSignals;
    const QPointer<WorkerSignals> alive(shared);
    QSignalSpy finished(shared, &WorkerSignals::finished);
    QSignalSpy failed(shared, &WorkerSignals::failed);
    std::atomic<int> reads{0};
    const QualityFn read = [&reads](const std::filesystem::path& p) {
        ++reads;
        if (p.filename() == "bad.flac") throw core::Error("hỏng");
        return core::AudioQuality(core::AudioQualityInit{.codec = p.stem().string()});
    };
    // One thread: the spies record on the emitting thread and are not made for several at once.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    const struct {
        const char* path;
        bool claimed;
    } jobs[] = {{"/a.flac", true}, {"/withdrawn.flac", false}, {"/bad.flac", true}, {"/b.flac", true}};
    for (const auto& job : jobs) {
        auto* worker = new QualityWorker(job.path, read, shared, [claimed = job.claimed] { return claimed; });
        EXPECT_EQ(worker->holder(), shared);
        pool.start(worker);
    }
    ASSERT_TRUE(pool.waitForDone(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app().processEvents();
    ASSERT_FALSE(alive.isNull()) << "a shared holder belongs to its caller";
    EXPECT_EQ(reads.load(), 3);
    QStringList done;
    for (const QList<QVariant>& report : finished) {
        const auto quality = report[1].value<AudioQualityPtr>();
        ASSERT_TRUE(quality);
        EXPECT_EQ("/" + QString::fromStdString(quality->codec) + ".flac", report[0].toString());
        done << report[0].toString();
    }
    done.sort();
    EXPECT_EQ(done, QStringList({"/a.flac", "/b.flac"}));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "/bad.flac");
    EXPECT_EQ(failed[0][1].toString(), QString::fromUtf8("hỏng"));
    delete shared;
}

TEST(Workers, FailureDetails) {
    app();
    const struct {
        std::function<void()> thrower;
        const char* expected;  // exact text, or the last line for a type report
        bool report;
    } cases[] = {
        {[] { throw core::ValueError("  File qua ngan de phan tich (can it nhat 1 giay).\n"); },
         "File qua ngan de phan tich (can it nhat 1 giay).", false},
        {[] { throw core::Error("dòng 1\ndòng 2"); }, "dòng 1\ndòng 2", false},
        {[] { throw SilentError(); }, "(anonymous namespace)::SilentError", true},
        {[] { throw 42; }, "unknown exception", true},
    };
    for (const auto& c : cases) {
        auto* job = new AnalysisWorker("/x.mp3", [&](const std::filesystem::path&, const std::function<void(int)>& progress) -> core::TrackResult {
            progress(5);
            c.thrower();
            return core::TrackResult("/never");
        });
        QSignalSpy progress(job->holder(), &WorkerSignals::progress);
        QSignalSpy finished(job->holder(), &WorkerSignals::finished);
        QSignalSpy failed(job->holder(), &WorkerSignals::failed);
        run_and_settle(job, job->holder(), failed);
        EXPECT_EQ(progress.count(), 1);
        EXPECT_EQ(finished.count(), 0);
        ASSERT_EQ(failed.count(), 1);
        const QString detail = failed[0][1].toString();
        if (c.report) {
            EXPECT_TRUE(detail.startsWith("Traceback")) << detail.toStdString();
            EXPECT_EQ(detail.split('\n').last(), c.expected);
        } else {
            EXPECT_EQ(detail, QString::fromUtf8(c.expected));
        }
    }
}

TEST(Workers, QualityNeverReportsProgress) {
    app();
    auto* job = new QualityWorker("/a.flac", [](const std::filesystem::path&) {
        return core::AudioQuality(core::AudioQualityInit{.spectral_cutoff_hz = 16000.0});
    });
    QSignalSpy progress(job->holder(), &WorkerSignals::progress);
    QSignalSpy finished(job->holder(), &WorkerSignals::finished);
    run_and_settle(job, job->holder(), finished);
    EXPECT_EQ(progress.count(), 0);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][1].value<AudioQualityPtr>()->quality_status(), "low");
}

TEST(Workers, PromotionNoneIsASuccess) {
    app();
    struct Empty : PromotionSource {
        QVariant fetch() override { return {}; }
    };
    struct Broken : PromotionSource {
        QVariant fetch() override { throw core::Error("boom"); }
    };
    auto* job = new PromotionWorker(std::make_shared<Empty>());
    QSignalSpy finished(job->holder(), &PromotionSignals::finished);
    QSignalSpy failed(job->holder(), &PromotionSignals::failed);
    run_and_settle(job, job->holder(), finished);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished[0][0].isValid());
    EXPECT_EQ(failed.count(), 0);

    auto* broken = new PromotionWorker(std::make_shared<Broken>());
    QSignalSpy failed2(broken->holder(), &PromotionSignals::failed);
    run_and_settle(broken, broken->holder(), failed2);
    EXPECT_EQ(failed2[0][0].toString(), "boom");
}

TEST(Workers, PromotionFromTheService) {
    app();
    // A client with a scripted answer stands in for the web service.
    struct Answering : online::ApiClient {
        Answering() : online::ApiClient("https://scripted.invalid") {}
        core::Json get(std::string_view, const online::Query&) const override {
            return core::parse_json(R"({"active": true, "title": "Ưu đãi", "message": "Giảm giá",
                                        "button_text": "Xem", "url": "https://www.korvane.example/x"})");
        }
    };
    const online::PromotionRules rules{{"korvane.example", "www.korvane.example"}, ""};
    auto source = std::make_shared<ServicePromotionSource>(
        std::make_shared<online::PromotionService>(std::make_shared<Answering>(), rules));
    auto* job = new PromotionWorker(source);
    QSignalSpy finished(job->holder(), &PromotionSignals::finished);
    run_and_settle(job, job->holder(), finished);
    ASSERT_EQ(finished.count(), 1);
    ASSERT_TRUE(finished[0][0].canConvert<online::Promotion>());
    const auto promotion = finished[0][0].value<online::Promotion>();
    EXPECT_EQ(promotion.title, "Ưu đãi");
    EXPECT_EQ(promotion.url, "https://www.korvane.example/x");
}

TEST(Workers, DefaultPromotionSourceOfABuildWithoutService) {
    app();
    if (online::online_enabled()) {
        // A build with a service asks it through the promotion service of its own.
        EXPECT_NE(dynamic_cast<ServicePromotionSource*>(default_promotion_source().get()), nullptr);
        return;
    }
    // Without a service nothing is asked and there is never a promotion.
    auto* job = new PromotionWorker();
    QSignalSpy finished(job->holder(), &PromotionSignals::finished);
    run_and_settle(job, job->holder(), finished);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished[0][0].isValid());
}

TEST(Workers, RealEngineMissingFile) {
    app();
    auto* job = new AnalysisWorker("/nonexistent/korvane-missing.mp3");
    QSignalSpy progress(job->holder(), &WorkerSignals::progress);
    QSignalSpy failed(job->holder(), &WorkerSignals::failed);
    run_and_settle(job, job->holder(), failed);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(failed[0][1].toString(), "Khong tim thay file: /nonexistent/korvane-missing.mp3");
}

TEST(Workers, ThreadCountDefaults) {
    ::setenv("OMP_NUM_THREADS", "", 1);
    ::unsetenv("MKL_NUM_THREADS");
    apply_thread_count_defaults();
    EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "");
    EXPECT_STREQ(std::getenv("MKL_NUM_THREADS"), "1");
    EXPECT_NE(std::getenv("OPENBLAS_NUM_THREADS"), nullptr);
}
