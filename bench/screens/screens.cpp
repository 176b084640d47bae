// Renders the real main window in a few states into PNG files, for a person to look at.
//
//   korvane_screens OUTPUT_FOLDER
//
// Everything the window reads or writes (settings, history, music files) lives in a temporary home
// made here; the real home is never touched. Run it under a display server (run.sh uses xvfb-run);
// the offscreen platform works too, with its own font rendering.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/models.hpp"
#include "jobs/worker.hpp"
#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/links.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace {

using korvane::mainwindow::MainWindow;
namespace core = korvane::core;
namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle(int ms = 300) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool save_png(QWidget& window, const QString& folder, const QString& name) {
    settle();
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(file, "PNG")) {
        std::fprintf(stderr, "korvane_screens: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

struct Fixture {
    const char* name;
    double bpm;
    const char* key;
    const char* camelot;
    int energy;
    double confidence;
    double duration;
    double cutoff_hz;
};

// Twenty tracks as a DJ's crate holds them: long and short names, Vietnamese and German titles,
// every energy band, a few lossy sources.
const std::vector<Fixture> FIXTURES = {
    {"Sơn Tùng M-TP - Chạy Ngay Đi (Onionn Remix).mp3", 128.0, "A Minor", "8A", 8, 0.91, 245.0, 19600.0},
    {"Hoàng Thùy Linh - See Tình (Cukak Remix).mp3", 126.0, "F# Minor", "11A", 7, 0.84, 201.0, 16100.0},
    {"Deep House Session 04.flac", 122.0, "D Minor", "7A", 5, 0.77, 3600.0, 21800.0},
    {"Paul Kalkbrenner - Sky and Sand.flac", 124.0, "G Minor", "6A", 6, 0.88, 238.0, 22050.0},
    {"Fritz Kalkbrenner - Facing the Sun (Extended Mix).wav", 120.0, "C Major", "8B", 4, 0.69, 412.0, 20500.0},
    {"Đen Vâu - Mang Tiền Về Cho Mẹ.m4a", 90.0, "E Minor", "9A", 3, 0.73, 327.0, 15900.0},
    {"Boris Brejcha - Gravity.mp3", 125.0, "A# Minor", "3A", 9, 0.95, 398.0, 19800.0},
    {"Anyma - Eternity (Original Mix).aiff", 123.0, "B Minor", "10A", 7, 0.81, 356.0, 21500.0},
    {"Chillout Café – Mưa Sài Gòn.ogg", 96.0, "D Major", "10B", 2, 0.62, 188.0, 17800.0},
    {"Tiësto - The Business.mp3", 120.0, "G# Minor", "1A", 8, 0.87, 164.0, 19500.0},
    {"Mặt Trời Của Em (Tropical House).opus", 110.0, "F Major", "7B", 4, 0.71, 222.0, 20000.0},
    {"Adam Beyer - Your Mind.wav", 130.0, "C# Minor", "12A", 10, 0.93, 420.0, 22050.0},
    {"Monolink - Return to Oz (ARTBAT Remix).flac", 122.0, "E Major", "12B", 6, 0.8, 470.0, 21900.0},
    {"Vũ Cát Tường - Vì Yêu Cứ Đâm Đầu (House Edit).mp3", 124.0, "C Minor", "5A", 7, 0.79, 214.0, 16000.0},
    {"Straßenfest – Gänseblümchen (Live).mp3", 118.0, "G Major", "9B", 5, 0.66, 301.0, 19000.0},
    {"Peak Time Tool 07.aif", 132.0, "F Minor", "4A", 9, 0.9, 388.0, 21000.0},
    {"Lofi Beat 12.m4a", 85.0, "A Major", "11B", 1, 0.58, 142.0, 15500.0},
    {"Charlotte de Witte - Overdrive.mp3", 135.0, "D# Minor", "2A", 10, 0.94, 365.0, 19700.0},
    {"Bùi Anh Tuấn - Nơi Tình Yêu Bắt Đầu (Deep Mix).flac", 100.0, "B Major", "1B", 3, 0.7, 276.0, 20800.0},
    {"Warm Up Groove.wav", 118.0, "E Minor", "9A", 4, 0.75, 333.0, 21100.0},
};

// The codec name a container of this kind reports.
std::string codec_of(const fs::path& file) {
    const std::string suffix = file.extension().string();
    if (suffix == ".flac") return "flac";
    if (suffix == ".wav") return "pcm_s16le";
    if (suffix == ".aiff" || suffix == ".aif") return "pcm_s16be";
    if (suffix == ".m4a") return "aac";
    if (suffix == ".ogg") return "vorbis";
    if (suffix == ".opus") return "opus";
    return "mp3";
}

fs::path write_fixture_history(const fs::path& home) {
    const fs::path music = home / "Music" / "Crate";
    fs::create_directories(music);
    std::vector<core::TrackResult> tracks;
    double added = 1765000000.0;
    for (const Fixture& f : FIXTURES) {
        const fs::path file = music / fs::u8path(f.name);
        QFile(QString::fromStdString(file.string())).open(QIODevice::WriteOnly);
        core::TrackResult track(file);
        track.bpm = f.bpm;
        track.musical_key = f.key;
        track.camelot = f.camelot;
        track.energy = f.energy;
        track.confidence = f.confidence;
        track.duration = f.duration;
        track.status = "Da phan tich";
        track.added_at = (added += 60.0);
        core::AudioQualityInit quality;
        quality.codec = codec_of(file);
        quality.sample_rate = 44100;
        quality.duration = f.duration;
        quality.state = "valid";
        quality.spectral_cutoff_hz = f.cutoff_hz;
        quality.nyquist_hz = 22050.0;
        quality.cutoff_confidence = 0.9;
        quality.analyzed_frames = 40;
        quality.valid_frames = 40;
        // A measurement of the file as it is, so the restore keeps it instead of scanning again.
        quality.quality_analysis_version = korvane::quality::QUALITY_ANALYSIS_VERSION;
        if (const auto signature = korvane::platform::file_signature(file)) {
            quality.source_size = signature->size;
            quality.source_mtime_ns = signature->mtime_ns;
        }
        track.quality = core::AudioQuality(quality);
        tracks.push_back(std::move(track));
    }
    const fs::path history = home / "history.json";
    korvane::store::save_history(history, tracks);
    return history;
}

class FakePromotion : public korvane::jobs::PromotionSource {
public:
    QVariant fetch() override {
        korvane::mainwindow::Promotion promotion;
        promotion.title = "Giảm 30% gói KORVANE Pro";
        promotion.message =
            "Chỉ trong tuần này: phân tích không giới hạn, ghi tag hàng loạt và cập nhật miễn phí trọn đời.";
        promotion.button_text = "Xem ưu đãi";
        promotion.url = "https://korvane.example/uu-dai";
        return QVariant::fromValue(promotion);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "korvane_screens: no temporary folder\n");
        return 1;
    }
    const QByteArray home_path = home.path().toLocal8Bit();
    ::setenv("HOME", home_path.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_path + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (home_path + "/data").constData(), 1);

    QApplication application(argc, argv);
    korvane::app::configure_application();
    if (!QDir().mkpath(output)) {
        std::fprintf(stderr, "korvane_screens: cannot create %s\n", qPrintable(output));
        return 1;
    }
    korvane::mainwindow::set_external_links({QStringLiteral("https://korvane.example/korvane"),
                                             QStringLiteral("https://zalo.me/g/korvane"),
                                             {{"korvane.example", "www.korvane.example"},
                                              "https://korvane.example/korvane"}});
    const fs::path root = home.path().toStdString();
    bool ok = true;

    {
        MainWindow window(root / "empty-history.json");
        window.show();
        ok = save_png(window, output, QStringLiteral("01-empty")) && ok;
    }
    {
        const fs::path history = write_fixture_history(root);
        MainWindow window(history);
        window.show();
        ok = save_png(window, output, QStringLiteral("02-tracks")) && ok;
        window.table->selectRow(1);
        ok = save_png(window, output, QStringLiteral("03-selection")) && ok;
    }
    {
        MainWindow window(root / "empty-history.json", {}, std::make_shared<FakePromotion>());
        window.show();
        if (!wait_until([&] { return window.promotion_banner->isVisible(); })) {
            std::fprintf(stderr, "korvane_screens: the promotion banner did not appear\n");
            ok = false;
        }
        ok = save_png(window, output, QStringLiteral("04-banner")) && ok;
    }
    return ok ? 0 : 1;
}
