// A build of KORVANEUpdater for the tests only. Besides the program's own behaviour it reads a few
// settings from its environment: shorter waits, and a step of the swap after which it kills itself
// (as a power cut or `kill -9` would) or fails (to drive the rollback). The shipped program has none
// of this.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "update/updater/updater_helper.hpp"

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane::update::updater;
    RunSettings settings;
    if (const auto ms = korvane::core::parse_int(setting("KORVANE_UPDATER_TEST_WAIT_MS")))
        settings.wait_timeout_ms = static_cast<int>(*ms);
    if (const auto n = korvane::core::parse_int(setting("KORVANE_UPDATER_TEST_ATTEMPTS")))
        settings.attempts = static_cast<int>(*n);
    if (const auto ms = korvane::core::parse_int(setting("KORVANE_UPDATER_TEST_DELAY_MS")))
        settings.delay_seconds = static_cast<double>(*ms) / 1000.0;
    if (setting("KORVANE_UPDATER_TEST_NO_EXCHANGE") == "1") settings.use_exchange = false;
    const std::string kill_after = setting("KORVANE_UPDATER_TEST_KILL_AFTER");
    const std::string fail_after = setting("KORVANE_UPDATER_TEST_FAIL_AFTER");
    settings.after_step = [kill_after, fail_after](std::string_view step) {
        if (step == kill_after) ::raise(SIGKILL);
        if (step == fail_after) throw FileSystemError("lỗi thử nghiệm sau bước " + std::string(step));
    };
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run(args, settings);
}
