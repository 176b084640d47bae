#pragma once
// The application's side of handing an update over to KORVANEUpdater: the updater's command line,
// the "pending" record, and starting the updater detached so that it outlives the application.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update {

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

}  // namespace korvane::update
