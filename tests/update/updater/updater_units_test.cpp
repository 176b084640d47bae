// The updater's functions, called in this process: command line, records, retries, folder tests, waits.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "support.hpp"
#include "update/updater/updater_helper.hpp"

using namespace korvane::update::updater;
using namespace updater_test;

// Each row goes through parse_command_line and is compared by kind and by the exact reason text,
// so a change of wording in the parser has to be made here too.
TEST(CommandLine, Table) {
    using Kind = ParsedCommandLine::Kind;
    // The smallest list that is accepted: the four required options, each with its value as a
    // separate argument. A row that extends it and is rejected therefore fails only because of
    // what it added.
    const std::vector<std::string> full = {"--parent-pid", "42",      "--staging",  "/s", "--install-dir", "/a/K",
                                           "--backup-dir", "/a/K.backup"};
    // For Help and Run the reason must stay empty.
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::string reason;
    };
    // Works on a copy, so rows don't affect each other, and puts the extra arguments last. That
    // makes "--log-path" in with({"--log-path"}) the final argument, with no value after it.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = full;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The rows also fix which complaint wins: {"--parent-pid", "abc"} lacks three required
    // options, yet the bad number is reported, not the missing options. Missing options are named
    // together in one fixed order. "--stag=/x" shows that shortened names are not matched, and
    // 99999999999 is more than a 32-bit process number can hold (2147483647).
    const std::vector<Case> cases = {
        {{"--help"}, Kind::Help, ""},
        {{"-h"}, Kind::Help, ""},
        {with({"--help"}), Kind::Help, ""},
        {full, Kind::Run, ""},
        {with({"--log-path", "/l", "--status-path=/st"}), Kind::Run, ""},
        {{"--parent-pid=42", "--staging=/s", "--install-dir=/a/K", "--backup-dir=/a/K.backup"}, Kind::Run, ""},
        {{}, Kind::Rejected, "thiếu tùy chọn bắt buộc: --parent-pid, --staging, --install-dir, --backup-dir"},
        {{"--parent-pid", "42", "--staging", "/s"}, Kind::Rejected, "thiếu tùy chọn bắt buộc: --install-dir, --backup-dir"},
        {with({"--verbose"}), Kind::Rejected, "tham số không được hỗ trợ: --verbose"},
        {with({"extra"}), Kind::Rejected, "tham số không được hỗ trợ: extra"},
        {with({"--stag=/x"}), Kind::Rejected, "tham số không được hỗ trợ: --stag=/x"},
        {with({"--log-path"}), Kind::Rejected, "--log-path cần một giá trị"},
        {with({"--status-path="}), Kind::Rejected, "--status-path cần một giá trị"},
        {{"--parent-pid", "abc"}, Kind::Rejected, "--parent-pid phải là một số nguyên dương: abc"},
        {{"--parent-pid", "12.5"}, Kind::Rejected, "--parent-pid phải là một số nguyên dương: 12.5"},
        {{"--parent-pid", "0"}, Kind::Rejected, "--parent-pid phải là một số nguyên dương: 0"},
        {{"--parent-pid", "-1"}, Kind::Rejected, "--parent-pid phải là một số nguyên dương: -1"},
        {{"--parent-pid", "99999999999"}, Kind::Rejected, "--parent-pid phải là một số nguyên dương: 99999999999"},
    };
    for (const auto& c : cases) {
        // The joined arguments name the failing row, since all rows share the same two checks.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ParsedCommandLine parsed = parse_command_line(c.args);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.reason, c.reason);
    }
    // Mixes both spellings, "--name value" and "--name=value", in one call. The full list already
    // holds --parent-pid 42, so the 7 at the end is the repeat.
    const auto parsed = parse_command_line(with({"--log-path", "/l", "--status-path=/st", "--parent-pid=7"}));
    EXPECT_EQ(parsed.options.parent_pid, 7);  // a repeated option takes the later value
    EXPECT_EQ(parsed.options.staging, "/s");
    EXPECT_EQ(parsed.options.install_dir, "/a/K");
    EXPECT_EQ(parsed.options.backup_dir, "/a/K.backup");
    EXPECT_EQ(parsed.options.log_path, fs::path("/l"));
    EXPECT_EQ(parsed.options.status_path, fs::path("/st"));
    // An option that was not given stays without a value, which callers can tell apart from an
    // empty path.
    EXPECT_FALSE(parse_command_line(full).options.log_path.has_value());
}

TEST(Records, TimeTexts) {
    using namespace std::chrono;
    // Midnight UTC, so the hours, minutes and seconds added below appear unchanged in the texts.
    const sys_days day = year{2026} / March / 1;
    const auto t = day + hours{8} + minutes{15} + seconds{30} + microseconds{123456};
    EXPECT_EQ(utc_text_micro(t), "2026-03-01T08:15:30.123456+00:00");
    EXPECT_EQ(utc_text_seconds(t), "2026-03-01T08:15:30+00:00");
    // A whole second has no fraction at all, not ".000000". Readers of these texts must accept
    // both forms.
    EXPECT_EQ(utc_text_micro(day + seconds{5}), "2026-03-01T00:00:05+00:00");
    // The fraction is padded to six digits: 70 microseconds become .000070, not .70.
    EXPECT_EQ(utc_text_micro(day + microseconds{70}), "2026-03-01T00:00:00.000070+00:00");
}

TEST(Records, StatusRecordReplacesTheFileAsAWhole) {
    TempDir dir;
    // Neither "new" nor "folder" exists yet, so write_status has to create the parent folders
    // itself.
    const fs::path status = dir.path() / "new" / "folder" / "updater-status.json";
    write_status(status, "installing");
    write_status(status, "failed", {{"error", korvane::core::Json("Lỗi: thư mục")}});
    const std::string text = read_file(status).value();
    // Anchored at both ends, so anything left from the first "installing" record would fail the
    // match. It also fixes the key order, with extra fields after updated_at, and requires the
    // Vietnamese text unescaped. The fraction is optional because a time on a whole second is
    // written without one.
    static const std::regex shape(
        R"(^\{"status": "failed", "updated_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00", "error": "Lỗi: thư mục"\}$)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    // One entry in the folder means that replacing the record left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(status.parent_path()), fs::directory_iterator()), 1);
    write_status(std::nullopt, "installing");  // no path: nothing happens
}

TEST(Records, LogLinesAreAppended) {
    TempDir dir;
    const fs::path log = dir.path() / "logs" / "updater.log";
    append_log(log, "một");
    append_log(log, "hai");
    append_log(std::nullopt, "ba");
    // "ba" is absent because a log without a path is skipped, while the first two lines keep their
    // order.
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"một", "hai"}));
}

TEST(Retry, SucceedsLateFailsAfterTheLastAttemptAndPassesOtherErrorsAtOnce) {
    TempDir dir;
    const fs::path log = dir.path() / "updater.log";
    int calls = 0;
    // Calls 1 and 2 throw and call 3 returns, so the log gets two "still locked" lines and then
    // one success line, far below the limit of 60.
    retry_locked([&] { if (++calls < 3) throw FileSystemError("bận", EBUSY); }, "Đổi tên", log, 60, 0.0);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"Đổi tên: lần 1/60 còn bị khóa: bận",
                                                           "Đổi tên: lần 2/60 còn bị khóa: bận",
                                                           "Đổi tên: thành công ở lần thử 3."}));
    // Starts a fresh log, so that the count of 4 below covers the second run alone.
    fs::remove(log);
    calls = 0;
    try {
        retry_locked([&] { ++calls; throw FileSystemError("khóa", ETXTBSY); }, "Xóa", log, 4, 0.0);
        FAIL() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_STREQ(e.what(), "Xóa thất bại sau 4 lần thử: khóa");
    }
    EXPECT_EQ(calls, 4);
    // The last failed attempt leaves a line as well, so 4 attempts give 4 lines.
    EXPECT_EQ(log_messages(log).size(), 4u);
    calls = 0;
    // An error of another kind must come out with its own type after a single call, not wrapped as
    // a FileSystemError.
    EXPECT_THROW(retry_locked([&] { ++calls; throw korvane::core::ValueError("khác"); }, "X", log, 4, 0.0),
                 korvane::core::ValueError);
    EXPECT_EQ(calls, 1);
    // A log that cannot be written does not stop the retries.
    calls = 0;
    // Folders can't be created under /proc, even by root, so each attempt to write this log fails
    // whoever runs the test.
    retry_locked([&] { if (++calls < 2) throw FileSystemError("bận", EAGAIN); }, "Y", fs::path("/proc/nope/updater.log"), 3, 0.0);
    EXPECT_EQ(calls, 2);
}

// Only what goes away by waiting is tried again; the rest fails at the first attempt with its
// reason and its error number, and leaves no retry line.
TEST(Retry, PermanentErrorsFailAtOnce) {
    struct Case {
        int error;
        bool retried;
    };
    // Error number 0 stands for an error without a known cause and counts as permanent.
    const Case cases[] = {{EBUSY, true},   {ETXTBSY, true}, {EAGAIN, true}, {EINTR, true},
                          {EACCES, false}, {EPERM, false},  {EROFS, false}, {EXDEV, false},
                          {ENOENT, false}, {ENOSPC, false}, {EEXIST, false}, {0, false}};
    TempDir dir;
    const fs::path log = dir.path() / "updater.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The log is removed for each row because the line count below is per row: 3 when retried,
        // 0 when not.
        fs::remove(log);
        int calls = 0;
        try {
            retry_locked([&] { ++calls; throw FileSystemError("lỗi", c.error); }, "Đổi tên", log, 3, 0.0);
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.error_number(), c.error);
            // The number of attempts appears in the message only when there was more than one,
            // while the error number survives in both cases.
            EXPECT_STREQ(e.what(), c.retried ? "Đổi tên thất bại sau 3 lần thử: lỗi" : "Đổi tên thất bại: lỗi");
        }
        EXPECT_EQ(calls, c.retried ? 3 : 1);
        EXPECT_EQ(log_messages(log).size(), c.retried ? 3u : 0u);
    }
    // The standard library's file-system errors are told apart the same way.
    int calls = 0;
    // The library's exception must also be converted: callers get a FileSystemError, and
    // permission_denied, like EACCES above, ends it after one call.
    EXPECT_THROW(retry_locked([&] {
        ++calls;
        throw fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied));
    }, "Z", log, 3, 0.0), FileSystemError);
    EXPECT_EQ(calls, 1);
}

TEST(Folders, RemovesTreesWithReadOnlyFoldersAndLinks) {
    TempDir dir;
    const fs::path tree = dir.path() / "tree";
    write_file(tree / "locked" / "deeper" / "file.txt", "x");
    write_file(dir.path() / "outside.txt", "stays");
    fs::create_symlink(dir.path() / "outside.txt", tree / "locked" / "link");
    // This link points at the folder that contains the tree. Following it would delete
    // outside.txt, so links have to be removed as links.
    fs::create_directory_symlink(dir.path(), tree / "folder-link");
    ::chmod((tree / "locked" / "deeper").c_str(), 0500);
    ::chmod((tree / "locked").c_str(), 0555);
    // Deleting an entry needs write permission on its folder, which "locked" and "deeper" lack, so
    // the removal has to restore it first. Root bypasses that check, so only a run as an ordinary
    // user exercises this.
    remove_tree_if_present(tree);
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(dir.path() / "outside.txt"), "stays");
    remove_tree_if_present(tree);  // gone: nothing to do
}

TEST(Folders, BroadSystemFolders) {
    // The home folder is passed in, so the results don't depend on the account running the test.
    const fs::path home = "/home/alice";
    struct Case {
        const char* path;
        bool broad;
    };
    // Folders are refused themselves, not everything below them: /opt is broad, /opt/KORVANE is
    // not. "/usr/" and "/home/alice/../alice" show that a trailing slash and ".." must not hide a
    // broad folder.
    const Case cases[] = {
        {"/", true},          {"/usr", true},        {"/usr/", true},          {"/usr/local", true},
        {"/opt", true},       {"/etc", true},        {"/var", true},           {"/home", true},
        {"/usr/lib", true},   {"/tmp", true},        {"/home/alice", true},    {"/home/alice/.local/share", true},
        {"/home/alice/Applications", true},          {"/home/alice/Applications/KORVANE", false},
        {"/opt/KORVANE", false},                     {"/home/alice/KORVANE", false},
        {"/home/bob", false}, {"/usr/local/KORVANE", false}, {"/srv/apps/KORVANE", false},
        {"/home/alice/../alice", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_broad_system_directory(c.path, home), c.broad) << c.path;
    // Every folder above the home folder is refused too.
    EXPECT_TRUE(is_broad_system_directory("/srv/users", "/srv/users/alice"));
    // A new folder beside the home folder is accepted, although their common parent is refused.
    EXPECT_FALSE(is_broad_system_directory("/srv/users/KORVANE", "/srv/users/alice"));
}

TEST(Folders, MarkerVersion) {
    TempDir dir;
    const fs::path marker = dir.path() / ".vantorix-update.json";
    struct Case {
        const char* content;
        const char* version;  // nullptr: fails with `message`
        const char* message;
    };
    // Surrounding blanks are trimmed, and a version of blanks alone counts as missing. The number
    // 260 is not turned into text. An array is valid JSON but not an object, so it gets the other
    // message.
    const Case cases[] = {
        {R"({"version": "2.6.0", "sha256": "ab"})", "2.6.0", ""},
        {R"({"version": "  2.6.0 \t"})", "2.6.0", ""},
        {R"({"sha256": "ab"})", nullptr, "Marker update thiếu phiên bản đích."},
        {R"({"version": "   "})", nullptr, "Marker update thiếu phiên bản đích."},
        {R"({"version": 260})", nullptr, "Marker update thiếu phiên bản đích."},
        {R"(["2.6.0"])", nullptr, "Marker update không hợp lệ."},
        {R"({"version": )", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(marker, c.content);
        if (c.version) {
            EXPECT_EQ(read_marker_version(marker), c.version);
        } else {
            try {
                read_marker_version(marker);
                ADD_FAILURE() << "no error";
            } catch (const korvane::core::Error& e) {
                // The cut-off JSON row has no message: only the error type is checked there, not
                // the wording.
                if (c.message) {
                    EXPECT_STREQ(e.what(), c.message);
                }
            }
        }
    }
    // A marker that can't be read is reported as a file-system error, distinct from a marker with
    // bad content.
    EXPECT_THROW(read_marker_version(dir.path() / "missing.json"), FileSystemError);
}

TEST(Wait, EndedProcessReturnsAtOnce) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    wait_for_process(pid, 5000);
    wait_for_process_polling(pid, 5000);
    // Both waits together must stay far below their limit, so neither may sit out its time for a
    // process already reaped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(Wait, WaitsForTheEndAndTimesOut) {
    // The child ends when the test lets it, through a pipe, a while after the wait has begun; the
    // wait comes back once it has ended (readable as soon as it ends, reaped or not), and not before.
    int gate[2];
    // Created before the fork so that both processes share it. Each then closes the end it doesn't
    // use; if the child kept the write end, its read would never see the end of the pipe.
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(gate[1]);
        char byte = 0;
        // Blocks until the parent's write end closes and read returns 0. Only an interruption by a
        // signal repeats it.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    // Started after the fork, so the child is not forked while this thread runs. Closing the write
    // end is what lets the child finish.
    std::thread release([end = gate[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(end);
    });
    wait_for_process(pid, 60000);
    // WNOHANG gives the process number only if the child has already ended. A wait that returned
    // too early would give 0 here.
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    EXPECT_EQ(reaped, pid);  // ended: there to be reaped at once
    release.join();
    // Reached only after a failed check: the gate is open by now, so this blocking call ends and
    // leaves no zombie.
    if (reaped != pid) ::waitpid(pid, nullptr, 0);

    // Sleeps until it is killed at the end of the test, so it is alive for each time-out check
    // that uses it.
    const pid_t stays = ::fork();
    if (stays == 0) {
        ::pause();
        ::_exit(0);
    }
    try {
        wait_for_process(stays, 200);
        ADD_FAILURE() << "no time-out";
    } catch (const korvane::core::Error& e) {
        EXPECT_STREQ(e.what(), "KORVANE không đóng trong thời gian cho phép.");
    }
    EXPECT_THROW(wait_for_process_polling(stays, 200), korvane::core::Error);

    // Seen from another user a process answers EPERM, which still means it is alive: as root, a child
    // that became nobody looks at this test's process; as an ordinary user, this process looks at
    // process 1, which belongs to root.
    if (running_as_root()) {
        const pid_t other = ::fork();
        if (other == 0) {
            // The group must change first: once the user is no longer root, setresgid would be
            // refused.
            if (::setresgid(child_gid(), child_gid(), child_gid()) != 0 ||
                ::setresuid(child_uid(), child_uid(), child_uid()) != 0)
                ::_exit(3);
            // The child reports through its exit code: 0 when the wait timed out as it should, 1
            // when it returned as if the process had ended, 3 when the change of user failed.
            try {
                wait_for_process_polling(stays, 200);
            } catch (const korvane::core::Error&) {
                ::_exit(0);
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        // The owner of /proc/1 is the user of process 1. If that were the current user, no EPERM
        // would arise and the check below would prove nothing.
        struct stat init {};
        ASSERT_EQ(::stat("/proc/1", &init), 0);
        ASSERT_NE(init.st_uid, ::geteuid()) << "process 1 must belong to another user";
        EXPECT_THROW(wait_for_process_polling(1, 200), korvane::core::Error);
    }
    ::kill(stays, SIGKILL);
    ::waitpid(stays, nullptr, 0);
}
