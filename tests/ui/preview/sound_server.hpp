#pragma once
// A PulseAudio server of the test's own, with silent outputs only: started as a child process in
// a temporary folder of its own (home, runtime folder, socket and log), reached through its socket,
// stopped when the tests end. It runs in per-user mode as whoever runs the tests; as root (in CI)
// PulseAudio allows that with a warning.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace korvane::mainwindow::support {

// Descriptions of the two silent outputs the server offers.
inline const char* const SINK_A = "Korvane-Loa-A";
inline const char* const SINK_B = "Korvane-Loa-B";

class SoundServer {
public:
    // Starts the server and waits (at most 10 s) until it takes connections on its socket; false
    // with `failure` set otherwise.
    bool start(std::string& failure) {
        namespace fs = std::filesystem;
        const auto program = platform::find_executable("pulseaudio");
        if (!program) {
            failure = "pulseaudio is not installed (scripts/setup.sh installs it)";
            return false;
        }
        folder_ = test_support::make_temp_folder("korvane-sound");
        fs::create_directories(folder_ / "runtime");
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        socket_ = folder_ / "native";
        log_ = folder_ / "server.log";

        std::map<std::string, std::string> environment = platform::clean_child_environment();
        environment["XDG_RUNTIME_DIR"] = (folder_ / "runtime").string();
        environment["HOME"] = folder_.string();
        environment.erase("DBUS_SESSION_BUS_ADDRESS");
        const std::vector<std::string> argv = {
            program->string(), "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--disable-shm=yes", "--log-target=file:" + log_.string(),
            "-L", std::string("module-null-sink sink_name=korvane_a sink_properties=device.description=") + SINK_A,
            "-L", std::string("module-null-sink sink_name=korvane_b sink_properties=device.description=") + SINK_B,
            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()};
        try {
            pid_ = platform::start_detached(argv, {folder_, environment});
        } catch (const std::exception& error) {
            failure = std::string("pulseaudio did not start: ") + error.what();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure = "pulseaudio ended at once: " + log_text();
                return false;
            }
            // The socket file exists a moment before the server listens on it.
            if (accepts_connections()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        failure = "pulseaudio opened no socket within 10 s: " + log_text();
        stop();
        return false;
    }

    // Ends the server (SIGTERM, then SIGKILL after 5 s) and removes its folder.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) != pid_) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid_ = -1;
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    ~SoundServer() { stop(); }

    std::string address() const { return "unix:" + socket_.string(); }

    std::string log_text() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Whether a client can connect to the server's socket now.
    bool accepts_connections() const {
        const std::string path = socket_.string();
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

}  // namespace korvane::mainwindow::support
