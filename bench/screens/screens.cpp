// Renders the real main window in a few states into PNG files, for a person to look at.
//
//   korvane_screens OUTPUT_FOLDER
//
// Everything the window reads or writes (settings, history, music files, the runtime folder) lives
// in a temporary home made here; the real home is never touched. Run it under a display server
// (run.sh uses xvfb-run); the offscreen platform works too, with its own font rendering.
#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "event_loop.hpp"
#include "core/models.hpp"
#include "jobs/worker.hpp"
#include "look/application.hpp"
#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/shell/links.hpp"
#include "ui/mainwindow/shell/prompts.hpp"
#include "ui/mainwindow/window_access.hpp"
#include "ui/widgets/widgets.hpp"

namespace {

using korvane::mainwindow::MainWindow;
using korvane::mainwindow::WindowAccess;
using korvane::mainwindow::internals;
namespace core = korvane::core;
namespace fs = std::filesystem;

using korvane::test_support::wait_until;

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

// What the screen shows over the window's area and that of `popup` (a menu over the window).
bool save_screen_png(QWidget& window, const QWidget& popup, const QString& folder, const QString& name) {
    settle();
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    const QRect area = window.frameGeometry().united(popup.frameGeometry()) & window.screen()->geometry();
    const QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull() || !shot.save(file, "PNG")) {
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

// `copies` passes over the crate: the second names its files "… (Bản 2)", and so on.
// `unanalyzed` lists the tracks (by their place in the whole list) that wait for an analysis.
fs::path write_fixture_history(const fs::path& home, const std::string& history_name = "history.json",
                               int copies = 1, const std::vector<int>& unanalyzed = {}) {
    const fs::path music = home / "Music" / "Crate";
    fs::create_directories(music);
    std::vector<core::TrackResult> tracks;
    double added = 1765000000.0;
    for (int copy = 0; copy < copies; ++copy)
    for (const Fixture& f : FIXTURES) {
        std::string name = f.name;
        if (copy > 0) name.insert(name.rfind('.'), " (Bản " + std::to_string(copy + 1) + ")");
        const fs::path file = music / fs::u8path(name);
        // Made once: writing a file again would change it under the measurement kept in an
        // earlier history.
        if (!fs::exists(file)) QFile(QString::fromStdString(file.string())).open(QIODevice::WriteOnly);
        core::TrackResult track(file);
        track.bpm = f.bpm;
        track.musical_key = f.key;
        track.camelot = f.camelot;
        track.energy = f.energy;
        track.confidence = f.confidence;
        track.duration = f.duration;
        track.status = core::TrackStatus::Analyzed;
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
        if (std::find(unanalyzed.begin(), unanalyzed.end(), static_cast<int>(tracks.size())) != unanalyzed.end()) {
            track.bpm.reset();
            track.musical_key.clear();
            track.camelot.clear();
            track.energy.reset();
            track.confidence.reset();
            track.status = core::TrackResult(file).status;
        }
        tracks.push_back(std::move(track));
    }
    const fs::path history = home / history_name;
    korvane::store::save_history(history, tracks);
    return history;
}

// `seconds` of silence, 8 kHz mono 16-bit, as a WAV file.
void write_silent_wav(const fs::path& file, int seconds) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) return;
    const std::vector<short> silence(static_cast<std::size_t>(seconds) * 8000U, 0);
    sf_write_short(out, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(out);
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
    // The runtime folder too, or Qt and the sound system's client would each leave one in /tmp;
    // no sound server listens there, as on a machine with no sound output.
    const QByteArray runtime = home_path + "/runtime";
    if (!QDir().mkpath(QString::fromLocal8Bit(runtime)) ||
        !QFile::setPermissions(QString::fromLocal8Bit(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "korvane_screens: cannot create %s\n", runtime.constData());
        return 1;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").constData(), 1);

    QApplication application(argc, argv);
    korvane::look::configure_application();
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

    // From here on the build's own links: the default build names none, so no link buttons.
    korvane::mainwindow::set_external_links(korvane::mainwindow::build_external_links());
    // A long list at the default size, scrolled to its very end, with a status too long for its line.
    const fs::path long_history = write_fixture_history(root, "long-history.json", 2);
    {
        MainWindow window(long_history);
        window.show();
        settle();
        window.table->scrollToBottom();
        window.table->selectRow(window.table->rowCount() - 1);
        window.status_label->setText(QStringLiteral(u"Đã ghi tag và đổi tên: ") +
                                     window.table->item(window.table->rowCount() - 1, 1)->text());
        ok = save_png(window, output, QStringLiteral("05-default-size-end-of-40")) && ok;
    }
    // The same list on a 1366 x 768 laptop, during an analysis run: the progress bar is shown.
    {
        const fs::path history = write_fixture_history(root, "run-history.json", 2, {0, 1, 2});
        MainWindow window(history);
        std::atomic<bool> release{false};
        window.queue().analysis_function() = [&release](const fs::path& file, const std::function<void(int)>& progress) {
            progress(45);
            while (!release) QThread::msleep(10);
            core::TrackResult done(file);
            done.bpm = 124.0;
            done.musical_key = "A Minor";
            done.camelot = "8A";
            done.energy = 6;
            done.confidence = 0.8;
            return done;
        };
        window.resize(1366, 768);
        window.show();
        settle();
        window.energy_target_combo->setCurrentIndex(0);  // the entry longer than the sidebar is wide
        window.analyze_pending();
        window.table->scrollToBottom();
        ok = save_png(window, output, QStringLiteral("06-laptop-1366x768-end-of-40-analysing")) && ok;
        release = true;
        wait_until([&] { return window.queue().jobs().empty(); });
    }
    // The smallest window, with the promotion strip: the tightest the column gets.
    {
        MainWindow window(long_history, {}, std::make_shared<FakePromotion>());
        window.resize(1280, 720);
        window.show();
        if (!wait_until([&] { return window.promotion_banner->isVisible(); })) {
            std::fprintf(stderr, "korvane_screens: the promotion banner did not appear\n");
            ok = false;
        }
        settle();
        window.table->scrollToBottom();
        ok = save_png(window, output, QStringLiteral("07-minimum-1280x720-banner-end-of-40")) && ok;
    }
    // The track menu with its red delete entry, first resting, then pointed at.
    {
        MainWindow window(long_history);
        window.show();
        settle();
        window.table->selectRow(0);
        std::unique_ptr<QMenu> menu(internals(window)._build_track_context_menu());
        const QRect cell = window.table->visualItemRect(window.table->item(0, 1));
        menu->popup(window.table->viewport()->mapToGlobal(cell.center()));
        ok = save_screen_png(window, *menu, output, QStringLiteral("08-track-menu")) && ok;
        QAction* danger = menu->findChild<QAction*>(QStringLiteral("dangerAction"));
        if (danger) menu->setActiveAction(danger);
        ok = save_screen_png(window, *menu, output, QStringLiteral("09-track-menu-delete-pointed")) && ok;
        menu->hide();
    }
    // A track whose analysis failed, left unselected so that its row shows its own colours.
    {
        const fs::path history = write_fixture_history(root, "failed-history.json", 1, {1});
        MainWindow window(history);
        window.queue().analysis_function() = [](const fs::path&, const std::function<void(int)>&) -> core::TrackResult {
            throw core::Error("Không đọc được dữ liệu âm thanh của file.");
        };
        window.show();
        settle();
        window.analyze_pending();
        wait_until([&] { return window.queue().jobs().empty(); });
        for (const auto& [key, track] : window.tracks().records())
            if (!track->error.empty())
                if (const auto row = WindowAccess::rows(window.tracks()).find(key); row != WindowAccess::rows(window.tracks()).end())
                    window.table->scrollToItem(window.table->item(row->second, 1), QAbstractItemView::PositionAtCenter);
        ok = save_png(window, output, QStringLiteral("10-failed-row")) && ok;
    }
    // Playing a track on a machine with no sound output (a real, playable file of silence).
    {
        const fs::path playable = root / "Music" / "Crate" / "Im lặng 4 giây.wav";
        write_silent_wav(playable, 4);
        std::vector<core::TrackResult> one{core::TrackResult(playable)};
        one.front().duration = 4.0;
        korvane::store::save_history(root / "playable-history.json", one);
        MainWindow window(root / "playable-history.json");
        window.show();
        settle();
        window.table->selectRow(0);
        const QString before = window.status_label->text();
        window.toggle_playback();
        wait_until([&] { return window.status_label->text() != before; }, 3000);
        ok = save_png(window, output, QStringLiteral("11-player-without-output-device")) && ok;
    }
    // Message boxes as the prompt interface shows them, with their standard buttons.
    {
        MainWindow window(long_history);
        window.show();
        settle();
        struct Box {
            const char* name;
            QMessageBox::Icon icon;
            QString title;
            QString text;
            QMessageBox::StandardButtons buttons;
            QMessageBox::StandardButton fallback;
        };
        const Box boxes[] = {
            {"12-box-close-question", QMessageBox::Question, QStringLiteral(u"Còn thay đổi chưa lưu"),
             korvane::mainwindow::close_question_text(
                 {QStringLiteral(u"Tiësto - The Business.mp3"), QStringLiteral(u"Boris Brejcha - Gravity.mp3")},
                 window.energy_target_combo->currentText()),
             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes},
            {"13-box-poor-match-warning", QMessageBox::Warning, QStringLiteral(u"File có vẻ không khớp"),
             QStringLiteral(u"Tên hoặc thời lượng không giống file cũ (confidence 41%).\n"
                            u"Bạn vẫn muốn thay đường dẫn thủ công không?"),
             QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
            {"14-box-information", QMessageBox::Information, QStringLiteral(u"Tìm lại file"),
             QStringLiteral(u"Hãy chọn đúng một track đang mất file."), QMessageBox::Ok, QMessageBox::Ok},
        };
        for (const Box& b : boxes) {
            const std::unique_ptr<QMessageBox> box =
                korvane::mainwindow::make_message_box(&window, b.icon, b.title, b.text, b.buttons, b.fallback);
            box->show();
            ok = save_png(*box, output, QString::fromLatin1(b.name)) && ok;
            box->hide();
        }
    }
    return ok ? 0 : 1;
}
