/*
 * Starts a throwaway HTTPS server as a child process and tells tests where to reach it. The
 * constructor creates a temporary directory, writes keys, certificates and routes into it, then
 * launches the server and learns its ports from the first line it prints. Tests connect with
 * origin() and ca_file() and read back what was asked through requests(). The child and the
 * directory last until stop(), which the destructor calls.
 */
#pragma once
// A real HTTPS server on the loopback interface for the client's tests: a test CA and leaf
// certificates made with the openssl program at test time, and /usr/bin/python3 serving a table of
// routes (https_server.py) on one port per certificate.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace korvane::online::testing {

class LoopbackServer {
public:
    // Certificates: "good" (localhost and 127.0.0.1, signed by the test CA), "wrong_host" (only
    // other.example), "expired", "untrusted" (signed by another CA); plus the "silent" port.
    // `good_port` fixes the port of the "good" certificate (0: any free port).
    explicit LoopbackServer(const core::Json& routes, int good_port = 0) : good_port_(good_port) {
        // A proxy from the environment must not carry loopback calls elsewhere.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korvane-https-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        // The destructor does not run for an object whose constructor throws, so a half-made
        // directory or a running child has to be cleaned up here.
        try {
            make_certificates();
            // The temporary stream closes at the end of this statement, so the routes are on disk
            // before start() launches the program that reads them.
            std::ofstream(dir_ / "routes.json") << core::to_json(routes, {.ensure_ascii = false});
            start();
        } catch (...) {
            stop();
            throw;
        }
    }
    ~LoopbackServer() { stop(); }

    // A second call does no harm: pid_ is then -1 and removing a missing directory is no error.
    // The child is killed and reaped before its directory goes, so it can't write there any more;
    // the error code keeps file errors from throwing out of the destructor.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // An unknown name throws std::out_of_range.
    int port(const std::string& name) const { return ports_.at(name); }
    // Has no slash at the end, so a path prefix such as "/current" can be appended directly.
    std::string origin(const std::string& name = "good") const {
        return "https://127.0.0.1:" + core::format_int(port(name));
    }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    // Paths the server was asked for, in order.
    std::vector<std::string> requests() const {
        // Reads the log file afresh on each call, one JSON object per line. If the file does not
        // exist yet, the loop ends at once and the list is empty.
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);) out.push_back(core::parse_json(line).at("path").as_string());
        return out;
    }

private:
    void run(const std::vector<std::string>& argv) {
        // Running inside dir_ lets the openssl calls use bare file names such as "ca.pem".
        const auto r = platform::run_process(argv, {.timeout_seconds = 60, .working_directory = dir_});
        if (!r.ok()) throw std::runtime_error("openssl failed: " + r.start_error + r.stderr_data);
    }

    void make_certificates() {
        if (!platform::find_executable("openssl"))
            throw std::runtime_error("the openssl program is missing (Debian package openssl)");
        // The dn section stays empty because the subjects come from -subj; the ca section is the
        // one that -extensions picks for the two signing certificates.
        std::ofstream(dir_ / "openssl.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n"
                                               "[ca]\nbasicConstraints=critical,CA:TRUE\n"
                                               "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n";
        const std::map<std::string, std::string> sans = {
            {"good", "DNS:localhost,IP:127.0.0.1"}, {"wrong_host", "DNS:other.example"},
            {"expired", "DNS:localhost,IP:127.0.0.1"}, {"untrusted", "DNS:localhost,IP:127.0.0.1"}};
        // Clients get only ca.pem through ca_file(); rogue exists to sign the "untrusted"
        // certificate.
        for (const char* ca : {"ca", "rogue"})
            run({"openssl", "req", "-x509", "-config", "openssl.cnf", "-extensions", "ca", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:P-256", "-nodes", "-keyout", std::string(ca) + ".key", "-out",
                 std::string(ca) + ".pem", "-subj", std::string("/CN=KORVANE test ") + ca, "-days", "2"});
        int serial = 10;
        // The map is walked in name order, so expired gets serial 10, good 11, untrusted 12 and
        // wrong_host 13.
        for (const auto& [name, san] : sans) {
            std::ofstream(dir_ / (name + ".ext")) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                                  << "subjectAltName=" << san << "\n";
            run({"openssl", "req", "-new", "-config", "openssl.cnf", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                 "/CN=" + name});
            const std::string issuer = name == "untrusted" ? "rogue" : "ca";
            // A lifetime of -1 days puts the end date in the past. Names and issuer match those of
            // "good", so expiry is the one reason to refuse that certificate.
            run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                 "-set_serial", core::format_int(serial++), "-days", name == "expired" ? "-1" : "2", "-extfile",
                 name + ".ext", "-out", name + ".pem"});
        }
    }

    void start() {
        const char* python = "/usr/bin/python3";
        if (::access(python, X_OK) != 0) throw std::runtime_error("/usr/bin/python3 is missing");
        std::vector<std::string> args = {python, KORVANE_ONLINE_TEST_DIR "/https_server.py",
                                         (dir_ / "routes.json").string(), (dir_ / "requests.log").string()};
        // With port 8443 fixed, the first argument reads good@8443=DIR/good.pem:DIR/good.key,
        // where DIR is dir_; with port 0 the "@8443" part is left out.
        for (const char* name : {"good", "wrong_host", "expired", "untrusted"})
            args.push_back(std::string(name) +
                           (std::string(name) == "good" && good_port_ ? "@" + core::format_int(good_port_) : "") + "=" +
                           (dir_ / (std::string(name) + ".pem")).string() + ":" +
                           (dir_ / (std::string(name) + ".key")).string());
        // These pointers lead into the strings of args, so args must not change until the child is
        // started.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = ::posix_spawn(&pid_, python, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            // A failed spawn leaves the pid unspecified, and stop() must not kill whatever process
            // it happens to name.
            pid_ = -1;
            throw std::runtime_error("cannot start /usr/bin/python3");
        }
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        // Collects output until a full line is there, waiting up to 20 seconds for each piece. If
        // the child exits early, read returns 0 because the parent has closed its own copy of the
        // write end; otherwise the wait would run to the limit.
        while (line.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 20000) <= 0) break;
            char buf[512];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (line.find('\n') == std::string::npos) throw std::runtime_error("the loopback HTTPS server did not start");
        const core::Json ports = core::parse_json(line);
        for (const auto& [name, value] : ports.as_object()) ports_[name] = static_cast<int>(value.as_int());
    }

    int good_port_ = 0;
    std::filesystem::path dir_;
    // Above zero only while a child is running; stop() relies on this, since kill with 0 or a
    // negative number addresses a group of processes.
    pid_t pid_ = -1;
    std::map<std::string, int> ports_;
};

}  // namespace korvane::online::testing
