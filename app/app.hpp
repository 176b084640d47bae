#pragma once
// The main program's start-up: application object, self-test, single-instance guard, start-up
// gate, main window, shortcut migration and the event loop.
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/sologuard.hpp"
#include "gate/security_context.hpp"
#include "look/application.hpp"

namespace korvane::app {

inline constexpr int SMOKE_TEST_FAILED_EXIT = 19;

// The pieces start-up calls, replaceable in tests. Empty members take the defaults.
struct StartupSeams {
    // The self-test; returns the success line or throws with the failure message.
    std::function<std::string()> smoke_test;
    std::function<std::unique_ptr<SingleInstanceGuard>()> make_guard;
    // The start-up gate; the default runs BootstrapGuard. No context ends the start (exit 0)
    // before any window exists.
    std::function<gate::SecurityContextPtr()> run_gate;
    // The main window for the gate's context; the default is the application's MainWindow. A null
    // window ends the start.
    std::function<std::unique_ptr<QWidget>(const gate::SecurityContextPtr&)> make_window;
    std::function<bool(const std::filesystem::path&)> migrate_shortcuts;
    // Runs the event loop; QApplication::exec by default.
    std::function<int()> exec;
};

// Name, organisation, window icon, font, style sheet and the standard buttons' texts of the
// application object: look/, where the picture programs take them from too.
using look::configure_application;

// Whether DRELLIX_SMOKE_TEST asks for the self-test (exactly "1").
bool smoke_test_requested();

// Brings a window to the front: restored when minimised, shown, raised and activated.
void activate_existing_window(QWidget* window);

// Everything after the application object exists; returns the exit status.
int run_startup(const StartupSeams& seams = {});

// Creates the application object and runs start-up. Exceptions are not caught here.
int run_application(int& argc, char** argv, const StartupSeams& seams = {});

}  // namespace korvane::app
