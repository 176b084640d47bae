#pragma once
// The self-update service: the signed update policy turned into a decision (online, or offline from
// the cached policy), and the download, verification and staging of an update package for the
// updater program.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "update/updater/checks/folder_checks.hpp"

namespace korvane::online {
class ApiClient;
class SignatureVerifier;
class SecureStateStore;
}  // namespace korvane::online

namespace korvane::update {

// Bytes in the part file so far, the manifest's size and the speed of this call in bytes per
// second.
using ProgressCallback = std::function<void(long long downloaded, long long total, double speed)>;
// Members of the package unpacked so far and the package's number of members: once with none done
// before the first is written, after each member, and in between, with the count unchanged, after
// each piece (at most 1 MiB) of a member that is not written yet in full, so that a caller can keep
// its window alive all along.
using UnpackCallback = std::function<void(std::size_t done, std::size_t total)>;

// Names under which the application and its updater may be found: the current product name first,
// then the names of earlier releases. Every search takes them in this order and stops at the first
// one that exists.
inline constexpr std::array<std::string_view, 4> WINDOWS_APP_EXECUTABLES = {"KORVANE.exe", "DRELLIX.exe", "Quarne.exe",
                                                                            "VantorixLite.exe"};
inline constexpr std::array<std::string_view, 4> WINDOWS_UPDATER_EXECUTABLES = {
    "KORVANEUpdater.exe", "DRELLIXUpdater.exe", "QuarneUpdater.exe", "VantorixLiteUpdater.exe"};
inline constexpr std::array<std::string_view, 4> MACOS_APP_BUNDLES = {"KORVANE.app", "DRELLIX.app", "Quarne.app",
                                                                      "VantorixLite.app"};
inline constexpr std::array<std::string_view, 4> MACOS_APP_EXECUTABLES = {"KORVANE", "DRELLIX", "Quarne",
                                                                          "VantorixLite"};
// Linux packages are a zip of the installed tree with the program at its root, under the names the
// updater looks for.
inline constexpr std::array<std::string_view, 4> LINUX_APP_EXECUTABLES = updater::APP_EXECUTABLES;
inline constexpr std::array<std::string_view, 4> LINUX_UPDATER_EXECUTABLES = {"KORVANEUpdater", "DRELLIXUpdater",
                                                                              "QuarneUpdater", "VantorixLiteUpdater"};

// What an update package may unpack to: at most MAX_UNPACKED_BYTES in all, and never more than the
// free space where it is unpacked; at most MAX_UNPACKED_ENTRIES files and folders, the folders that
// hold a member counted as well as its own entry; no name more than MAX_UNPACKED_DEPTH names deep. A
// package that would take more is refused before anything is written; a member that unpacks to more
// than it declares is stopped at that point. A package of this program holds a handful of files a
// few names deep (the programs, the CA list, the icon, assets/; a macOS bundle a few levels more):
// the limits stand far above that, and far below what a package of nested folders makes of a disk.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t{2} << 30;  // 2 GiB
inline constexpr std::size_t MAX_UNPACKED_ENTRIES = 20000;
inline constexpr std::size_t MAX_UNPACKED_DEPTH = 32;

struct UnpackLimits {
    std::uint64_t max_total_bytes = MAX_UNPACKED_BYTES;
    std::size_t max_entries = MAX_UNPACKED_ENTRIES;
    std::size_t max_depth = MAX_UNPACKED_DEPTH;
    // The bytes an ordinary user may still write on the file system of a folder; statvfs when
    // empty.
    std::function<std::uint64_t(const std::filesystem::path&)> free_bytes;
};

// The two hosts packages may come from: the build's update domain and its "www." form, lower case,
// no trailing dot. Empty when the build names no update domain: then no download address passes.
const std::set<std::string>& OFFICIAL_UPDATE_HOSTS();

// A version text that is no dotted version. The message names the rejected value.
class InvalidVersion : public core::ValueError {
public:
    using core::ValueError::ValueError;
};

// A manifest member of a kind that cannot be converted (a list where a number or a text belongs,
// release notes that are a number). A kind of validation failure, told apart by its type.
class ManifestTypeError : public core::ValueError {
public:
    using core::ValueError::ValueError;
};

// A required manifest member is missing.
class ManifestKeyError : public core::KeyError {
public:
    using core::KeyError::KeyError;
};

// A verified update manifest. Immutable; equal when every field is.
struct UpdateManifest {
    const std::string latest_version;
    const std::string minimum_supported_version;
    const bool mandatory;
    const std::string download_url;
    const std::string sha256;
    const long long size;
    const std::vector<std::string> release_notes;
    const std::string published_at;
    const std::string policy_expires_at;
    const std::string signer_thumbprint = "";

    bool operator==(const UpdateManifest&) const = default;
};

// The outcome of one update check. Immutable; equal when every field is.
struct UpdateDecision {
    const bool allowed;
    const bool update_available;
    const bool force_update;
    const std::string message;
    const std::optional<UpdateManifest> manifest = std::nullopt;
    const bool offline = false;

    bool operator==(const UpdateDecision&) const = default;
};

// What the update service takes from its surroundings beyond its nine attributes. The defaults are
// the build's hosts and the system clocks; tests put their own in.
struct UpdateEnvironment {
    std::set<std::string> official_hosts = OFFICIAL_UPDATE_HOSTS();
    std::function<double()> wall_clock;       // seconds since 1970-01-01 UTC; system clock when empty
    std::function<double()> monotonic_clock;  // seconds; steady clock when empty
    UnpackLimits unpack_limits;               // what a staged package may take
};

class UpdateService {
public:
    static constexpr std::string_view CACHE_NAME = "update-policy";

    using Environment = UpdateEnvironment;

    // Stores its arguments and does nothing else: no checks, no file or network access. The
    // client, verifier and store are borrowed and must outlive the service.
    UpdateService(const online::ApiClient& api, const online::SignatureVerifier& verifier,
                  const online::SecureStateStore& store, std::string current_version, std::string app_id,
                  std::string platform_name, std::string arch, std::string channel,
                  std::filesystem::path update_root, Environment environment = {});

    // The update check at start-up and on request: the signed policy from the service, or the
    // cached one when the service cannot be reached. Every failure of the service, the signature or
    // the manifest becomes a decision that forces an update (or a repeated check).
    UpdateDecision check_startup() const;
    UpdateDecision _check_offline_policy() const;

    // The running version against the manifest's newest and minimum versions. Throws
    // InvalidVersion when a version text is not a dotted version.
    UpdateDecision _decide(const UpdateManifest& manifest, bool offline) const;

    // Validates a verified payload into a manifest. Throws ManifestKeyError (a version key is
    // missing), InvalidVersion, ManifestTypeError, or core::ValueError with the message to show.
    static UpdateManifest _parse_manifest(const core::Json& payload);
    static UpdateManifest _parse_manifest(const core::Json& payload, const std::set<std::string>& official_hosts);

    // Downloads (resuming a part file), checks size and SHA-256, unpacks into "stage-<version>"
    // (reporting to `unpacking`), checks that the application of this platform is there and writes
    // the marker file. Returns the staging folder. A manifest without a positive size is refused
    // before anything is touched: the size bounds the download. A refused package (a size or
    // digest that differs from the manifest's, an archive that the checks of safe_extract_zip
    // refuse, no application of this platform) leaves neither its part file nor its package file
    // behind; a transfer that merely broke off keeps its part file for the next call to resume.
    std::filesystem::path download_and_stage(const UpdateManifest& manifest, const ProgressCallback& progress,
                                             const UnpackCallback& unpacking = {}) const;

    const online::ApiClient& api() const { return api_; }
    const online::SignatureVerifier& verifier() const { return verifier_; }
    const online::SecureStateStore& store() const { return store_; }
    const std::string& current_version() const { return current_version_; }
    const std::string& app_id() const { return app_id_; }
    const std::string& platform_name() const { return platform_name_; }
    const std::string& arch() const { return arch_; }
    const std::string& channel() const { return channel_; }
    const std::filesystem::path& update_root() const { return update_root_; }

private:
    UpdateManifest manifest_from(const core::Json& payload) const;
    // Unpacks the verified package into the fresh folder `staging`, checks the platform's
    // application there and writes the marker last.
    void stage_package(const UpdateManifest& manifest, const std::filesystem::path& package,
                       const std::filesystem::path& staging, const UnpackCallback& unpacking) const;
    void check_target(const core::Json& payload) const;
    double wall_now() const;
    double monotonic_now() const;

    const online::ApiClient& api_;
    const online::SignatureVerifier& verifier_;
    const online::SecureStateStore& store_;
    const std::string current_version_;
    const std::string app_id_;
    const std::string platform_name_;
    const std::string arch_;
    const std::string channel_;
    const std::filesystem::path update_root_;
    const Environment environment_;
};

// The marker file at the root of a staging folder that passed every check: the one the updater
// requires.
inline constexpr std::string_view UPDATE_MARKER_NAME = updater::MARKER_NAME;
// Names at the root of a staging folder that only the staging itself writes: a package that
// carries one (as a file or a folder, in any letter case) is refused before it is unpacked, so it
// can never bring its own marker.
inline constexpr std::array<std::string_view, 1> RESERVED_STAGING_NAMES = {UPDATE_MARKER_NAME};

// Throws InvalidVersion unless `version` is only [0-9A-Za-z.+-] and a valid dotted version: the
// check a version text passes before it becomes part of a file name.
void check_version_for_paths(std::string_view version);

// ------------------------------------------------------------------ package checks

// Exactly 64 characters, each one of 0-9 and a-f.
bool re_full_sha256(std::string_view value);

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in 1 MiB chunks. Throws
// core::Error when the file cannot be opened or read.
std::string file_sha256(const std::filesystem::path& path);

// Unpacks a zip archive into the existing folder `destination`. From the central directory alone,
// before anything is written, it checks that every member's name stays inside the folder
// (core::ValueError "Gói update chứa đường dẫn không an toàn." otherwise), that none begins with a
// name of RESERVED_STAGING_NAMES, and that the members' declared sizes, the files and folders they
// make and the depth of their names fit `limits` (all core::ValueError). While unpacking, a member
// that gives more bytes than it declares is stopped with core::ValueError; CRCs are verified as
// members are read. Files get mode 0755 when their stored mode has an execute bit, else 0644;
// folders 0755; link entries become ordinary files holding the link text; owners and times are not
// kept. `progress`, when given, hears of the members as they are written (UnpackCallback); what it
// throws passes through. Archive and file-system errors pass through as core::Error. A failure
// while unpacking leaves what was written; the caller removes the folder.
void safe_extract_zip(const std::filesystem::path& package, const std::filesystem::path& destination,
                      const UnpackLimits& limits = {}, const UnpackCallback& progress = {});

// Authenticode check through PowerShell (20 s time-out). Neither PowerShell nor Authenticode
// exists on Linux: there the program cannot be started and the runner's error is raised.
void verify_authenticode(const std::filesystem::path& executable, std::string_view expected_thumbprint);
// The decision of the Authenticode check from PowerShell's exit status and output.
bool authenticode_answer_valid(int exit_code, std::string_view output, std::string_view expected_thumbprint);

// "/usr/bin/codesign --verify --deep --strict" (20 s time-out); macOS only.
void verify_macos_signature(const std::filesystem::path& bundle);

}  // namespace korvane::update
