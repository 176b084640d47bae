#include "update/handover.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"

namespace korvane::update {

std::filesystem::path backup_folder_for(const std::filesystem::path& install_dir) {
    std::filesystem::path folder = install_dir.lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();  // a trailing separator
    const std::string name = folder.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw core::Error("Không tạo được đường dẫn backup cho " + install_dir.string() + ".");
    return folder.parent_path() / (name + ".backup");
}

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
    return platform::start_detached(updater_arguments(launch), {.working_directory = launch.working_directory});
}

}  // namespace korvane::update
