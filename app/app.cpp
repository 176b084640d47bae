/*
 * Carries a launch from a bare process to the event loop and back to an exit status.
 * run_application settles the packaged-run mark and the Qt platform, builds the application object
 * and hands over to run_startup. That either runs the self-test and quits, or obtains the
 * single-instance guard, the gate's security context and the main window in this order, each a
 * condition for the next. A refused guard, an empty context or a null window ends the start with
 * status 0 before the event loop.
 */
#include "app/app.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "app/install.hpp"
#include "app/migrator.hpp"
#include "app/selftest.hpp"
#include "gate/gatehouse.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::app {

bool smoke_test_requested() { return qEnvironmentVariable("DRELLIX_SMOKE_TEST") == QLatin1String("1"); }

void activate_existing_window(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// The self-test branch comes before the guard, so it neither knocks on a running instance nor is
// stopped by one.
int run_startup(const StartupSeams& seams) {
    auto exec = seams.exec ? seams.exec : [] { return QApplication::exec(); };

    if (smoke_test_requested()) {
        try {
            const std::string line = seams.smoke_test ? seams.smoke_test() : run_smoke_test();
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "KORVANE bundle smoke test failed: %s\n", e.what());
            return SMOKE_TEST_FAILED_EXIT;
        } catch (...) {
            std::fprintf(stderr, "KORVANE bundle smoke test failed: unknown error\n");
            return SMOKE_TEST_FAILED_EXIT;
        }
        // quit() has no effect before exec() runs, so a zero timer delivers it on the loop's first
        // turn.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return exec();
    }

    std::unique_ptr<SingleInstanceGuard> guard =
        seams.make_guard ? seams.make_guard() : std::make_unique<SingleInstanceGuard>();
    if (!guard->acquire()) return 0;
    // On a normal quit this release comes first; the one after exec() then finds no lock held and
    // only probes for a stale endpoint.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, guard.get(), &SingleInstanceGuard::release);

    // The gate may show modal dialogs; a failure it does not turn into a decision is not caught here.
    const gate::SecurityContextPtr security_context =
        seams.run_gate ? seams.run_gate() : gate::BootstrapGuard().run();
    if (!security_context) {
        guard->release();
        return 0;
    }

    // A failure of the window's construction is not caught here.
    std::unique_ptr<QWidget> window = seams.make_window
                                          ? seams.make_window(security_context)
                                          : std::make_unique<mainwindow::MainWindow>(std::filesystem::path{}, security_context);
    if (!window) {
        guard->release();
        return 0;
    }
    QWidget* shown = window.get();
    QObject::connect(guard.get(), &SingleInstanceGuard::activation_requested, shown,
                     [shown] { activate_existing_window(shown); });
    // A knock that arrived while the gate's dialogs were open found no receiver for the signal,
    // but the guard kept a flag. The timer fires inside exec(), after the window is first shown.
    if (guard->take_pending_activation()) QTimer::singleShot(0, shown, [shown] { activate_existing_window(shown); });

    const std::filesystem::path install_dir =
        std::filesystem::path(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString()).parent_path();
    if (seams.migrate_shortcuts) seams.migrate_shortcuts(install_dir);
    else migrate_windows_shortcuts(install_dir);

    window->show();
    const int status = exec();
    guard->release();
    return status;
}

int run_application(int& argc, char** argv, const StartupSeams& seams) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) mark_packaged_run_if_installed(self);
    // The self-test draws nothing: it runs without a display, on the platform that needs none,
    // unless the caller chose a platform.
    if (smoke_test_requested() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // The constructor chooses the platform plugin, so QT_QPA_PLATFORM must be set before it.
    QApplication application(argc, argv);
    configure_application();
    return run_startup(seams);
}

}  // namespace korvane::app
