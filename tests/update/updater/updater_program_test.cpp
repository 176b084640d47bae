// KORVANEUpdater as a program, run on a fake installation made here (as nobody when the tests run
// as root, else as the tests' own user), whose KORVANE is a small shell script that prints its
// version when asked and otherwise leaves a file behind when it starts.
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
const fs::path RENAME_SHIM = KORVANE_UPDATER_RENAME_SHIM;
const char* const PRLIMIT = "/usr/bin/prlimit";
const std::string EARLIER_VERSION = "2.5.0";
const std::string OLD_VERSION = "2.5.3";
const std::string NEW_VERSION = "2.6.0";
const std::string STAGING_REFUSED = "Staging update không hợp lệ.";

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

// How the trees of one test are laid out.
struct Layout {
    bool staging_elsewhere = false;  // staging on another file system (/dev/shm)
    mode_t new_mode = 0755;          // of the new KORVANE; 0644 makes the new tree fail its check
    size_t payload = 4096;           // bytes of each tree's library
    bool read_only_folder = false;   // each tree holds a 0555 folder with a file in it
};

// How one run of the updater is started.
struct Options {
    bool test_build = false;  // the build with the test settings
    std::vector<std::string> environment;
    bool shim = false;  // the rename shim is loaded (its settings go in `environment`)
    std::optional<long long> file_size_limit;
    bool as_root = false;
    double timeout_seconds = 120;
};

class UpdaterProgram : public ::testing::Test {
public:
    void SetUp() override {
        if (running_as_root()) {
            ASSERT_TRUE(fs::exists("/usr/bin/setpriv")) << "setpriv (util-linux) is needed to run the updater as nobody";
        }
        ASSERT_TRUE(fs::exists(PRLIMIT)) << "prlimit (util-linux) is needed for the file-size limit";
        ASSERT_TRUE(fs::exists(PROGRAM)) << PROGRAM;
        ASSERT_TRUE(fs::exists(TEST_PROGRAM)) << TEST_PROGRAM;
        ASSERT_TRUE(fs::exists(RENAME_SHIM)) << RENAME_SHIM;
    }

    // root/home, root/apps/KORVANE (old version, with the marker of its own update),
    // root/apps/KORVANE.backup (an earlier backup), root/updates/{the updater copies, the rename
    // shim, stage-2.6.0}.
    void lay_out(const Layout& layout = {}) {
        layout_ = layout;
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
        shim_trace = r / "shim-trace";
        if (layout.staging_elsewhere) {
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
        make_app(install, OLD_VERSION, 0755, layout.payload, "old-only.txt");
        make_app(backup, EARLIER_VERSION, 0755, 1024, "older-only.txt");
        fs::create_directories(updates);
        for (const auto& [from, name] : {std::pair{PROGRAM, "KORVANEUpdater"}, std::pair{TEST_PROGRAM, "KORVANEUpdater-test"},
                                         std::pair{RENAME_SHIM, "rename-shim.so"}}) {
            fs::copy_file(from, updates / name);
            ::chmod((updates / name).c_str(), 0755);
        }
        chown_tree(r);
        stage_new(NEW_VERSION, layout.new_mode);
        old_tree = snapshot(install).value();
        earlier_backup = snapshot(backup).value();
    }

    // The application stages `version` (again).
    void stage_new(const std::string& version = NEW_VERSION, mode_t mode = 0755) {
        remove_tree(staging);
        make_app(staging, version, mode, layout_.payload, "new-only.txt");
        chown_tree(root_->path());
        if (elsewhere_) chown_tree(elsewhere_->path());
        new_tree = snapshot(staging).value();
    }

    void make_app(const fs::path& dir, const std::string& version, mode_t mode, size_t payload,
                  const std::string& own_file) {
        fs::create_directories(dir);
        const std::string script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\n" +
                                   "printf '%s\\n%s\\n' '" + version + "' \"$PWD\" > '" + started.string() +
                                   ".tmp' && mv '" + started.string() + ".tmp' '" + started.string() + "'\n";
        write_file(dir / "KORVANE", script, mode);
        std::string bytes;
        while (bytes.size() < payload) bytes += "korvane " + version + "\n";
        write_file(dir / "lib" / "libkorvane.so", bytes.substr(0, payload));
        write_file(dir / "share" / "version.txt", version);
        write_file(dir / "share" / own_file, version);
        write_file(dir / ".vantorix-update.json",
                   R"({"version": ")" + version + R"(", "sha256": ")" + std::string(64, '0') + "\"}");
        if (layout_.read_only_folder) {
            write_file(dir / "share" / "locked" / "data.txt", version);
            ::chmod((dir / "share" / "locked").c_str(), 0555);
        }
    }

    std::vector<std::string> arguments(pid_t parent) const {
        return {"--parent-pid", format_int(parent),    "--staging",  staging.string(), "--install-dir",
                install.string(), "--backup-dir", backup.string(), "--log-path", log.string(),
                "--status-path",  status.string()};
    }

    // The command that starts the updater (without its arguments).
    std::vector<std::string> command(const Options& options = {}) const {
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                          "LANG=C.UTF-8"};
        argv.insert(argv.end(), options.environment.begin(), options.environment.end());
        if (options.shim)
            argv.insert(argv.end(), {"LD_PRELOAD=" + (updates / "rename-shim.so").string(),
                                     "KORVANE_SHIM_TRACE=" + shim_trace.string()});
        if (!options.as_root) {
            const auto as_user = as_child_user();
            argv.insert(argv.end(), as_user.begin(), as_user.end());
        }
        if (options.file_size_limit)
            argv.insert(argv.end(), {PRLIMIT, "--fsize=" + format_int(*options.file_size_limit), "--"});
        argv.push_back((updates / (options.test_build ? "KORVANEUpdater-test" : "KORVANEUpdater")).string());
        return argv;
    }

    ProcessResult run_with(const std::vector<std::string>& args, const Options& options = {}) {
        std::vector<std::string> argv = command(options);
        argv.insert(argv.end(), args.begin(), args.end());
        std::error_code ec;
        fs::remove(started, ec);
        const auto result = korvane::platform::run_process(argv, {.timeout_seconds = options.timeout_seconds});
        settle();
        return result;
    }

    // A run that started the new KORVANE is over once that program has left its file: only then
    // may the next run start, or the folder go.
    void settle() const {
        if (status_text() == "restarted") {
            EXPECT_TRUE(wait_for_started()) << "the new KORVANE was not started";
        }
    }

    ProcessResult run_updater(const Options& options = {}) { return run_with(arguments(ended_pid()), options); }

    Json status_record() const { return korvane::core::parse_json(read_file(status).value_or("null")); }

    std::string status_text() const {
        const Json record = status_record();
        const Json* value = record.find("status");
        return value && value->is_string() ? value->as_string() : "<none>";
    }

    static std::vector<std::string> keys(const Json& record) {
        std::vector<std::string> names;
        if (record.is_object())
            for (const auto& [key, value] : record.as_object()) names.push_back(key);
        return names;
    }

    std::vector<std::string> log_messages() const { return updater_test::log_messages(log); }

    bool logged(const std::string& message) const {
        const auto lines = log_messages();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    size_t retry_lines() const {
        size_t n = 0;
        for (const auto& line : log_messages()) n += line.find("còn bị khóa") != std::string::npos;
        return n;
    }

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

    // What the installed program says its version is ("<none>" when it does not run).
    std::string installed_version() const {
        const auto result = korvane::platform::run_process({(install / "KORVANE").string(), "--version"});
        return result.ok() ? result.stdout_data : "<none>";
    }

    // The end of every run: `tree` installed and running, `kept` as the backup, nothing else (no
    // hidden tree, no journal, no lock) beside them.
    void expect_installed(const Snapshot& tree, const std::string& version, const Snapshot& kept) const {
        EXPECT_EQ(snapshot(install), tree);
        EXPECT_EQ(installed_version(), version + "\n");
        EXPECT_EQ(snapshot(backup), kept);
        EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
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

    // One refused run: nothing moved, nothing started.
    void expect_refused(const std::function<void(UpdaterProgram&)>& change, const std::string& message) {
        lay_out();
        const fs::path real_install = install, real_backup = backup, real_staging = staging;
        change(*this);
        const Snapshot staged = snapshot(real_staging).value_or(Snapshot{});
        const auto result = run_updater();
        expect_failure(result, message);
        EXPECT_EQ(snapshot(real_install), old_tree);
        EXPECT_EQ(snapshot(real_staging).value_or(Snapshot{}), staged);
        if (!fs::is_symlink(real_backup)) {
            EXPECT_EQ(snapshot(real_backup), earlier_backup);
        }
        EXPECT_EQ(apps_entries().count(".KORVANE.update-lock"), 0u);
        EXPECT_FALSE(fs::exists(started));
    }

    Layout layout_;
    std::unique_ptr<TempDir> root_, elsewhere_;
    fs::path home, apps, install, backup, updates, staging, log, status, error_file, started, shim_trace;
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
    EXPECT_EQ(status_text(), "waiting_for_app_exit");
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
    expect_installed(new_tree, NEW_VERSION, old_tree);
    EXPECT_FALSE(fs::exists(staging));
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
    lay_out({.staging_elsewhere = true});
    const auto result = run_updater();
    EXPECT_EQ(result.exit_code, 0) << read_file(error_file).value_or("");
    expect_installed(new_tree, NEW_VERSION, old_tree);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(logged("Staging nằm trên hệ thống file khác; chép bản mới sang cạnh thư mục cài đặt."));
    EXPECT_TRUE(wait_for_started());
}

// File systems that refuse some renames, played by the rename shim: without the exchange in one
// step (ext2, exFAT), without renames that refuse to replace (NFS, CIFS: never link() for folders),
// with neither, and a staging folder that only a copy can bring over (a bind mount of the update
// folder answers EXDEV although it is the same file system). Each installs at once, without a retry.
TEST_F(UpdaterProgram, InstallsWhereTheFileSystemRefusesSomeRenames) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;  // {} : the staging folder is refused with EXDEV
        std::vector<std::string> refused;      // what the shim must have refused
    };
    const std::vector<Case> cases = {
        {"no exchange", {"KORVANE_SHIM_NO_EXCHANGE=1"}, {"exchange"}},
        {"no replace-refusing rename", {"KORVANE_SHIM_NO_NOREPLACE=1"}, {"noreplace"}},
        {"neither", {"KORVANE_SHIM_NO_EXCHANGE=1", "KORVANE_SHIM_NO_NOREPLACE=1"}, {"exchange", "noreplace"}},
        {"bind-mounted staging", {}, {"exdev"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out();
        std::vector<std::string> environment = c.environment;
        if (environment.empty()) environment.push_back("KORVANE_SHIM_EXDEV_FROM=" + staging.string());
        const auto result = run_updater({.environment = environment, .shim = true});
        EXPECT_EQ(result.exit_code, 0) << read_file(error_file).value_or("");
        const std::string trace = read_file(shim_trace).value_or("<not loaded>");
        for (const auto& word : c.refused) EXPECT_NE(trace.find(word + "\n"), std::string::npos) << trace;
        EXPECT_EQ(retry_lines(), 0u);
        expect_installed(new_tree, NEW_VERSION, old_tree);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(status_text(), "restarted");
        EXPECT_TRUE(wait_for_started());
    }
}

// A folder without write rights inside the installed tree (a package may ship one): it goes into
// the backup with the first update and must not stop the second one, which deletes that backup.
TEST_F(UpdaterProgram, ReadOnlyFolderInTheTreeAcrossTwoUpdates) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "copied" : "moved");
        lay_out({.staging_elsewhere = elsewhere, .read_only_folder = true});
        ASSERT_EQ(old_tree.at("share/locked"), "dir 365");
        ASSERT_EQ(run_updater().exit_code, 0) << read_file(error_file).value_or("");
        expect_installed(new_tree, NEW_VERSION, old_tree);
        const Snapshot first = new_tree;
        stage_new("2.7.0");
        const auto second = run_updater();
        EXPECT_EQ(second.exit_code, 0) << read_file(error_file).value_or("");
        expect_installed(new_tree, "2.7.0", first);
        EXPECT_FALSE(fs::exists(staging));
    }
}

// A FIFO (or a device) given as the log: the run fails at once instead of waiting for a reader,
// and nothing moves.
TEST_F(UpdaterProgram, LogThatIsNoRegularFileFailsAtOnce) {
    lay_out();
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    ASSERT_EQ(::lchown(log.c_str(), child_uid(), child_gid()), 0);
    const auto result = run_updater({.timeout_seconds = 20});
    EXPECT_FALSE(result.timed_out) << "the updater waited on the FIFO";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(read_file(error_file).value_or("").find(log.string()), std::string::npos)
        << read_file(error_file).value_or("");
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(snapshot(backup), earlier_backup);
}

// An error that does not go away by waiting (here: a lock file left behind that the user may not
// open) fails the run at once with its reason, and the earlier backup stays.
TEST_F(UpdaterProgram, PermanentErrorFailsAtOnce) {
    lay_out();
    const fs::path lock = apps / ".KORVANE.update-lock";
    write_file(lock, "", 0000);
    chown_tree(lock);
    const auto result = run_updater();
    EXPECT_EQ(result.exit_code, 1);
    const std::string error = read_file(error_file).value_or("");
    EXPECT_EQ(error.rfind("Khóa thư mục cài đặt thất bại: ", 0), 0u) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(retry_lines(), 0u);
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(snapshot(backup), earlier_backup);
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
         STAGING_REFUSED},
        {"staging is the installation", [](UpdaterProgram& t) { t.staging = t.install; }, STAGING_REFUSED},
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
             chown_tree(t.home);
             t.backup = t.install.string() + ".backup";
         },
         "Không tìm thấy thư mục KORVANE đang cài."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.change, c.message);
    }
}

TEST_F(UpdaterProgram, RefusesAnInstallationOfAnotherUser) {
    if (!running_as_root()) GTEST_SKIP() << "giving the installation folder to another user needs root";
    expect_refused([](UpdaterProgram& t) { ::lchown(t.install.c_str(), 0, 0); },
                   "Thư mục KORVANE đang cài không thuộc người dùng đang chạy updater.");
}

// The backup and the lock go beside the installation: a folder there that the user cannot write is
// refused before anything is taken.
TEST_F(UpdaterProgram, RefusesAnInstallationInAFolderItCannotWrite) {
    // The folder exists once the run is laid out; the message names it and is read after the change.
    std::string message;
    expect_refused(
        [&message](UpdaterProgram& t) {
            ASSERT_EQ(::chmod(t.apps.c_str(), 0555), 0);
            message = "Không ghi được vào thư mục chứa KORVANE đang cài: " + t.apps.string() +
                      ". Bản cập nhật cần đặt bản sao lưu bên cạnh thư mục đó.";
        },
        message);
    ::chmod(apps.c_str(), 0755);
}

TEST_F(UpdaterProgram, NewProgramWithoutTheExecutableBitIsRolledBack) {
    lay_out({.new_mode = 0644});
    const auto result = run_updater();
    expect_failure(result, "Bản mới có KORVANE nhưng file không có quyền thực thi.");
    // The earlier backup is only deleted once a new tree has passed its check.
    expect_installed(old_tree, OLD_VERSION, earlier_backup);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(logged("Cài đặt lỗi; bắt đầu rollback."));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(UpdaterProgram, NewProgramThatCannotStartStaysInstalled) {
    lay_out();
    write_file(staging / "KORVANE", "#!/nonexistent/interpreter\n", 0755);
    chown_tree(staging);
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
    lay_out({.staging_elsewhere = true, .payload = 256 * 1024});
    const auto result = run_updater({.file_size_limit = 64 * 1024});
    EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
    const std::string error = read_file(error_file).value_or("");
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(status_text(), "failed");
    expect_installed(old_tree, OLD_VERSION, earlier_backup);
    EXPECT_EQ(snapshot(staging), new_tree);

    // With room again the same staging installs.
    const auto again = run_updater();
    EXPECT_EQ(again.exit_code, 0) << read_file(error_file).value_or("");
    expect_installed(new_tree, NEW_VERSION, old_tree);
}

TEST_F(UpdaterProgram, RefusesToRunAsRoot) {
    if (!running_as_root()) GTEST_SKIP() << "starting the updater as root needs root";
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

// A log that cannot be written fails the run, and the status file still tells it: the application's
// "pending" record never stays. When the log fails while another failure is being recorded, that
// failure stays the reason in the status and the error file.
TEST_F(UpdaterProgram, LogThatCannotBeWrittenFromTheStart) {
    lay_out();
    write_file(status, R"({"status": "pending", "staging": "", "current_version": "2.5.3"})");
    const fs::path closed = root_->path() / "closed";
    fs::create_directories(closed);
    chown_tree(root_->path());
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    log = closed / "updater.log";
    const auto result = run_updater();
    EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
    const std::string error = read_file(error_file).value_or("<none>");
    EXPECT_NE(error.find(log.string()), std::string::npos) << error;
    const Json record = status_record();
    EXPECT_EQ(keys(record), (std::vector<std::string>{"status", "updated_at", "error"}));
    EXPECT_EQ(status_text(), "failed");
    if (record.is_object()) {
        EXPECT_EQ(record.at("error").as_string(), error);
    }
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(snapshot(install), old_tree);
    EXPECT_EQ(snapshot(staging), new_tree);
    EXPECT_EQ(snapshot(backup), earlier_backup);
}

TEST_F(UpdaterProgram, LogThatFailsWhileAFailureIsRecorded) {
    lay_out();
    const auto result = run_updater({.test_build = true,
                                     .environment = {"KORVANE_UPDATER_TEST_BREAK_LOG_AFTER=synced",
                                                     "KORVANE_UPDATER_TEST_FAIL_AFTER=synced"}});
    const std::string reason = "lỗi thử nghiệm sau bước synced";
    EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
    EXPECT_EQ(read_file(error_file).value_or("<none>"), reason);
    const Json record = status_record();
    EXPECT_EQ(status_text(), "failed");
    ASSERT_TRUE(record.is_object() && record.find("error"));
    EXPECT_EQ(record.at("error").as_string(), reason);
    // The log stops at the step where it broke; the rollback ran all the same.
    EXPECT_FALSE(logged("CẬP NHẬT THẤT BẠI: " + reason));
    expect_installed(old_tree, OLD_VERSION, earlier_backup);
    EXPECT_EQ(snapshot(staging), new_tree);
}

// Killed with the new tree beside the installation, then the staging folder's parent removed before
// the next run (the user cleared the program's data): the new tree cannot go back there and is
// removed once the old one is whole. That run leaves the old tree installed with nothing beside it,
// the run after it has no interrupted swap left to undo, and an update staged again installs.
TEST_F(UpdaterProgram, RollbackWithTheStagingFolderGoneLeavesNothingBeside) {
    for (const bool no_exchange : {false, true}) {
        const std::string step = no_exchange ? "aside" : "staged";
        SCOPED_TRACE(step);
        lay_out();
        const fs::path data = root_->path() / "data";
        fs::create_directories(data);
        fs::rename(staging, data / staging.filename());
        staging = data / staging.filename();
        chown_tree(root_->path());
        Options options{
            .test_build = true, .environment = {"KORVANE_UPDATER_TEST_KILL_AFTER=" + step}, .shim = no_exchange};
        if (no_exchange) options.environment.push_back("KORVANE_SHIM_NO_EXCHANGE=1");
        const auto killed = run_updater(options);
        ASSERT_EQ(killed.signal, SIGKILL) << "exit " << killed.exit_code << " " << read_file(error_file).value_or("");
        remove_tree(data);

        options.test_build = false;
        options.environment.erase(options.environment.begin());
        const std::string interrupted = "Lần cập nhật trước bị ngắt giữa chừng; khôi phục bản cũ.";
        fs::remove(log);
        expect_failure(run_updater(options), STAGING_REFUSED);
        EXPECT_TRUE(logged(interrupted));
        expect_installed(old_tree, OLD_VERSION, earlier_backup);

        fs::remove(log);
        expect_failure(run_updater(options), STAGING_REFUSED);
        EXPECT_FALSE(logged(interrupted));
        expect_installed(old_tree, OLD_VERSION, earlier_backup);

        stage_new();
        const auto installed = run_updater(options);
        EXPECT_EQ(installed.exit_code, 0) << read_file(error_file).value_or("");
        expect_installed(new_tree, NEW_VERSION, old_tree);
    }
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

// A failure injected after the exchange (before the new tree's check) or once the earlier backup
// has gone: the old tree is put back, and the staging folder gets the new tree again.
TEST_F(UpdaterProgram, FailureAfterTheExchangeGivesTheStagingBack) {
    for (const bool backup_gone : {false, true}) {
        const std::string step = backup_gone ? "backup-removed" : "synced";
        SCOPED_TRACE(step);
        lay_out();
        const auto result = run_updater({.test_build = true, .environment = {"KORVANE_UPDATER_TEST_FAIL_AFTER=" + step}});
        expect_failure(result, "lỗi thử nghiệm sau bước " + step);
        EXPECT_EQ(snapshot(install), old_tree);
        EXPECT_EQ(installed_version(), OLD_VERSION + "\n");
        EXPECT_EQ(snapshot(staging), new_tree);
        if (backup_gone) {
            EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE"}));
        } else {
            EXPECT_EQ(snapshot(backup), earlier_backup);
            EXPECT_EQ(apps_entries(), (std::set<std::string>{"KORVANE", "KORVANE.backup"}));
        }
    }
}

// Killed after a step of the swap or of its rollback (as a power cut or `kill -9` would): the
// installation path holds the whole old tree, the whole new one, or, between the two renames where
// the file system cannot exchange two names in one step, nothing for a moment. The next run with the
// same command line finishes or undoes the swap before it tests anything, and ends with a whole,
// running installation, the backup where it belongs and nothing hidden beside them.
enum class AfterKill { Old, New, Absent };

struct KillCase {
    const char* step;  // "step" or "step:N", its N-th time
    bool staging_elsewhere = false;
    bool broken_new = false;   // the new program lacks its executable bit, so the run rolls back
    bool no_exchange = false;  // a file system without the exchange in one step (the rename shim)
    AfterKill after_kill = AfterKill::Old;
};

class UpdaterKilled : public UpdaterProgram, public ::testing::WithParamInterface<KillCase> {};

TEST_P(UpdaterKilled, TheNextRunEndsWithAWholeInstallation) {
    const KillCase& c = GetParam();
    lay_out({.staging_elsewhere = c.staging_elsewhere, .new_mode = static_cast<mode_t>(c.broken_new ? 0644 : 0755)});
    Options options{.test_build = true,
                    .environment = {"KORVANE_UPDATER_TEST_KILL_AFTER=" + std::string(c.step)},
                    .shim = c.no_exchange};
    if (c.no_exchange) options.environment.push_back("KORVANE_SHIM_NO_EXCHANGE=1");
    const auto killed = run_updater(options);
    ASSERT_EQ(killed.signal, SIGKILL) << "exit " << killed.exit_code << " " << read_file(error_file).value_or("");
    const bool installed_record = std::string_view(c.step) == "installed";
    EXPECT_EQ(status_text(), installed_record ? "installed" : "installing");
    switch (c.after_kill) {
        case AfterKill::Old: EXPECT_EQ(snapshot(install), old_tree); break;
        case AfterKill::New: EXPECT_EQ(snapshot(install), new_tree); break;
        case AfterKill::Absent: EXPECT_FALSE(fs::exists(install)); break;
    }

    // The next run: the shipped program with the same command line, on the same file system.
    options.test_build = false;
    options.environment.erase(options.environment.begin());
    const auto next = run_updater(options);
    if (c.broken_new) {
        // The rejected tree was deleted; a copied one is tried again from its staging folder.
        expect_failure(next, c.staging_elsewhere ? "Bản mới có KORVANE nhưng file không có quyền thực thi."
                                                 : STAGING_REFUSED);
        expect_installed(old_tree, OLD_VERSION, earlier_backup);
    } else if (installed_record) {
        // That run had finished; its staging folder is gone.
        expect_failure(next, STAGING_REFUSED);
        expect_installed(new_tree, NEW_VERSION, old_tree);
    } else {
        EXPECT_EQ(next.exit_code, 0) << read_file(error_file).value_or("");
        expect_installed(new_tree, NEW_VERSION, old_tree);
        EXPECT_EQ(status_text(), "restarted");
        EXPECT_TRUE(wait_for_started());
    }
    EXPECT_EQ(retry_lines(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdaterKilled,
    ::testing::Values(
        // Moved from the staging folder.
        KillCase{.step = "staged"}, KillCase{.step = "exchanged", .after_kill = AfterKill::New},
        KillCase{.step = "synced", .after_kill = AfterKill::New},
        KillCase{.step = "verified", .after_kill = AfterKill::New},
        KillCase{.step = "backup-removed", .after_kill = AfterKill::New},
        KillCase{.step = "backup-moved", .after_kill = AfterKill::New},
        KillCase{.step = "installed", .after_kill = AfterKill::New},
        // Copied from another file system.
        KillCase{.step = "copied", .staging_elsewhere = true}, KillCase{.step = "staged", .staging_elsewhere = true},
        KillCase{.step = "exchanged", .staging_elsewhere = true, .after_kill = AfterKill::New},
        KillCase{.step = "verified", .staging_elsewhere = true, .after_kill = AfterKill::New},
        KillCase{.step = "backup-moved", .staging_elsewhere = true, .after_kill = AfterKill::New},
        KillCase{.step = "installed", .staging_elsewhere = true, .after_kill = AfterKill::New},
        // Two renames instead of the exchange.
        KillCase{.step = "aside", .no_exchange = true, .after_kill = AfterKill::Absent},
        KillCase{.step = "exchanged", .no_exchange = true, .after_kill = AfterKill::New},
        // The new tree fails its check: killed before and during the rollback.
        KillCase{.step = "exchanged", .broken_new = true, .after_kill = AfterKill::New},
        KillCase{.step = "restored", .broken_new = true}, KillCase{.step = "cleaned", .broken_new = true},
        KillCase{.step = "restored", .staging_elsewhere = true, .broken_new = true},
        KillCase{.step = "aside:2", .broken_new = true, .no_exchange = true, .after_kill = AfterKill::Absent}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
        std::string name = info.param.step;
        for (char& ch : name)
            if (ch == '-' || ch == ':') ch = '_';
        if (info.param.staging_elsewhere) name += "_copied";
        if (info.param.no_exchange) name += "_no_exchange";
        if (info.param.broken_new) name += "_rollback";
        return name;
    });

// Killed at a random moment of a copy across file systems, many times.
TEST_F(UpdaterProgram, KilledAtRandomMomentsOfACopy) {
    constexpr size_t PAYLOAD = 4 * 1024 * 1024;
    // How long a whole run takes here; the kills fall anywhere within it.
    lay_out({.staging_elsewhere = true, .payload = PAYLOAD});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_updater().exit_code, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261219);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + format_int(round));
        lay_out({.staging_elsewhere = true, .payload = PAYLOAD});
        std::vector<std::string> argv = command();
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
        // Killed between the start of the new KORVANE and the record of it: let it finish.
        if (status_text() == "installed") wait_for_started(std::chrono::seconds(2));
        settle();
        const auto after_kill = snapshot(install);
        EXPECT_TRUE(after_kill == old_tree || after_kill == new_tree) << "neither the old nor the new tree";
        // The same command line again. Only when the killed run had already finished (its staging
        // copy lost its marker) does it refuse; the installation is then the new one.
        const auto next = run_updater();
        if (next.exit_code == 0) {
            expect_installed(new_tree, NEW_VERSION, old_tree);
        } else {
            EXPECT_NE(read_file(error_file).value_or("").find("Staging"), std::string::npos)
                << read_file(error_file).value_or("");
            expect_installed(new_tree, NEW_VERSION, old_tree);
        }
    }
}
