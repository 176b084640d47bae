#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLocalServer>
#include <QSignalSpy>
#include <QUuid>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/install.hpp"
#include "app/migrator.hpp"
#include "app/selftest.hpp"
#include "app/sologuard.hpp"
#include "core/error.hpp"
#include "event_loop.hpp"
#include "gate/gatehouse.hpp"
#include "look/theme.hpp"
#include "platform/process.hpp"
#include "platform/run_mode.hpp"
#include "temp_dir.hpp"

using namespace korvane;
using namespace korvane::app;
namespace fs = std::filesystem;

namespace {

QApplication& qt() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own global registries (input devices among them, once a shown
    // window has seen events) may already be gone, and the application object's teardown would
    // touch them.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

QString unique_endpoint() { return guard_endpoint("korvane-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces)); }


}  // namespace

TEST(Guard, SecondInstanceNotifiesTheFirst) {
    qt();
    const QString name = unique_endpoint();
    SingleInstanceGuard first(name);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.is_listening());
    QSignalSpy activations(&first, &SingleInstanceGuard::activation_requested);
    SingleInstanceGuard second(name);
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.is_listening());
    EXPECT_TRUE(test_support::wait_until([&] { return activations.count() >= 1; }));
    test_support::settle();
    EXPECT_EQ(activations.count(), 1);
    EXPECT_TRUE(first.take_pending_activation());
    EXPECT_FALSE(first.take_pending_activation());
    // Several requests before the flag is taken: one replayed activation.
    SingleInstanceGuard third(name), fourth(name);
    EXPECT_FALSE(third.acquire());
    EXPECT_FALSE(fourth.acquire());
    EXPECT_TRUE(test_support::wait_until([&] { return activations.count() >= 3; }));
    test_support::settle();
    EXPECT_EQ(activations.count(), 3);
    EXPECT_TRUE(first.take_pending_activation());
    EXPECT_FALSE(first.take_pending_activation());
    // A non-owner's release leaves the live endpoint alone.
    second.release();
    SingleInstanceGuard fifth(name);
    EXPECT_FALSE(fifth.acquire());
    first.release();
    SingleInstanceGuard after(name);
    EXPECT_TRUE(after.acquire());
    after.release();
}

TEST(Guard, StaleEndpointOfACrashedInstance) {
    qt();
    const QString name = unique_endpoint();
    // A socket file nobody listens on, as a crashed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = name.toLocal8Bit();
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path.toStdString()));
    SingleInstanceGuard guard(name);
    EXPECT_TRUE(guard.acquire());
    EXPECT_TRUE(guard.is_listening());
    guard.release();
    EXPECT_FALSE(fs::exists(path.toStdString()));
}

TEST(Guard, EndpointIsPerUser) {
    const QString endpoint = guard_endpoint();
    EXPECT_TRUE(endpoint.endsWith("/KORVANE-v2.5.3-single-instance"));
    EXPECT_TRUE(QDir::isAbsolutePath(endpoint));
}

TEST(Startup, ExitCodesThroughTheSeams) {
    qt();
    int windows_made = 0;
    int gate_runs = 0;
    auto guard_on = [](QString name) { return [name] { return std::make_unique<SingleInstanceGuard>(name); }; };
    const QString name = unique_endpoint();

    ::setenv("DRELLIX_SMOKE_TEST", "1", 1);
    StartupSeams failing;
    failing.smoke_test = []() -> std::string { throw core::Error("Bundled BPM/KEY check failed: 118.0 BPM / 8A."); };
    failing.make_guard = [&]() -> std::unique_ptr<SingleInstanceGuard> { ADD_FAILURE() << "no guard in self-test mode"; return nullptr; };
    EXPECT_EQ(run_startup(failing), 19);
    StartupSeams passing;
    passing.smoke_test = [] { return std::string("KORVANE bundle smoke test passed\n"); };
    passing.exec = [] { return 0; };
    EXPECT_EQ(run_startup(passing), 0);

    for (const char* not_one : {"true", "yes", "01", " 1", ""}) {
        ::setenv("DRELLIX_SMOKE_TEST", not_one, 1);
        EXPECT_FALSE(smoke_test_requested()) << not_one;
    }
    ::unsetenv("DRELLIX_SMOKE_TEST");

    // The gate declines: no window, the endpoint is free again.
    StartupSeams declined;
    declined.make_guard = guard_on(name);
    declined.run_gate = [&] { ++gate_runs; return gate::SecurityContextPtr{}; };
    declined.make_window = [&](const gate::SecurityContextPtr&) { ++windows_made; return std::make_unique<QWidget>(); };
    EXPECT_EQ(run_startup(declined), 0);
    EXPECT_EQ(gate_runs, 1);
    EXPECT_EQ(windows_made, 0);

    // A normal run: the window is shown and the loop's result is the status.
    StartupSeams normal;
    normal.make_guard = guard_on(name);
    const gate::SecurityContextPtr context = std::make_shared<gate::SecurityContext>(nullptr, gate::unchecked_decision());
    normal.run_gate = [&] { return context; };
    QWidget* made = nullptr;
    gate::SecurityContextPtr handed;
    normal.make_window = [&](const gate::SecurityContextPtr& c) { handed = c; auto w = std::make_unique<QWidget>(); made = w.get(); return w; };
    bool migrated = false;
    normal.migrate_shortcuts = [&](const fs::path& dir) { migrated = !dir.empty(); return false; };
    normal.exec = [&] {
        EXPECT_TRUE(made && made->isVisible());
        return 7;
    };
    EXPECT_EQ(run_startup(normal), 7);
    EXPECT_TRUE(migrated);
    EXPECT_EQ(handed, context);  // the gate's context reaches the window unchanged

    // A second start knocks while the first is still in its gate (no window, nothing connected
    // to the signal yet): once the loop turns, the new window is brought up all the same. The
    // loop stand-in minimises the window first, so only the replayed activation can restore it.
    for (const bool knock : {true, false}) {
        SCOPED_TRACE(knock ? "knock during the gate" : "no knock");
        StartupSeams replay;
        SingleInstanceGuard* first = nullptr;
        replay.make_guard = [&] {
            auto guard = std::make_unique<SingleInstanceGuard>(name);
            first = guard.get();
            return guard;
        };
        replay.run_gate = [&] {
            if (knock) {
                QSignalSpy knocks(first, &SingleInstanceGuard::activation_requested);
                SingleInstanceGuard later(name);
                EXPECT_FALSE(later.acquire());
                // The first instance takes the connection; nobody listens for it yet.
                EXPECT_TRUE(test_support::wait_until([&] { return knocks.count() == 1; }));
            }
            return context;
        };
        QWidget* window = nullptr;
        replay.make_window = [&](const gate::SecurityContextPtr&) { auto w = std::make_unique<QWidget>(); window = w.get(); return w; };
        replay.migrate_shortcuts = [](const fs::path&) { return false; };
        bool restored = false;
        replay.exec = [&] {
            window->showMinimized();
            EXPECT_TRUE(window->isMinimized());
            test_support::settle();  // the loop's first turns
            restored = !window->isMinimized();
            return 0;
        };
        EXPECT_EQ(run_startup(replay), 0);
        EXPECT_EQ(restored, knock);
    }

    // Another instance owns the endpoint: status 0 and nothing else runs.
    SingleInstanceGuard owner(name);
    ASSERT_TRUE(owner.acquire());
    StartupSeams second;
    second.make_guard = guard_on(name);
    second.run_gate = [&] { ++gate_runs; return context; };
    EXPECT_EQ(run_startup(second), 0);
    EXPECT_EQ(gate_runs, 1);
    owner.release();
}

TEST(Startup, ApplicationTakesNamesIconFontStyleSheetAndButtonTexts) {
    qt();
    configure_application();
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("KORVANE"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Ostrel Lab"));
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
    EXPECT_EQ(QApplication::font().families().value(0), QStringLiteral("Segoe UI"));
    EXPECT_EQ(QApplication::font().pointSize(), 10);
    EXPECT_EQ(qApp->styleSheet(), look::APP_STYLE);
    // The standard buttons of every dialog, the start-up gate's first included.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral(u"Đồng ý"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral(u"Hủy"));
    qApp->setStyleSheet(QString());
}

// A program outside this build tree is installed, with its assets in ../share/korvane beside its
// folder; this build's own programs are development runs.
TEST(Install, AssetRootOnlyForAnInstalledLayout) {
    const test_support::TempDir folder("korvane-install");
    const fs::path& root = folder.path();
    const auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    touch(root / "usr" / "bin" / "KORVANE");
    fs::create_directories(root / "usr" / "share" / "korvane");
    touch(root / "opt" / "korvane" / "KORVANE");
    fs::create_directories(root / "opt" / "korvane" / "assets");
    fs::create_directories(root / "links");
    fs::create_symlink(root / "usr" / "bin" / "KORVANE", root / "links" / "korvane");
    const fs::path build_link = fs::path(KORVANE_BINARY_DIR) / ("install-test-link-" + std::to_string(::getpid()));
    fs::create_symlink(root / "usr" / "bin" / "KORVANE", build_link);
    const fs::path installed = fs::canonical(root / "usr" / "share" / "korvane");
    const struct {
        fs::path program;
        std::optional<fs::path> assets;
    } cases[] = {
        {root / "usr" / "bin" / "KORVANE", installed},
        {root / "links" / "korvane", installed},  // a link to it
        {build_link, installed},                  // a link inside the build tree to an installed program
        {root / "opt" / "korvane" / "KORVANE", fs::canonical(root / "opt" / "korvane")},  // the self-contained layout
        {KORVANE_PROGRAM, std::nullopt},          // this very build
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(installed_asset_root(c.program), c.assets) << c.program;
    EXPECT_EQ(installed_asset_root(), std::nullopt);  // the test program runs from the build tree
    fs::remove(build_link);

    mark_packaged_run_if_installed(root / "usr" / "bin" / "KORVANE");
    EXPECT_TRUE(platform::packaged_run());
}

// The tests' own build of the program stays a development run where KORVANE would count as
// installed. Checked in a fresh process, as the packaged-run flag is never cleared.
TEST(Install, DevelopmentProgramIsNotMarkedPackagedOutsideTheBuildTree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const test_support::TempDir folder("korvane-install");
    const fs::path program = folder.path() / "usr" / "bin" / "KORVANE";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "x";
    fs::create_directories(folder.path() / "usr" / "share" / "korvane");
    ASSERT_TRUE(installed_asset_root(program));
    EXPECT_EXIT(
        {
            platform::mark_development_program();
            mark_packaged_run_if_installed(program);
            const int status = platform::packaged_run() ? 1 : 0;
            fs::remove_all(folder.path());  // exit() passes the folder's destructor by
            std::exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Migration, CommandAndLogLine) {
    const auto argv = shortcut_migration_command("/tmp/s.ps1", "/opt/My $App; \"x\"", "/opt/My $App; \"x\"/KORVANE.exe");
    const std::vector<std::string> expected = {"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                               "Bypass", "-File", "/tmp/s.ps1", "-InstallDir", "/opt/My $App; \"x\"",
                                               "-Executable", "/opt/My $App; \"x\"/KORVANE.exe"};
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(std::string(SHORTCUT_SCRIPT).find("/opt/"), std::string::npos);
    for (auto name : LEGACY_SHORTCUT_NAMES) EXPECT_NE(SHORTCUT_SCRIPT.find(name), std::string::npos);
    const std::string long_error(5000, 'e');
    const std::string line = shortcut_failure_log_line(3, long_error + "END");
    EXPECT_EQ(line.rfind("shortcut migration failed (3): ", 0), 0u);
    EXPECT_EQ(line.size(), std::string("shortcut migration failed (3): ").size() + 1000 + 1);
    EXPECT_EQ(line.substr(line.size() - 4), "END\n");
}

TEST(Migration, FalseOnLinuxAndWithoutTheExecutable) {
    const test_support::TempDir folder("korvane-migrate");
    const fs::path& dir = folder.path();
    const fs::path log = dir / "log" / "m.log";
    EXPECT_FALSE(migrate_windows_shortcuts(dir, log));
    { std::ofstream(dir / "KORVANE.exe") << "x"; }
    EXPECT_FALSE(migrate_windows_shortcuts(dir, log));  // not Windows
    EXPECT_FALSE(fs::exists(log));
}

TEST(SelfTest, SignalAndChecks) {
    // The signal computed again, independently, by Python from the track's description: three
    // tones, a 1,500 Hz click restarting at phase 0 on every beat (11,025 samples), the mix clipped
    // to -1..1 and truncated to 16 bits. It reports every sample, and which of them were clipped.
    const char* script = R"PY(
import math, sys
sr, out, clipped = 22050, [], []
for n in range(264600):
    t = n / sr
    v = 0.38 * math.sin(2 * math.pi * 220.0 * t) + 0.16 * math.sin(2 * math.pi * 261.6256 * t) + 0.14 * math.sin(2 * math.pi * 329.6276 * t)
    k = n - (n // 11025) * 11025
    if k <= 550:
        v += 0.55 * math.exp(-k * 8.0 / 550) * math.sin(2 * math.pi * 1500.0 * k / sr)
    if abs(v) > 1.0:
        clipped.append(n)
        v = math.copysign(1.0, v)
    out.append(int(v * 32767))
sys.stdout.write(" ".join(map(str, out)) + "\n" + " ".join(map(str, clipped)) + "\n")
)PY";
    const auto py = platform::run_process({"/usr/bin/python3", "-c", script}, {.timeout_seconds = 120});
    ASSERT_TRUE(py.ok()) << "python3 is needed for this check: " << py.start_error << py.stderr_data;
    std::istringstream lines(py.stdout_data);
    std::string all, clip_line;
    std::getline(lines, all);
    std::getline(lines, clip_line);
    std::vector<int> expected, clipped;
    {
        std::istringstream in(all);
        for (int v; in >> v;) expected.push_back(v);
        std::istringstream c(clip_line);
        for (int v; c >> v;) clipped.push_back(v);
    }
    const auto samples = smoke_samples();
    ASSERT_EQ(samples.size(), 264600u);
    ASSERT_EQ(expected.size(), samples.size());
    // Both sides evaluate the same real arithmetic through the same libm, so they agree exactly.
    size_t off = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        if (samples[n] != expected[n] && off++ < 5) ADD_FAILURE() << "sample " << n << ": " << samples[n] << " vs " << expected[n];
    }
    EXPECT_EQ(off, 0u);
    ASSERT_FALSE(clipped.empty());  // the loudest click peaks do clip
    for (int n : clipped) EXPECT_EQ(std::abs(samples[static_cast<size_t>(n)]), 32767) << n;

    const struct { std::optional<double> bpm; const char* camelot; std::optional<int> energy; const char* error; } cases[] = {
        {119.0, "8A", 1, nullptr},
        {121.0, "8A", 10, nullptr},
        {118.9, "8A", 5, "Bundled BPM/KEY check failed: 118.9 BPM / 8A."},
        {121.1, "8A", 5, "Bundled BPM/KEY check failed: 121.1 BPM / 8A."},
        {std::nullopt, "8A", 5, "Bundled BPM/KEY check failed: None BPM / 8A."},
        {120.0, "8a", 5, "Bundled BPM/KEY check failed: 120.0 BPM / 8a."},
        {120.0, "08A", 5, "Bundled BPM/KEY check failed: 120.0 BPM / 08A."},
        {120.0, "8B", 5, "Bundled BPM/KEY check failed: 120.0 BPM / 8B."},
        {120.0, "8A", 0, "Bundled Korva Energy check failed: 0."},
        {120.0, "8A", 11, "Bundled Korva Energy check failed: 11."},
        {120.0, "8A", std::nullopt, "Bundled Korva Energy check failed: None."},
    };
    for (const auto& c : cases) {
        core::TrackResult r("/smoke.wav");
        r.bpm = c.bpm;
        r.camelot = c.camelot;
        r.energy = c.energy;
        if (!c.error) {
            EXPECT_NO_THROW(check_smoke_result(r));
            continue;
        }
        try {
            check_smoke_result(r);
            ADD_FAILURE() << c.error;
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(SelfTest, TemporaryFolderIsGoneAfterAFailure) {
    fs::path seen;
    EXPECT_THROW(run_smoke_test([&](const fs::path& wav) {
                     seen = wav;
                     EXPECT_TRUE(fs::exists(wav));
                     EXPECT_EQ(wav.parent_path().filename().string().rfind("drellix-smoke-", 0), 0u);
                     core::TrackResult r(wav);
                     r.bpm = 100.0;
                     return r;
                 }),
                 core::Error);
    EXPECT_FALSE(fs::exists(seen.parent_path()));
}

// The real program and the real engine: a broken engine fails here. The self-test draws
// nothing, so it also runs where there is no display at all.
TEST(SelfTest, ProgramPassesItsSelfTest) {
    const std::vector<const char*> display_variables = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> kept;
    for (const char* name : display_variables)
        kept.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    ::setenv("DRELLIX_SMOKE_TEST", "1", 1);
    for (const bool with_display : {true, false}) {
        SCOPED_TRACE(with_display ? "offscreen platform" : "no display");
        for (const char* name : display_variables) ::unsetenv(name);
        if (with_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto r = platform::run_process({KORVANE_PROGRAM}, {.timeout_seconds = 300});
        EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
        EXPECT_EQ(r.stdout_data.rfind("KORVANE bundle smoke test passed: ", 0), 0u) << r.stdout_data;
        EXPECT_NE(r.stdout_data.find(" / 8A / Korva Energy "), std::string::npos) << r.stdout_data;
    }
    ::unsetenv("DRELLIX_SMOKE_TEST");
    for (const auto& [name, value] : kept)
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
}

// Without a window seam the start opens the application's main window and shows it.
TEST(Startup, DefaultWindowIsTheMainWindow) {
    const test_support::TempDir folder("korvane-app-window");
    const fs::path& home = folder.path();
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // The window's player reaches the sound system, whose client keeps its files in the runtime
    // folder; without one it would leave a folder of its own in /tmp.
    fs::create_directory(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    qt();
    StartupSeams seams;
    seams.make_guard = [] { return std::make_unique<SingleInstanceGuard>(unique_endpoint()); };
    seams.migrate_shortcuts = [](const fs::path&) { return false; };
    QString shown;
    seams.exec = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->inherits("korvane::mainwindow::MainWindow")) shown = widget->windowTitle();
        return 0;
    };
    EXPECT_EQ(run_startup(seams), 0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("KORVANE v2.5.3"))) << shown.toStdString();
}
