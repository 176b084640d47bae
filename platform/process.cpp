/*
 * Starts child processes through posix_spawn in two ways: one captures both output streams and
 * waits, the other leaves the program running in its own session and returns its process id. The
 * waiting path finds the program, opens two pipes, spawns, drains both pipes until they close or
 * the deadline passes, and then reaps the child under that same deadline. It reports a failed
 * start in its result, whereas the detached path throws.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/error.hpp"

extern char** environ;

namespace korvane::platform {

namespace {

// access() alone also accepts a directory that may be searched, hence the test for a regular file.
bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p{std::string(name)};
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry is skipped, not taken as the current directory: "/a::/b" tries /a and
        // then /b.
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    const auto program = find_executable(argv[0]);
    if (!program) {
        result.start_error = "program not found: " + argv[0];
        return result;
    }

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child's program; the dup2 copies made
    // below do not carry the flag and stay open there.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // The text is taken before the closes below, which may change errno.
        result.start_error = std::strerror(errno);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (options.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out ends everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default action
    // for the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // posix_spawn returns the error number itself, so the text comes from rc and not from
        // errno.
        result.start_error = std::strerror(rc);
        return result;
    }
    result.started = true;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(options.timeout_seconds));
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_data, &result.stderr_data};
    // Read ends still open. End of file can arrive on them because this process has already closed
    // its own write ends.
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        // Truncated to whole milliseconds, so 0.9 ms left counts as 0 and ends the run as timed
        // out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        // The cap of 1000 ms also keeps a very long time-out within int. A poll that returns 0
        // just goes round to the deadline check again.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed stream has fd -1, which poll ignores. A hang-up still leads to a read, as
            // data may remain in the pipe before end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // With a limit of 100 bytes and 90 stored, a read of 30 appends 10 and drops 20.
                // Reading goes on past the limit so that a full pipe does not block the child.
                const size_t room = options.max_output_bytes > sinks[i]->size() ? options.max_output_bytes - sinks[i]->size() : 0;
                sinks[i]->append(buffer, std::min(room, static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // The negative id addresses the child's whole process group. The child has not been reaped
    // yet, so its id cannot have passed to another process.
    if (result.timed_out) ::kill(-pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);

    int status = 0;
    while (true) {
        // After the kill a blocking wait is enough; before it, the loop below polls so that it can
        // watch the deadline.
        if (result.timed_out) {
            if (::waitpid(pid, &status, 0) >= 0 || errno != EINTR) break;
            continue;
        }
        // Output is closed; give the child until the deadline to exit.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            // Goes back to the blocking branch, which reaps the killed child.
            continue;
        }
        ::usleep(2000);
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // A child that exits by itself just before the kill still yields a normal status; a timed-out
    // run reports -1 all the same.
    if (result.timed_out) result.exit_code = -1;
    return result;
}

std::map<std::string, std::string> clean_child_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        // Entries without a name are left out. Only the first '=' splits, so "A=b=c" gives A the
        // value "b=c".
        if (eq == std::string_view::npos || eq == 0) continue;
        // emplace keeps the first entry when a name occurs twice.
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

pid_t start_detached(const std::vector<std::string>& argv, const DetachedOptions& options) {
    if (argv.empty() || argv[0].empty()) throw core::Error("Không có chương trình để chạy.");
    const std::filesystem::path program(argv[0]);
    // The error text tells two cases apart: EACCES when the path exists but is not an executable
    // regular file, ENOENT when access() cannot find it.
    if (!is_executable_file(program))
        throw core::Error("Không chạy được " + program.string() + ": " +
                          std::strerror(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT));

    std::vector<std::string> env_text;
    {
        const auto env = options.environment ? *options.environment : clean_child_environment();
        env_text.reserve(env.size());
        for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    // These pointers lead into the strings of env_text, which must stay unchanged until the spawn
    // returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
    // Nothing but the standard streams goes along, not even a descriptor that a library opened
    // without close-on-exec: the child closes the rest before it runs the program (close_range,
    // or one by one from /proc/self/fd on a kernel without it).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Signals this program ignores or blocks (a broken pipe, a file-size limit) are not passed on.
    sigset_t defaults;
    sigfillset(&defaults);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so both stay out of the set.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A new session brings a new process group too, so a signal sent to this process's group does
    // not reach the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw core::Error("Không chạy được " + program.string() + ": " + std::strerror(rc));
    return pid;
}

}  // namespace korvane::platform
