// Starting the updater from the application: its command line, the pending record, and a start
// that leaves the updater in a session of its own.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "temp_dir.hpp"
#include "update/handover.hpp"

namespace fs = std::filesystem;
using namespace korvane::update;

namespace {

// Exercises the start of the updater with real files and real child processes, from the backup
// folder's name and the argument list to the pending record and the start itself. launch_in hangs
// the paths of one UpdaterLaunch from a given root, so the argument test can use a fixed root
// while the process tests use a temporary one. A shell script takes the updater's place and writes
// what it observes to a report, which is read only after the script has exited. The process tests
// create the working directory first, because write_text makes no folders.
class Folder : public korvane::test_support::TempDir {
public:
    Folder() : TempDir("korvane-handover") {}
};

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// comparison.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& p, const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement. The script must not still be open
    // for writing when it is started, or exec fails with ETXTBSY.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

UpdaterLaunch launch_in(const fs::path& root) {
    return {.updater = root / "updates" / "KORVANEUpdater",
            .parent_pid = 4242,
            .staging = root / "updates" / "stage-2.6.0",
            .install_dir = root / "apps" / "KORVANE",
            .backup_dir = root / "apps" / "KORVANE.backup",
            .log_path = root / "updates" / "updater.log",
            .status_path = root / "updates" / "updater-status.json",
            .working_directory = root / "updates"};
}

}  // namespace

TEST(HandOver, BackupFolderBesideTheInstallation) {
    EXPECT_EQ(backup_folder_for("/home/a/Apps/KORVANE"), fs::path("/home/a/Apps/KORVANE.backup"));
    // A path ending in a slash has an empty last component; appending the suffix to it as it
    // stands would name ".backup" inside the installation.
    EXPECT_EQ(backup_folder_for("/home/a/Apps/KORVANE/"), fs::path("/home/a/Apps/KORVANE.backup"));
    EXPECT_EQ(backup_folder_for("/opt/Thư mục/KORVANE"), fs::path("/opt/Thư mục/KORVANE.backup"));
    EXPECT_THROW(backup_folder_for("/"), korvane::core::Error);
}

TEST(HandOver, ThirteenArguments) {
    const UpdaterLaunch launch = launch_in("/r");
    // The program path and six option and value pairs make thirteen; working_directory is not
    // among them.
    EXPECT_EQ(updater_arguments(launch),
              (std::vector<std::string>{"/r/updates/KORVANEUpdater", "--parent-pid", "4242", "--staging",
                                        "/r/updates/stage-2.6.0", "--install-dir", "/r/apps/KORVANE", "--backup-dir",
                                        "/r/apps/KORVANE.backup", "--log-path", "/r/updates/updater.log",
                                        "--status-path", "/r/updates/updater-status.json"}));
}

TEST(HandOver, PendingRecordEscapesNonAscii) {
    Folder root;
    const fs::path status = root.path() / "updater-status.json";
    write_text(status, "{\"status\": \"failed\"}", 0644);
    write_pending_status(status, "/home/an/Tải về/stage-2.6.0", "2.5.3");
    EXPECT_EQ(read_text(status),
              R"({"status": "pending", "staging": "/home/an/T\u1ea3i v\u1ec1/stage-2.6.0", "current_version": "2.5.3"})");
}

TEST(HandOver, StartsTheUpdaterDetachedWithItsArgumentsOnly) {
    Folder root;
    UpdaterLaunch launch = launch_in(root.path());
    fs::create_directories(launch.working_directory);
    // The script finds its session in field 6 of /proc/$$/stat; splitting on blanks works because
    // the updater's file name has none.
    const fs::path report = root.path() / "report";
    // The fake updater writes its arguments (one a line), its folder, whether it leads its own
    // session, and where its standard input comes from.
    write_text(launch.updater,
               "#!/bin/sh\n"
               "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd;\n"
               "  set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo leader || echo member;\n"
               "  readlink /proc/$$/fd/0; grep '^SigIgn:' /proc/$$/status; printf '%s\\n' \"$KORVANE_PROBE\"; \\\n"
               "  } > '" + report.string() + ".tmp'\n"
               "mv '" + report.string() + ".tmp' '" + report.string() + "'\n",
               0755);
    launch.staging = root.path() / "updates" / "stage 2.6.0; rm -rf $HOME";  // one argument, never a shell's
    // What this process ignores is not handed on; its environment is.
    ::setenv("KORVANE_PROBE", "có dấu", 1);
    struct sigaction ignore {}, before_pipe {}, before_size {};
    // Ignored signals stay ignored across exec, unlike handlers, so they reach the updater unless
    // the start resets them.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before_pipe);
    ::sigaction(SIGXFSZ, &ignore, &before_size);
    const pid_t pid = start_updater(launch);
    ::sigaction(SIGPIPE, &before_pipe, nullptr);
    ::sigaction(SIGXFSZ, &before_size, nullptr);
    ::unsetenv("KORVANE_PROBE");
    int status = 0;
    // Waiting works only while the updater is a direct child of this process, which a new session
    // does not change. It also ensures that the report is complete.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> all = updater_arguments(launch);
    const std::vector<std::string> expected(all.begin() + 1, all.end());
    std::string text;
    for (const auto& a : expected) text += a + "\n";
    text += launch.working_directory.string() + "\nleader\n/dev/null\n";
    const std::string got = read_text(report);
    // Must be fatal: the substr below throws when the report is shorter than the expected text.
    ASSERT_EQ(got.substr(0, text.size()), text);
    // Then the ignored signals as a hexadecimal mask (glibc keeps its own two real-time signals
    // ignored across every spawn), then the environment variable.
    const std::string rest = got.substr(text.size());
    ASSERT_EQ(rest.rfind("SigIgn:\t", 0), 0u) << rest;
    // from_chars leaves the value alone when it fails, so starting with all bits set makes an
    // unreadable mask fail the check.
    unsigned long long ignored = ~0ULL;
    const char* digits = rest.data() + 8;
    std::from_chars(digits, rest.data() + rest.size(), ignored, 16);
    // Signal n is bit n - 1: SIGPIPE, 13, is 0x1000 in the mask.
    EXPECT_EQ(ignored & ((1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1))), 0u) << rest;
    EXPECT_NE(rest.find("\ncó dấu\n"), std::string::npos) << rest;
}

TEST(HandOver, UpdaterThatCannotStart) {
    Folder root;
    UpdaterLaunch launch = launch_in(root.path());
    fs::create_directories(launch.working_directory);
    EXPECT_THROW(start_updater(launch), korvane::core::Error);  // missing
    // With no execute bit at all, exec is refused even to root, so the result does not depend on
    // who runs the tests.
    write_text(launch.updater, "#!/bin/sh\nexit 0\n", 0644);
    try {
        start_updater(launch);
        ADD_FAILURE() << "started without the executable bit";
    } catch (const korvane::core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
}
