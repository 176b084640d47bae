#pragma once
// The application's side of handing an update over to KORVANEUpdater: the updater's command line,
// the "pending" record, and starting the updater detached so that it outlives the application.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace korvane::update {

class UpdateService;

// The updater would refuse this installation: the updater's own reason as the message, and the
// installation folder it was given, so that the user can be told how to update an installation of
// that kind instead.
class InstallationRefused : public core::ValueError {
public:
    InstallationRefused(const std::string& reason, std::filesystem::path install_dir)
        : ValueError(reason), install_dir_(std::move(install_dir)) {}
    const std::filesystem::path& install_dir() const { return install_dir_; }

private:
    std::filesystem::path install_dir_;
};

// The folder of the running executable, links resolved: what an update replaces.
std::filesystem::path running_installation();

// The updater's own tests of `install_dir` (by default the running installation) and of its backup
// name, made as the updater will make them; throws InstallationRefused when they refuse, and when
// the installation's path cannot be read. Touches nothing. Run before anything is downloaded, so
// that nothing is fetched for an update that could not be installed.
void check_installation(const std::optional<std::filesystem::path>& install_dir = std::nullopt);

struct UpdaterLaunch {
    std::filesystem::path updater;  // the updater's copy in the update folder
    pid_t parent_pid = 0;           // the application's own process id
    std::filesystem::path staging;
    std::filesystem::path install_dir;
    std::filesystem::path backup_dir;
    std::filesystem::path log_path;
    std::filesystem::path status_path;
    std::filesystem::path working_directory;  // the update folder
};

// "<install>.backup" beside the installation folder. Throws core::Error for a folder without a
// name of its own (the root), from which no backup name can be formed.
std::filesystem::path backup_folder_for(const std::filesystem::path& install_dir);

// The updater's argument vector: its path and the six options with their values, thirteen items.
std::vector<std::string> updater_arguments(const UpdaterLaunch& launch);

// Replaces the status file with {"status": "pending", "staging": ..., "current_version": ...}
// (non-ASCII characters escaped), through the atomic file helper.
void write_pending_status(const std::filesystem::path& status_path, const std::filesystem::path& staging,
                          std::string_view current_version);

// Starts the updater in a session of its own with an argument vector only, standard input from
// /dev/null and the update folder as working folder; does not wait. Throws core::Error with the
// system's text when it cannot be started. Returns the updater's process id.
pid_t start_updater(const UpdaterLaunch& launch);

// The whole hand-over of a staged update: the updater found beside the running program (the first
// name of LINUX_UPDATER_EXECUTABLES in `install_dir`, by default the folder of the running
// executable with links resolved), then the updater's own tests of the three folders (a refusal is
// InstallationRefused, and nothing is copied, written or started), then the updater is copied to
// "KORVANEUpdater" in the update folder (replacing an earlier copy in one step, so a copy that still
// runs is not disturbed), the earlier log is deleted, the "pending" record written and the copy
// started detached with this process's id.
// Returns once it runs; does not end the application. Every failure is thrown with its text.
// Linux only: a macOS bundle swap is not part of this build.
void launch_installer(const UpdateService& service, const std::filesystem::path& staging,
                      const std::optional<std::filesystem::path>& install_dir = std::nullopt);

}  // namespace korvane::update
