// A build of KORVANEUpdater for the tests only. Besides the program's own behaviour it reads a few
// settings from its environment: shorter waits, and a step of the swap after which it kills itself
// (as a power cut or `kill -9` would), fails (to drive the rollback) or can no longer write its log
// (the log file loses its write permission, as a full disk would stop it). A step is named alone
// (its first time) or as "step:N" (its N-th time, e.g. the second exchange, which is the
// rollback's). The shipped program has none of this.
#include <sys/stat.h>
#include <signal.h>

#include <cstdlib>
#include <map>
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
    // "step" means "step:1".
    const auto counted = [](std::string wanted) { return wanted.find(':') == std::string::npos ? wanted + ":1" : wanted; };
    const std::string kill_after = counted(setting("KORVANE_UPDATER_TEST_KILL_AFTER"));
    const std::string fail_after = counted(setting("KORVANE_UPDATER_TEST_FAIL_AFTER"));
    const std::string break_log_after = counted(setting("KORVANE_UPDATER_TEST_BREAK_LOG_AFTER"));
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string log_path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--log-path" && i + 1 < args.size()) log_path = args[i + 1];
        else if (args[i].rfind("--log-path=", 0) == 0) log_path = args[i].substr(11);
    }
    settings.after_step = [kill_after, fail_after, break_log_after, log_path,
                           seen = std::map<std::string, int>()](std::string_view step) mutable {
        const std::string name(step);
        const std::string occurrence = name + ":" + korvane::core::format_int(++seen[name]);
        if (occurrence == kill_after) ::raise(SIGKILL);
        if (occurrence == break_log_after && !log_path.empty()) ::chmod(log_path.c_str(), 0444);
        if (occurrence == fail_after) throw FileSystemError("lỗi thử nghiệm sau bước " + name);
    };
    return run(args, settings);
}
