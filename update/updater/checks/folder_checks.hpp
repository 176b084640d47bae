#pragma once
// The tests that KORVANEUpdater makes on the folders of an update before it touches any of them.
// The application runs the very same tests before it hands an update over, so that it never quits
// for an update that the updater would refuse. No Qt: the updater links this too.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::update::updater {

inline constexpr std::string_view APP_NAME = "KORVANE";
// The application's executable under its current name first, then the names earlier releases had.
inline constexpr std::array<std::string_view, 4> APP_EXECUTABLES = {"KORVANE", "DRELLIX", "Quarne", "VantorixLite"};
inline constexpr std::string_view MARKER_NAME = ".vantorix-update.json";

// What the swap keeps beside the installation folder: the backup, its own hidden folders, its
// journal and its lock.
struct SideNames {
    std::filesystem::path install, backup, incoming, copying, aside, journal, lock;
};
SideNames side_names(const std::filesystem::path& install_dir);

// Path helpers the tests are made of that the swap uses too.
// The first name of APP_EXECUTABLES that is a file (links followed) directly in `folder`.
std::optional<std::filesystem::path> first_app_executable(const std::filesystem::path& folder);
// Lexically clean, without a trailing separator.
std::string clean_text(const std::filesystem::path& p);
// The form in which the updater takes every path of its command line: absolute, links resolved,
// lexically clean and without a trailing separator. Throws std::filesystem::filesystem_error.
std::filesystem::path resolve(const std::filesystem::path& p);

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path user_home();

// Folders that must never be replaced as a whole: the root, the system's top folders and their
// common sub-folders, every folder above the home folder, the home folder itself and its standard
// sub-folders. `path` is compared in its absolute, link-resolved form.
bool is_broad_system_directory(const std::filesystem::path& path, const std::filesystem::path& home);

// The tests of the installation folder and its backup name, in this order: the backup is
// "<install>.backup" beside it, the folder is not a broad one, it holds the application, it belongs
// to the user who runs the test, and that user may write and search the folder that holds it (the
// backup, the lock and the swap's own folders go there). Each failure is a core::ValueError with the
// updater's text.
void validate_installation(const std::filesystem::path& install_dir, const std::filesystem::path& backup_dir);

// Every test before the swap: the staging folder holds the application and the marker and lies
// apart from the installation's folders, then validate_installation. Each failure is a
// core::ValueError with the updater's text. The paths are taken as resolve() gives them.
void validate_paths(const std::filesystem::path& staging, const std::filesystem::path& install_dir,
                    const std::filesystem::path& backup_dir);

}  // namespace korvane::update::updater
