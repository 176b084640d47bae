// The whole road of an update with the real programs, in the self-contained layout: the layout is
// installed from this build into a folder of the test's own (its KORVANE the tests' development
// build of the program, whose service origin and key point at a loopback HTTPS server), and a
// package for a higher version is made by the same install and packing, its program the same
// build re-stamped with the higher version and an asset file of its own put in. KORVANE starts
// under a virtual X server, its gate offers the package, the install button is clicked, the
// package is downloaded and checked, KORVANEUpdater takes over, the old program ends, and the new
// one starts from the layout folder, checks again and opens its window with the new version: the
// program, the updater and the assets in the folder are the package's. The programs never run as
// root, which the updater refuses: run as root, the test starts them as nobody from a folder of its
// own under /tmp; run as an ordinary user, as that user.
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
#include <fstream>
#include <thread>

#include "core/numbers.hpp"
#include "online/endpoints.hpp"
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
using update::testing_support::payload_with;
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
        // On the abstract socket alone: nothing of the server stays in /tmp/.X11-unix.
        pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", core::format_int(fds[1]), "-ac", "-nolisten", "tcp", "-nolisten",
                      "unix", "-screen", "0", "1366x768x24"},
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

// The version `version` with its last digit one higher, of the same length: a re-stamped program
// must keep every byte in place.
std::string next_version(const std::string& version) {
    if (version.empty() || version.back() < '0' || version.back() > '8')
        throw std::runtime_error("cannot re-stamp version " + version + " in place");
    std::string next = version;
    ++next.back();
    return next;
}

// The program at `from` as a program of version `to`: every occurrence of the version text `from`
// replaced, written to `output` (executable). Returns how many were replaced.
int restamp(const fs::path& program, const std::string& from, const std::string& to, const fs::path& output) {
    std::string bytes = read_file(program);
    int count = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    std::ofstream(output, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(output, fs::perms(0755));
    return count;
}

platform::ProcessResult run_ok(const std::vector<std::string>& argv) {
    return platform::run_process(argv, {.timeout_seconds = 120});
}

// This build's self-contained layout in `folder`, by its install component.
void install_layout(const fs::path& folder, bool strip) {
    std::vector<std::string> argv = {KORVANE_CMAKE_COMMAND, "--install", KORVANE_BINARY_DIR, "--component",
                                     "korvane_layout", "--prefix", folder.string()};
    if (strip) argv.push_back("--strip");
    const auto installed = run_ok(argv);
    if (!installed.ok()) throw std::runtime_error("installing the layout failed: " + installed.stderr_data);
}

// Ends, by its id, every process that runs the program at `program` (the relaunched KORVANE is not
// this test's child).
void end_programs_of(const fs::path& program) {
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto pid = core::parse_int(it->path().filename().string());
        std::error_code unreadable;
        if (pid && fs::read_symlink(it->path() / "exe", unreadable) == program) ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }
}

TEST(EndToEnd, TheLayoutUpdatesWholeThroughTheGateAndTheUpdater) {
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
    // nobody reaches whatever folder the checkout is in.
    const test_support::SharedTempDir folder("korvane-e2e");
    const fs::path& root = folder.path();
    const fs::path layout = root / "opt" / "korvane";
    const fs::path tree = root / "package-tree";
    const fs::path home = root / "home";
    for (const char* sub : {"data", "config", "runtime"}) fs::create_directories(home / sub);
    ::chmod((home / "runtime").c_str(), 0700);

    const std::string old_version(online::APP_VERSION);
    const std::string new_version = next_version(old_version);
    const std::string new_asset = "korvane-" + new_version + ".txt";

    // The installed layout of this build; its program the tests' development build.
    install_layout(layout, false);
    fs::copy_file(KORVANE_PROGRAM, layout / "KORVANE", fs::copy_options::overwrite_existing);
    // The package for the higher version: the same layout, stripped, its program re-stamped and an
    // asset of its own in it.
    install_layout(tree, true);
    fs::path stripped = KORVANE_PROGRAM;
    if (!std::string(KORVANE_STRIP).empty()) {
        stripped = root / "KORVANE.stripped";
        ASSERT_TRUE(run_ok({KORVANE_STRIP, "-o", stripped.string(), KORVANE_PROGRAM}).ok());
    }
    ASSERT_GE(restamp(stripped, old_version, new_version, tree / "KORVANE"), 1) << "no version text in the program";
    std::ofstream(tree / "assets" / new_asset) << "asset of " << new_version << "\n";
    // Each of the three comes from the package, told apart from what is installed.
    ASSERT_NE(read_file(tree / "KORVANEUpdater"), read_file(layout / "KORVANEUpdater"));
    ASSERT_FALSE(fs::exists(layout / "assets" / new_asset));

    // One server on port 443 (the only port a package address may name) serves the signed policy
    // and the package it names, both read from files at each request: the package holds the
    // server's CA, and the policy the package's digest.
    const std::string package_name = "KORVANE-" + new_version + "-linux-x64.zip";
    const fs::path package = root / package_name;
    const fs::path policy = root / "policy.json";
    Json routes = Json::object();
    Json policy_route = Json::object();
    policy_route["file"] = policy.string();
    routes["/api/app/version"] = policy_route;
    Json zip_route = Json::object();
    zip_route["file"] = package.string();
    zip_route["type"] = "application/zip";
    routes["/" + package_name] = zip_route;
    std::optional<online::testing::LoopbackServer> server;
    try {
        server.emplace(routes, 443);
    } catch (const std::exception& e) {
        FAIL() << "the loopback HTTPS server could not listen on 127.0.0.1:443 (in use?): " << e.what();
    }
    // The programs, old and new, trust only the CA list beside them: here the two test CAs.
    for (const fs::path& ca : {layout / "korvane-ca-certificates.crt", tree / "korvane-ca-certificates.crt"})
        std::ofstream(ca, std::ios::trunc) << read_file(server->ca_file());
    const auto packed = run_ok({KORVANE_CMAKE_COMMAND, "-DKORVANE_PACKAGE_TREE=" + tree.string(),
                                "-DKORVANE_PACKAGE=" + package.string(),
                                std::string("-DKORVANE_PACKAGE_ZIP=") + KORVANE_PACKAGE_ZIP, "-P",
                                std::string(KORVANE_SOURCE_ROOT) + "/cmake/UpdatePackage.cmake"});
    ASSERT_TRUE(packed.ok()) << packed.stdout_data << packed.stderr_data;
    KeyPair keys;
    std::ofstream(policy) << core::to_json(keys.envelope(
        payload_with({{"latest_version", Json(new_version)},
                      {"minimum_supported_version", Json("2.0")},
                      {"download_url", Json("https://127.0.0.1/" + package_name)},
                      {"sha256", Json(update::file_sha256(package))},
                      {"size", Json(static_cast<long long>(fs::file_size(package)))},
                      {"release_notes", Json(Json::Array{Json("Bản thử nghiệm")})}})));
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
    const fs::path program_path = layout / "KORVANE";
    std::vector<std::string> command = {program_path.string()};
    if (root_user) command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const pid_t program = spawn(command, env);
    ASSERT_GT(program, 0);
    struct Reaper {
        pid_t pid;
        fs::path program;
        ~Reaper() {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            end_programs_of(program);  // the new program, started by the updater
        }
    } reaper{program, program_path};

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
        if (last.find("\"restarted\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Json record = core::parse_json(last);
    ASSERT_EQ(record.at("status").as_string(), "restarted") << last << "\n" << read_file(updates / "updater.log");
    EXPECT_EQ(record.at("version").as_string(), new_version);

    // The new program runs from the layout folder: its gate found nothing newer than itself and
    // its window shows the version it was re-stamped with.
    const std::string title = "KORVANE v" + new_version;
    std::string pattern;
    for (const char ch : title) pattern += ch == '.' ? std::string("\\.") : std::string(1, ch);
    const auto main_window = xdotool(display.name(), {"search", "--sync", "--onlyvisible", "--name", pattern}, 60);
    ASSERT_TRUE(main_window.ok()) << "no window of version " << new_version << ": " << main_window.stderr_data;
    const auto owner = xdotool(display.name(), {"getwindowpid", main_window.stdout_data.substr(0, main_window.stdout_data.find('\n'))});
    ASSERT_TRUE(owner.ok()) << owner.stderr_data;
    const auto new_pid = core::parse_int(owner.stdout_data.substr(0, owner.stdout_data.find('\n')));
    ASSERT_TRUE(new_pid);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + core::format_int(*new_pid) + "/exe", ec), program_path);

    // Program, updater and assets in the folder are the package's; the old tree is the backup.
    EXPECT_EQ(read_file(layout / "KORVANE"), read_file(tree / "KORVANE"));
    EXPECT_EQ(read_file(layout / "KORVANEUpdater"), read_file(tree / "KORVANEUpdater"));
    EXPECT_EQ(read_file(layout / "assets" / new_asset), "asset of " + new_version + "\n");
    EXPECT_EQ(read_file(layout / "assets" / "korvane-logo.png"), read_file(tree / "assets" / "korvane-logo.png"));
    EXPECT_NE(::access((layout / "KORVANEUpdater").c_str(), X_OK), -1);  // the next update copies it
    EXPECT_EQ(core::parse_json(read_file(layout / ".vantorix-update.json")).at("version").as_string(), new_version);
    const fs::path backup = root / "opt" / "korvane.backup";
    EXPECT_EQ(read_file(backup / "KORVANE"), read_file(KORVANE_PROGRAM));
    EXPECT_FALSE(fs::exists(backup / "assets" / new_asset));
    // The old program asked for the policy, then fetched the package; the new one asked again.
    const std::vector<std::string> asked = server->requests();
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0].rfind("/api/app/version?", 0), 0u) << asked[0];
    EXPECT_EQ(asked[1], "/" + package_name);
    EXPECT_EQ(asked[2].rfind("/api/app/version?", 0), 0u) << asked[2];
}
}  // namespace
}  // namespace korvane::gate
