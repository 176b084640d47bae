// KORVANEUpdater as a program: run as an ordinary user (setpriv) on a fake installation made here,
// whose KORVANE is a small shell script that leaves a file behind when it starts.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/process.hpp"
#include "support.hpp"

using namespace updater_test;
using korvane::core::format_int;
using korvane::core::Json;
using korvane::platform::ProcessResult;

namespace {

const fs::path PROGRAM = KORVANE_UPDATER_PROGRAM;
const fs::path TEST_PROGRAM = KORVANE_UPDATER_TEST_PROGRAM;
const char* const SETPRIV = "/usr/bin/setpriv";
const char* const PRLIMIT = "/usr/bin/prlimit";
const std::string OLD_VERSION = "2.5.3";
const std::string NEW_VERSION = "2.6.0";

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A process that runs until it is killed.
pid_t lingering_process() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        while (true) ::pause();
    }
    return pid;
}

// How one run of the updater is started.
struct Options {
    bool test_build = false;  // the build with the test settings
    std::vector<std::string> environment;
    std::optional<long long> file_size_limit;
    bool as_root = false;
};

class UpdaterProgram : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(SETPRIV)) << "setpriv (util-linux) is needed to run the updater as an ordinary user";
        ASSERT_TRUE(fs::exists(PRLIMIT)) << "prlimit (util-linux) is needed for the file-size limit";
        ASSERT_TRUE(fs::exists(PROGRAM)) << PROGRAM;
        ASSERT_TRUE(fs::exists(TEST_PROGRAM)) << TEST_PROGRAM;
    }

    // root/home, root/apps/KORVANE (old version, with the marker of its own update),
    // root/apps/KORVANE.backup (an earlier backup), root/updates/{the updater copies, stage-2.6.0}.
    void lay_out(bool staging_elsewhere = false, mode_t new_mode = 0755, size_t payload = 4096) {
        root_ = std::make_unique<TempDir>();
        const fs::path r = root_->path();
        home = r / "home";
        apps = r / "apps";
        install = apps / "KORVANE";
        backup = apps / "KORVANE.backup";
        updates = r / "updates";
        log = updates / "updater.log";
        status = updates / "updater-status.json";
        error_file = updates / "KORVANEUpdater-error.txt";
        started = r / "started";
        if (staging_elsewhere) {
            elsewhere_ = std::make_unique<TempDir>("/dev/shm");
            struct stat a {}, b {};
            ::stat(r.c_str(), &a);
            ::stat(elsewhere_->path().c_str(), &b);
            ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm must be another file system than " << r;
            staging = elsewhere_->path() / "updates" / ("stage-" + NEW_VERSION);
        } else {
            elsewhere_.reset();
            staging = updates / ("stage-" + NEW_VERSION);
        }
        fs::create_directories(home);
        make_app(install, OLD_VERSION, true, 0755, 4096, "old-only.txt");
        make_app(backup, "2.5.0", true, 0755, 1024, "older-only.txt");
        fs::create_directories(updates);
        fs::copy_file(PROGRAM, updates / "KORVANEUpdater");
        fs::copy_file(TEST_PROGRAM, updates / "KORVANEUpdater-test");
        ::chmod((updates / "KORVANEUpdater").c_str(), 0755);
        ::chmod((updates / "KORVANEUpdater-test").c_str(), 0755);
        chown_tree(r, TEST_UID);
        stage_new(new_mode, payload);
        old_tree = snapshot(install).value();
        earlier_backup = snapshot(backup).value();
    }

    void stage_new(mode_t mode = 0755, size_t payload = 4096) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        make_app(staging, NEW_VERSION, true, mode, payload, "new-only.txt");
        chown_tree(root_->path(), TEST_UID);
        if (elsewhere_) chown_tree(elsewhere_->path(), TEST_UID);
        new_tree = snapshot(staging).value();
    }

    void make_app(const fs::path& dir, const std::string& version, bool marker, mode_t mode, size_t payload,
                  const std::string& own_file) {
        fs::create_directories(dir);
        const std::string script = "#!/bin/sh\nprintf '%s\\n%s\\n' '" + version + "' \"$PWD\" > '" +
                                   started.string() + ".tmp' && mv '" + started.string() + ".tmp' '" +
                                   started.string() + "'\n";
        write_file(dir / "KORVANE", script, mode);
        std::string bytes;
        while (bytes.size() < payload) bytes += "korvane " + version + "\n";
        write_file(dir / "lib" / "libkorvane.so", bytes.substr(0, payload));
        write_file(dir / "share" / "version.txt", version);
        write_file(dir / "share" / own_file, version);
        if (marker)
            write_file(dir / ".vantorix-update.json",
                       R"({"version": ")" + version + R"(", "sha256": ")" + std::string(64, '0') + "\"}");
    }

    std::vector<std::string> arguments(pid_t parent) const {
        return {"--parent-pid", format_int(parent),    "--staging",  staging.string(), "--install-dir",
                install.string(), "--backup-dir", backup.string(), "--log-path", log.string(),
                "--status-path",  status.string()};
    }

    ProcessResult run_with(const std::vector<std::string>& args, const Options& options = {}) {
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                          "LANG=C.UTF-8"};
        argv.insert(argv.end(), options.environment.begin(), options.environment.end());
        if (!options.as_root) argv.insert(argv.end(), {SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (options.file_size_limit)
            argv.insert(argv.end(), {PRLIMIT, "--fsize=" + format_int(*options.file_size_limit), "--"});
        argv.push_back((updates / (options.test_build ? "KORVANEUpdater-test" : "KORVANEUpdater")).string());
        argv.insert(argv.end(), args.begin(), args.end());
        return korvane::platform::run_process(argv, {.timeout_seconds = 120});
    }

    ProcessResult run_updater(const Options& options = {}) { return run_with(arguments(ended_pid()), options); }

    Json status_record() const { return korvane::core::parse_json(read_file(status).value_or("null")); }

    static std::vector<std::string> keys(const Json& record) {
        std::vector<std::string> names;
        if (record.is_object())
            for (const auto& [key, value] : record.as_object()) names.push_back(key);
        return names;
    }

    std::vector<std::string> log_messages() const { return updater_test::log_messages(log); }

    bool wait_for_started(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(started)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::set<std::string> apps_entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps)) names.insert(entry.path().filename().string());
        return names;
    }

    // A failed run: exit 1, the same text in the error file, the status and the last log line.
    void expect_failure(const ProcessResult& result, const std::string& message) {
        EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
        EXPECT_EQ(read_file(error_file).value_or("<none>"), message);
        const Json record = status_record();
        EXPECT_EQ(keys(record), (std::vector<std::string>{"status", "updated_at", "error"}));
        if (record.is_object()) {
            EXPECT_EQ(record.at("status").as_string(), "failed");
            EXPECT_EQ(record.at("error").as_string(), message);
        }
        const auto lines = log_messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "CẬP NHẬT THẤT BẠI: " + message);
    }

    std::unique_ptr<TempDir> root_, elsewhere_;
    fs::path home, apps, install, backup, updates, staging, log, status, error_file, started;
    Snapshot old_tree, new_tree, earlier_backup;
};

}  // namespace

TEST_F(UpdaterProgram, InstallsEndToEnd) {
    lay_out();
    // The application is still running while the updater starts; it ends when the pipe closes.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t app = ::fork();
    if (app == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    ProcessResult result;
    std::thread updater([&] { result = run_with(arguments(app)); });

    // While it waits: one log line, the waiting record, nothing moved.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && read_file(status).value_or("").find("waiting") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Json waiting = status_record();
    EXPECT_EQ(keys(waiting), (std::vector<std::string>{"status", "updated_at"}));
    EXPECT_EQ(waiting.is_object() ? waiting.at("status").as_string() : "", "waiting_for_app_exit");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"Updater khởi động; chờ PID " + format_int(app) + " thoát."}));
    EXPECT_EQ(snapshot(install), old_tree);
    ::close(gate[1]);
    ::waitpid(app, nullptr, 0);
    updater.join();

    EXPECT_EQ(result.exit_code, 0) << result.stderr_data << read_file(error_file).value_or("");
    const Json record = status_record();
    EXPECT_EQ(keys(record), (std::vector<std::string>{"status", "updated_at", "version"}));
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.at("status").as_string(), "restarted");
    EXPECT_EQ(record.at("version").as_string(), NEW_VERSION);
    static const std::regex utc(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)");
    EXPECT_TRUE(std::regex_match(record.at("updated_at").as_string(), utc)) << record.at("updated_at").as_string();
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "Updater khởi động; chờ PID " + format_int(app) + " thoát.",
                                  "App cũ đã thoát; bắt đầu thay thế.",
                                  "Bắt đầu cài 2.6.0; install=" + install.string() + "; staging=" + staging.string(),
                                  "Đã cài thành công 2.6.0.",
                                  "Đã mở lại KORVANE 2.6.0.",
                              }));
    EXPECT_EQ(snapshot(install), new_tree);
    EXPECT_EQ(snapshot(backup), old_tree);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
    EXPECT_FALSE(fs::exists(error_file));
    ASSERT_TRUE(wait_for_started()) << "the new KORVANE was not started";
    EXPECT_EQ(read_file(started).value(), NEW_VERSION + "\n" + install.string() + "\n");
}

TEST_F(UpdaterProgram, OptionValueFormsWithoutLogOrStatus) {
    lay_out();
    const auto result = run_with({"--parent-pid=" + format_int(ended_pid()), "--staging=" + staging.string(),
                                     "--install-dir=" + install.string() + "/", "--backup-dir=" + backup.string()});
    EXPECT_EQ(result.exit_code, 0) << read_file(error_file).value_or("");
    EXPECT_EQ(snapshot(install), new_tree);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(status));
    EXPECT_TRUE(wait_for_started());

    // A failure without them still reaches the error file and the exit code.
    lay_out();
    const auto failed = run_with({"--parent-pid", format_int(ended_pid()), "--staging", staging.string(),
                                     "--install-dir", install.string(), "--backup-dir", install.string() + ".old"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(read_file(error_file).value_or(""), "Đường dẫn backup không an toàn.");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(status));
}

TEST_F(UpdaterProgram, CopiesTheNewTreeAcrossFileSystems) {
    lay_out(/*staging_elsewhere=*/true);
    const auto result = run_updater();
    EXPECT_EQ(result.exit_code, 0) << read_file(error_file).value_or("");
    EXPECT_EQ(snapshot(install), new_tree);
    EXPECT_EQ(snapshot(backup), old_tree);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
    const auto lines = log_messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Staging nằm trên hệ thống file khác; chép bản mới sang cạnh thư mục cài đặt."),
              lines.end());
    EXPECT_TRUE(wait_for_started());
}

TEST_F(UpdaterProgram, PlainRenamesWhereTheFileSystemCannotExchange) {
    lay_out();
    const auto result = run_updater({.test_build = true, .environment = {"KORVANE_UPDATER_TEST_NO_EXCHANGE=1"}});
    EXPECT_EQ(result.exit_code, 0) << read_file(error_file).value_or("");
    EXPECT_EQ(snapshot(install), new_tree);
    EXPECT_EQ(snapshot(backup), old_tree);
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
}

TEST_F(UpdaterProgram, RefusedBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::function<void(UpdaterProgram&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"staging without the marker", [](UpdaterProgram& t) { fs::remove(t.staging / ".vantorix-update.json"); },
         "Staging thiếu marker đã xác minh."},
        {"marker without a version",
         [](UpdaterProgram& t) { write_file(t.staging / ".vantorix-update.json", R"({"version": "  "})"); },
         "Marker update thiếu phiên bản đích."},
        {"staging without the program", [](UpdaterProgram& t) { fs::remove(t.staging / "KORVANE"); },
         "Staging update không hợp lệ."},
        {"staging is the installation", [](UpdaterProgram& t) { t.staging = t.install; }, "Staging update không hợp lệ."},
        {"backup with another name", [](UpdaterProgram& t) { t.backup = t.apps / "KORVANE.bak"; },
         "Đường dẫn backup không an toàn."},
        {"backup is the installation", [](UpdaterProgram& t) { t.backup = t.install; }, "Đường dẫn backup không an toàn."},
        {"backup in another folder", [](UpdaterProgram& t) { t.backup = t.home / "KORVANE.backup"; },
         "Đường dẫn backup không an toàn."},
        {"backup as a link to elsewhere",
         [](UpdaterProgram& t) {
             fs::remove_all(t.backup);
             fs::create_directory_symlink(t.home, t.backup);
         },
         "Đường dẫn backup không an toàn."},
        {"the home folder",
         [](UpdaterProgram& t) {
             t.install = t.home;
             t.backup = t.home.string() + ".backup";
         },
         "Không được cập nhật một thư mục hệ thống rộng."},
        {"/usr",
         [](UpdaterProgram& t) {
             t.install = "/usr";
             t.backup = "/usr.backup";
         },
         "Không được cập nhật một thư mục hệ thống rộng."},
        {"not an application folder",
         [](UpdaterProgram& t) {
             t.install = t.home / "Music" / "Sets";
             fs::create_directories(t.install);
             chown_tree(t.home, TEST_UID);
             t.backup = t.install.string() + ".backup";
         },
         "Không tìm thấy thư mục KORVANE đang cài."},
        {"installation of another user", [](UpdaterProgram& t) { ::lchown(t.install.c_str(), 0, 0); },
         "Thư mục KORVANE đang cài không thuộc người dùng đang chạy updater."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out();
        const fs::path real_install = install, real_backup = backup, real_staging = staging;
        c.change(*this);
        const Snapshot staged = snapshot(real_staging).value_or(Snapshot{});
        const auto result = run_updater();
        expect_failure(result, c.message);
        EXPECT_EQ(snapshot(real_install), old_tree);
        EXPECT_EQ(snapshot(real_staging).value_or(Snapshot{}), staged);
        if (!fs::is_symlink(real_backup)) {
            EXPECT_EQ(snapshot(real_backup), earlier_backup);
        }
        EXPECT_FALSE(fs::exists(started));
    }
}

TEST_F(UpdaterProgram, NewProgramWithoutTheExecutableBitIsRolledBack) {
    lay_out(false, /*new_mode=*/0644);
    const auto result = run_updater();
    expect_failure(result, "Bản mới có KORVANE nhưng file không có quyền thực thi.");
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE"}));
    const auto lines = log_messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cài đặt lỗi; bắt đầu rollback."), lines.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(UpdaterProgram, NewProgramThatCannotStartStaysInstalled) {
    lay_out();
    write_file(staging / "KORVANE", "#!/nonexistent/interpreter\n", 0755);
    chown_tree(staging, TEST_UID);
    new_tree = snapshot(staging).value();
    const auto result = run_updater();
    EXPECT_EQ(result.exit_code, 1);
    const std::string error = read_file(error_file).value_or("");
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(snapshot(install), new_tree);
    EXPECT_EQ(snapshot(backup), old_tree);
}

TEST_F(UpdaterProgram, ParentThatNeverExitsTimesOut) {
    lay_out();
    const pid_t app = lingering_process();
    const auto result = run_with(arguments(app), {.test_build = true, .environment = {"KORVANE_UPDATER_TEST_WAIT_MS=300"}});
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    expect_failure(result, "KORVANE không đóng trong thời gian cho phép.");
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(snapshot(backup), earlier_backup);
}

TEST_F(UpdaterProgram, DiskThatFillsDuringTheCopy) {
    lay_out(/*staging_elsewhere=*/true, 0755, /*payload=*/256 * 1024);
    const auto result = run_updater({.file_size_limit = 64 * 1024});
    EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
    const std::string error = read_file(error_file).value_or("");
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(status_record().at("status").as_string(), "failed");
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE"}));

    // With room again the same staging installs.
    const auto again = run_updater();
    EXPECT_EQ(again.exit_code, 0) << read_file(error_file).value_or("");
    EXPECT_EQ(snapshot(install), new_tree);
}

TEST_F(UpdaterProgram, RefusesToRunAsRoot) {
    lay_out();
    const auto result = run_with(arguments(ended_pid()), {.as_root = true});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_data.find("Không được chạy updater với quyền root."), std::string::npos)
        << result.stderr_data;
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(status));
    EXPECT_FALSE(fs::exists(error_file));
}

TEST_F(UpdaterProgram, CommandLineTable) {
    lay_out();
    const std::string pid = format_int(ended_pid());
    const std::vector<std::string> rest = {"--staging", staging.string(), "--install-dir", install.string(),
                                           "--backup-dir", backup.string(), "--log-path", log.string(),
                                           "--status-path", status.string()};
    auto plus = [&](std::vector<std::string> head) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string text;  // expected in standard output (exit 0) or standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Cách dùng: KORVANEUpdater --parent-pid PID"},
        {{"-h"}, 0, "--status-path FILE"},
        {{}, 2, "KORVANEUpdater: lỗi: thiếu tùy chọn bắt buộc: --parent-pid, --staging, --install-dir, --backup-dir"},
        {{"--staging", staging.string()}, 2, "thiếu tùy chọn bắt buộc: --parent-pid, --install-dir, --backup-dir"},
        {plus({"--parent-pid", pid, "--force"}), 2, "tham số không được hỗ trợ: --force"},
        {plus({"--parent-pid", "12ab"}), 2, "--parent-pid phải là một số nguyên dương: 12ab"},
        {plus({"--parent-pid", "-5"}), 2, "--parent-pid phải là một số nguyên dương: -5"},
        {plus({"--parent-pid"}), 2, "--parent-pid phải là một số nguyên dương: --staging"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto result = run_with(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.stderr_data;
        const std::string& out = c.exit_code == 0 ? result.stdout_data : result.stderr_data;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        if (c.exit_code == 2) {
            EXPECT_NE(result.stderr_data.find("Cách dùng:"), std::string::npos);
            EXPECT_FALSE(fs::exists(log));
            EXPECT_FALSE(fs::exists(status));
            EXPECT_FALSE(fs::exists(error_file));
            EXPECT_EQ(snapshot(install), old_tree);
        }
    }
}

// Killed after each step of the swap or of the rollback: the installation path holds the whole old
// or the whole new tree, and the next run (with a fresh staging folder where the killed run had
// already taken it) installs the new version and leaves nothing of the killed run behind.
struct KillCase {
    const char* step;
    bool staging_elsewhere;
    bool broken_new;  // the new program lacks its executable bit, so the run rolls back
    bool new_in_place;
};

class UpdaterKilled : public UpdaterProgram, public ::testing::WithParamInterface<KillCase> {};

TEST_P(UpdaterKilled, InstallationIsAlwaysWholeAndTheNextRunRecovers) {
    const KillCase& c = GetParam();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + format_int(round));
        lay_out(c.staging_elsewhere, c.broken_new ? 0644 : 0755);
        const Snapshot staged = new_tree;
        const auto killed = run_updater(
            {.test_build = true, .environment = {"KORVANE_UPDATER_TEST_KILL_AFTER=" + std::string(c.step)}});
        ASSERT_EQ(killed.signal, SIGKILL) << "exit " << killed.exit_code << " " << read_file(error_file).value_or("");
        const Json record = status_record();
        if (std::string_view(c.step) == "installed") {
            EXPECT_EQ(keys(record), (std::vector<std::string>{"status", "updated_at", "version"}));
            EXPECT_EQ(record.at("status").as_string(), "installed");
            EXPECT_EQ(record.at("version").as_string(), NEW_VERSION);
        } else {
            EXPECT_EQ(record.at("status").as_string(), "installing");
        }
        const auto after_kill = snapshot(install);
        EXPECT_EQ(after_kill, c.new_in_place ? staged : old_tree);

        // The next run with the same command line.
        auto next = run_updater();
        if (next.exit_code != 0) {
            EXPECT_EQ(next.exit_code, 1);
            EXPECT_EQ(snapshot(install), after_kill) << read_file(error_file).value_or("");
            stage_new();  // the application would stage the update again
            next = run_updater();
        }
        EXPECT_EQ(next.exit_code, 0) << read_file(error_file).value_or("");
        EXPECT_EQ(snapshot(install), new_tree);
        EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
        const auto kept = snapshot(backup);
        EXPECT_TRUE(kept == old_tree || kept == staged) << "the backup is no whole tree";
        EXPECT_EQ(status_record().at("status").as_string(), "restarted");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdaterKilled,
    ::testing::Values(KillCase{"backup-removed", false, false, false}, KillCase{"staged", false, false, false},
                      KillCase{"exchanged", false, false, true}, KillCase{"synced", false, false, true},
                      KillCase{"backup-moved", false, false, true}, KillCase{"verified", false, false, true},
                      KillCase{"installed", false, false, true},
                      KillCase{"backup-removed", true, false, false}, KillCase{"copied", true, false, false},
                      KillCase{"staged", true, false, false}, KillCase{"exchanged", true, false, true},
                      KillCase{"backup-moved", true, false, true}, KillCase{"verified", true, false, true},
                      KillCase{"exchanged", false, true, true}, KillCase{"backup-moved", false, true, true},
                      KillCase{"restored", false, true, false}, KillCase{"cleaned", false, true, false},
                      KillCase{"restored", true, true, false}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
        std::string name = info.param.step;
        std::replace(name.begin(), name.end(), '-', '_');
        if (info.param.staging_elsewhere) name += "_copied";
        if (info.param.broken_new) name += "_rollback";
        return name;
    });

// A failure injected after the exchange, before the old tree has reached the backup name: the
// rollback exchanges back and the staging folder gets the new tree again.
TEST_F(UpdaterProgram, FailureAfterTheExchangeGivesTheStagingBack) {
    lay_out();
    const auto result = run_updater({.test_build = true, .environment = {"KORVANE_UPDATER_TEST_FAIL_AFTER=synced"}});
    expect_failure(result, "lỗi thử nghiệm sau bước synced");
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE"}));
}

// Killed at a random moment of a copy across file systems, many times.
TEST_F(UpdaterProgram, KilledAtRandomMomentsOfACopy) {
    constexpr size_t PAYLOAD = 4 * 1024 * 1024;
    // How long a whole run takes here; the kills fall anywhere within it.
    lay_out(/*staging_elsewhere=*/true, 0755, PAYLOAD);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_updater().exit_code, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261219);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + format_int(round));
        lay_out(/*staging_elsewhere=*/true, 0755, PAYLOAD);
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                          SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups",
                                          (updates / "KORVANEUpdater").string()};
        for (const auto& a : arguments(ended_pid())) argv.push_back(a);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long long>(0, static_cast<long long>(whole.count()))(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const auto after_kill = snapshot(install);
        EXPECT_TRUE(after_kill == old_tree || after_kill == new_tree) << "neither the old nor the new tree";
        // The same command line again; where the killed run had already taken (or half removed)
        // the staging folder, that refuses and the application stages the update once more.
        auto next = run_updater();
        if (next.exit_code != 0) {
            EXPECT_EQ(snapshot(install), after_kill) << read_file(error_file).value_or("");
            stage_new(0755, PAYLOAD);
            next = run_updater();
        }
        EXPECT_EQ(next.exit_code, 0) << read_file(error_file).value_or("");
        EXPECT_EQ(snapshot(install), new_tree);
        EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
    }
}
