/*
 * Hands a staged update over to a separate updater process. launch_installer settles the
 * installation folder, picks an updater program from it, runs the updater's path tests, copies
 * that program to the update folder and starts the copy from one UpdaterLaunch. check_installation
 * goes through the same tests without a staging folder, so it can run before one exists. A path
 * that cannot be read during these tests becomes InstallationRefused, which carries the
 * installation folder.
 */
#include "update/handover.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "update/updater/checks/folder_checks.hpp"
#include "update/upkeep.hpp"

#include <unistd.h>

#include <system_error>

namespace korvane::update {

// Works on the path's text alone, without touching the disk: "/opt/korvane/" loses its trailing
// separator and gives "/opt/korvane.backup".
std::filesystem::path backup_folder_for(const std::filesystem::path& install_dir) {
    std::filesystem::path folder = install_dir.lexically_normal();
    // The root is its own parent, so it is left as it is and fails the empty-name test below.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();  // a trailing separator
    const std::string name = folder.filename().string();
    // Normalizing can still leave a dot name: "a/.." becomes "." and "../.." keeps its last "..".
    if (name.empty() || name == "." || name == "..")
        throw core::Error("Không tạo được đường dẫn backup cho " + install_dir.string() + ".");
    return folder.parent_path() / (name + ".backup");
}

// Each option and each value is an item of its own, so a path with spaces needs no quoting.
std::vector<std::string> updater_arguments(const UpdaterLaunch& launch) {
    return {launch.updater.string(),
            "--parent-pid",
            core::format_int(launch.parent_pid),
            "--staging",
            launch.staging.string(),
            "--install-dir",
            launch.install_dir.string(),
            "--backup-dir",
            launch.backup_dir.string(),
            "--log-path",
            launch.log_path.string(),
            "--status-path",
            launch.status_path.string()};
}

void write_pending_status(const std::filesystem::path& status_path, const std::filesystem::path& staging,
                          std::string_view current_version) {
    core::Json::Object record;
    record.set("status", core::Json("pending"));
    record.set("staging", core::Json(staging.string()));
    record.set("current_version", core::Json(current_version));
    platform::write_file_atomic(status_path, core::to_json(core::Json(std::move(record))));
}

pid_t start_updater(const UpdaterLaunch& launch) {
    // The working folder is the one field of the launch that is not in the argument vector.
    return platform::start_detached(updater_arguments(launch), {.working_directory = launch.working_directory});
}

namespace {

namespace fs = std::filesystem;

// A path the updater's tests could not read refuses the installation: nothing can be checked there.
InstallationRefused unreadable(const fs::filesystem_error& error, const fs::path& install_dir) {
    // The message names the path that failed, which can differ from the installation folder kept
    // in the exception.
    return InstallationRefused("Không đọc được đường dẫn " + error.path1().string() + ": " + error.code().message() + ".",
                               install_dir);
}

fs::path installation_or_running(const std::optional<fs::path>& install_dir) {
    try {
        // weakly_canonical accepts a path whose last parts do not exist, so a missing folder is
        // not refused here.
        return install_dir ? fs::weakly_canonical(*install_dir) : running_installation();
    } catch (const fs::filesystem_error& error) {
        // With no argument it was the running program's link that failed, so no folder is known
        // and an empty path is carried.
        throw unreadable(error, install_dir.value_or(fs::path()));
    }
}

// The paths as the updater resolves its command line, and its own tests on them; `staging` none for
// the tests of the installation alone.
void run_updater_checks(const std::optional<fs::path>& staging, const fs::path& install_dir) {
    try {
        const fs::path install = updater::resolve(install_dir);
        // The backup name comes from the resolved folder, so it sits beside the real installation
        // and not beside a link to it.
        const fs::path backup = updater::resolve(backup_folder_for(install));
        if (staging) updater::validate_paths(updater::resolve(*staging), install, backup);
        else updater::validate_installation(install, backup);
    } catch (const core::Error& refusal) {
        // This also turns backup_folder_for's error for a nameless folder into a refusal, with its
        // text kept.
        throw InstallationRefused(refusal.what(), install_dir);
    } catch (const fs::filesystem_error& error) {
        throw unreadable(error, install_dir);
    }
}

}  // namespace

fs::path running_installation() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void check_installation(const std::optional<fs::path>& install_dir) {
    run_updater_checks(std::nullopt, installation_or_running(install_dir));
}

void launch_installer(const UpdateService& service, const std::filesystem::path& staging,
                      const std::optional<std::filesystem::path>& install_dir_arg) {
    const fs::path root = service.update_root();
    fs::create_directories(root);
    if (service.platform_name() == "macos")
        throw core::Error("Bản KORVANE này không cài được bản cập nhật cho macOS.");

    const fs::path install_dir = installation_or_running(install_dir_arg);

    std::optional<fs::path> updater;
    for (const std::string_view name : LINUX_UPDATER_EXECUTABLES) {
        const fs::path candidate = install_dir / std::string(name);
        // With an error code, a candidate that is missing or unreadable counts as not found and
        // the next name is tried.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            updater = candidate;
            break;
        }
    }
    if (!updater) throw core::Error("Thiếu KORVANEUpdater hoặc updater tương thích trong bản cài đặt.");
    // The application quits once the updater runs: never for an update that the updater refuses.
    run_updater_checks(staging, install_dir);

    // The copy outside the installation folder is what runs: the updater renames that folder.
    const fs::path copy = root / "KORVANEUpdater";
    // The program is copied under a temporary name first, so a copy that fails halfway never
    // stands under the final name.
    const fs::path temporary = platform::temporary_path_beside(copy);
    try {
        fs::copy_file(*updater, temporary, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& error) {
        std::error_code ignored;
        // A failed cleanup is ignored so that the copy's own error is the one reported.
        fs::remove(temporary, ignored);
        throw core::Error("Không sao chép được " + updater->string() + ": " + error.code().message() + ".");
    }
    platform::replace_file_atomic(temporary, copy);

    UpdaterLaunch launch;
    launch.updater = copy;
    launch.parent_pid = ::getpid();
    launch.staging = staging;
    launch.install_dir = install_dir;
    launch.backup_dir = backup_folder_for(install_dir);
    launch.log_path = root / "updater.log";
    launch.status_path = root / "updater-status.json";
    launch.working_directory = root;

    fs::remove(launch.log_path);  // a missing log is no error; any other failure is thrown
    // Written before the start, so this record cannot overwrite anything the updater puts in the
    // same file.
    write_pending_status(launch.status_path, staging, service.current_version());
    start_updater(launch);
}

}  // namespace korvane::update
