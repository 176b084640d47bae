// The whole road of an update with the real programs: KORVANE (a development run, its service
// origin and key pointed at a loopback HTTPS server) starts under a virtual X server, its gate
// offers a newer version, the install button is clicked, the package is downloaded and checked,
// KORVANEUpdater takes over, the old program ends, the new one is started and the status file ends
// "restarted". The programs never run as root, which the updater refuses: run as root, the test
// starts them as nobody from a folder of its own under /tmp; run as an ordinary user, as that user.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/numbers.hpp"
#include "online/loopback.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"
#include "update/upkeep.hpp"
#include "update/upkeep/upkeep_support.hpp"

extern char** environ;

namespace korvane::gate {
namespace {

namespace fs = std::filesystem;
using core::Json;
using update::testing_support::KeyPair;
using update::testing_support::make_zip;
using update::testing_support::payload_with;
using update::testing_support::hex;
using update::testing_support::read_file;

constexpr uid_t NOBODY = 65534;

// Why this user may not listen on 127.0.0.1:443 (ports below 1024 need root), or "" when it may.
std::string privileged_port_refusal() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int refused = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    ::close(fd);
    return refused ? std::strerror(EACCES) : "";
}

void chown_tree(const fs::path& root) {
    ::lchown(root.c_str(), NOBODY, NOBODY);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), NOBODY, NOBODY);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The exit status, or nullopt when the process still runs after `seconds`.
std::optional<int> wait_for(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

class VirtualDisplay {
public:
    VirtualDisplay() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) throw std::runtime_error("Xvfb is missing (Debian package xvfb)");
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", core::format_int(fds[1]), "-ac", "-nolisten", "tcp", "-screen", "0",
                      "1366x768x24"},
                     {"PATH=/usr/bin:/bin"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string text;
        pollfd p{fds[0], POLLIN, 0};
        while (text.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
            char buf[64];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (pid_ < 0 || text.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + text.substr(0, text.find('\n'));
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

platform::ProcessResult xdotool(const std::string& display, std::vector<std::string> args, double timeout = 20) {
    ::setenv("DISPLAY", display.c_str(), 1);
    args.insert(args.begin(), "/usr/bin/xdotool");
    return platform::run_process(args, {.timeout_seconds = timeout});
}

TEST(EndToEnd, GateOffersTheUpdateAndTheUpdaterRestartsTheNewProgram) {
    const bool root_user = ::geteuid() == 0;
    if (!root_user) {
        if (const std::string refusal = privileged_port_refusal(); !refusal.empty())
            GTEST_SKIP() << "listening on 127.0.0.1:443 for the package server needs root (" << refusal << ")";
    }
    std::vector<const char*> tools = {"/usr/bin/xdotool", "/usr/bin/Xvfb"};
    if (root_user) tools.push_back("/usr/bin/setpriv");
    for (const char* tool : tools)
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (bash scripts/setup.sh installs it)";

    // Everything the programs use lies in a folder of the test's own under /tmp, which the user
    // nobody reaches whatever folder the checkout is in. The copied KORVANE is the tests' own build
    // of it, a development run there too.
    const test_support::SharedTempDir folder("korvane-e2e");
    const fs::path& root = folder.path();
    const fs::path install = root / "KORVANE-app";
    const fs::path home = root / "home";
    const fs::path started = root / "new-program-started";
    fs::create_directories(install);
    fs::create_directories(home / "data");
    fs::create_directories(home / "config");
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    fs::copy_file(KORVANE_PROGRAM, install / "KORVANE");
    fs::copy_file(KORVANE_UPDATER_PROGRAM, install / "KORVANEUpdater");

    // The new version: a stand-in program that notes it was started.
    const fs::path package = root / "KORVANE-2.6.0.zip";
    make_zip(package, {{"KORVANE", "#!/bin/sh\necho \"2.6.0 started\" > '" + started.string() + "'\n", 0100755},
                       {"KORVANEUpdater", "#!/bin/sh\nexit 0\n", 0100755},
                       {"LICENSE.txt", "KORVANE 2.6.0\n"}});
    const std::string zip = read_file(package);

    // One server on port 443 (the only port a package address may name) serves the signed policy
    // and the package it names.
    KeyPair keys;
    const Json envelope = keys.envelope(payload_with({{"latest_version", Json("2.6.0")},
                                                      {"minimum_supported_version", Json("2.0")},
                                                      {"download_url", Json("https://127.0.0.1/KORVANE-2.6.0.zip")},
                                                      {"sha256", Json(update::file_sha256(package))},
                                                      {"size", Json(static_cast<long long>(zip.size()))},
                                                      {"release_notes", Json(Json::Array{Json("Bản thử nghiệm")})}}));
    Json zip_route = Json::object();
    zip_route["hex"] = hex(zip);
    zip_route["type"] = "application/zip";
    Json policy_route = Json::object();
    policy_route["body"] = core::to_json(envelope);
    Json routes = Json::object();
    routes["/api/app/version"] = policy_route;
    routes["/KORVANE-2.6.0.zip"] = zip_route;
    std::optional<online::testing::LoopbackServer> server;
    try {
        server.emplace(routes, 443);
    } catch (const std::exception& e) {
        FAIL() << "the loopback HTTPS server could not listen on 127.0.0.1:443 (in use?): " << e.what();
    }

    // The program trusts only the CA list beside it: here the two test CAs.
    std::ofstream(install / "korvane-ca-certificates.crt") << read_file(server->ca_file());
    if (root_user) chown_tree(root);

    VirtualDisplay display;
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "DISPLAY=" + display.name(),
        "QT_QPA_PLATFORM=xcb",
        "no_proxy=127.0.0.1,localhost",
        "NO_PROXY=127.0.0.1,localhost",
        "VANTORIX_API_BASE_URL=https://127.0.0.1",
        "VANTORIX_SERVER_PUBLIC_KEY_B64=" + keys.public_b64(),
    };
    std::vector<std::string> command = {(install / "KORVANE").string()};
    if (root_user) command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const pid_t program = spawn(command, env);
    ASSERT_GT(program, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{program};

    // The gate's update dialog appears before any main window; its install button sits at the
    // bottom right.
    const auto found = xdotool(display.name(), {"search", "--sync", "--onlyvisible", "--name", "KORVANE .* Update"}, 60);
    ASSERT_TRUE(found.ok()) << "no update dialog: " << found.stderr_data;
    const std::string window = found.stdout_data.substr(0, found.stdout_data.find('\n'));
    const auto geometry = xdotool(display.name(), {"getwindowgeometry", "--shell", window});
    ASSERT_TRUE(geometry.ok());
    int width = 0, height = 0;
    for (const std::string key : {"WIDTH=", "HEIGHT="}) {
        const size_t at = geometry.stdout_data.find(key);
        ASSERT_NE(at, std::string::npos) << geometry.stdout_data;
        const auto value = core::parse_int(geometry.stdout_data.substr(at + key.size(),
                                                                       geometry.stdout_data.find('\n', at) - at - key.size()));
        ASSERT_TRUE(value);
        (key == "WIDTH=" ? width : height) = static_cast<int>(*value);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto clicked = xdotool(display.name(), {"mousemove", "--window", window, core::format_int(width - 70),
                                                  core::format_int(height - 28), "click", "1"});
    ASSERT_TRUE(clicked.ok()) << clicked.stderr_data;

    // The old program ends by itself once the updater runs.
    const std::optional<int> status = wait_for(program, 90);
    ASSERT_TRUE(status) << "KORVANE did not end after the install button";
    EXPECT_EQ(*status, 0);

    const fs::path updates = home / "data" / "Vantorix Zede" / "updates";
    std::string last;
    for (int i = 0; i < 600; ++i) {
        last = read_file(updates / "updater-status.json");
        if (last.find("\"restarted\"") != std::string::npos && fs::exists(started)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Json record = core::parse_json(last);
    EXPECT_EQ(record.at("status").as_string(), "restarted") << last << "\n" << read_file(updates / "updater.log");
    EXPECT_EQ(read_file(started), "2.6.0 started\n");
    // The installation now holds the new tree; the old one is the backup beside it.
    EXPECT_EQ(read_file(install / "LICENSE.txt"), "KORVANE 2.6.0\n");
    EXPECT_TRUE(fs::exists(root / "KORVANE-app.backup" / "korvane-ca-certificates.crt"));
    // The gate asked for the policy once, then the package was fetched.
    const std::vector<std::string> asked = server->requests();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0].rfind("/api/app/version?", 0), 0u) << asked[0];
    EXPECT_EQ(asked[1], "/KORVANE-2.6.0.zip");
}

}  // namespace
}  // namespace korvane::gate
