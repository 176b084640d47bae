// The whole program: the command line read, the wait for the application, the update applied,
// every state recorded, the new version started; a failure ends in the error file.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "update/updater/records.hpp"
#include "update/updater/updater_helper.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

const char* const ROOT_REFUSED = "Không được chạy updater với quyền root.";

OptionalPath resolve(const OptionalPath& p) {
    if (!p) return std::nullopt;
    return updater::resolve(*p);
}

}  // namespace

int run(const std::vector<std::string>& args, const RunSettings& settings) {
    const ParsedCommandLine parsed = parse_command_line(args);
    if (parsed.kind == ParsedCommandLine::Kind::Help) {
        std::cout << usage_text() << std::flush;
        return 0;
    }
    if (parsed.kind == ParsedCommandLine::Kind::Rejected) {
        std::cerr << usage_text() << "KORVANEUpdater: lỗi: " << parsed.reason << "\n" << std::flush;
        return 2;
    }
    // An update never runs with the rights of root: it would leave root-owned files in the user's
    // installation and could be turned on any folder of the system.
    if (::getuid() == 0 || ::geteuid() == 0) {
        std::cerr << "KORVANEUpdater: " << ROOT_REFUSED << "\n" << std::flush;
        return 1;
    }
    // A file-size limit shows up as a failed write (and a rollback), not as a killed process.
    ::signal(SIGXFSZ, SIG_IGN);

    const OptionalPath error_file = error_file_path();
    try {
        const CommandLine& given = parsed.options;
        const fs::path staging = resolve(given.staging);
        const fs::path install_dir = resolve(given.install_dir);
        const fs::path backup_dir = resolve(given.backup_dir);
        const OptionalPath log_path = resolve(given.log_path);
        const OptionalPath status_path = resolve(given.status_path);
        // One line of the log and the record of the state it tells. The record is written whatever
        // the log does; a failed log line still fails the run, once the record is there.
        const auto record = [&](std::string_view message, std::string_view status, const core::Json::Object& extra) {
            std::exception_ptr log_failure;
            try {
                append_log(log_path, message);
            } catch (...) {
                log_failure = std::current_exception();
            }
            write_status(status_path, status, extra);
            if (log_failure) std::rethrow_exception(log_failure);
        };
        try {
            record("Updater khởi động; chờ PID " + core::format_int(given.parent_pid) + " thoát.",
                   "waiting_for_app_exit", {});
            wait_for_process(given.parent_pid, settings.wait_timeout_ms);
            record("App cũ đã thoát; bắt đầu thay thế.", "installing", {});
            const std::string version = apply_update(staging, install_dir, backup_dir, log_path, settings);
            write_status(status_path, "installed", {{"version", core::Json(version)}});
            if (settings.after_step) settings.after_step("installed");
            const auto executable = first_app_executable(install_dir);
            if (!executable)
                throw core::Error("Không tìm thấy file thực thi " + std::string(APP_NAME) + " sau cập nhật.");
            platform::start_detached({executable->string()},
                                     {.working_directory = install_dir, .environment = clean_child_environment()});
            record("Đã mở lại " + std::string(APP_NAME) + " " + version + ".", "restarted",
                   {{"version", core::Json(version)}});
            return 0;
        } catch (const std::exception& e) {
            // The failure reaches the log and the status file as far as each can take it, and the
            // error file keeps this reason: a log or status file that fails now does not replace it.
            const std::string text = e.what();
            try {
                append_log(log_path, "CẬP NHẬT THẤT BẠI: " + text);
            } catch (...) {
            }
            try {
                write_status(status_path, "failed", {{"error", core::Json(text)}});
            } catch (...) {
            }
            throw;
        }
    } catch (const std::exception& e) {
        if (error_file) {
            try {
                platform::write_file_atomic(*error_file, e.what());
            } catch (...) {
            }
        }
        return 1;
    } catch (...) {
        return 1;
    }
}

std::map<std::string, std::string> clean_child_environment() { return platform::clean_child_environment(); }

}  // namespace korvane::update::updater
