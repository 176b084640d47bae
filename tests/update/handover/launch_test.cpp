// The whole hand-over of a staged update: the updater copied out of the installation, the
// "pending" record, and the copy started with the thirteen arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "scoped_env.hpp"
#include "update/handover.hpp"
#include "update/upkeep/upkeep_support.hpp"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using testing_support::OfflineParts;
using testing_support::read_file;
using testing_support::touch;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An installation folder holding the program and an updater (by default of an earlier name) that
// writes its arguments down into `seen` when it is started.
void make_installation(const fs::path& install, const fs::path& seen, const std::string& updater = "VantorixLiteUpdater") {
    touch(install / "KORVANE");
    touch(install / updater, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen.string() +
                                 ".part'\nmv '" + seen.string() + ".part' '" + seen.string() + "'\n");
    fs::permissions(install / updater, fs::perms(0755));
}

// A staging folder as the download leaves it: the program and, unless told otherwise, the marker.
fs::path make_staging(const UpdateService& service, bool with_marker = true) {
    const fs::path staging = service.update_root() / "stage-2.6.0";
    touch(staging / "KORVANE");
    if (with_marker) touch(staging / std::string(UPDATE_MARKER_NAME), R"({"version": "2.6.0", "sha256": "00"})");
    return staging;
}

TEST(LaunchInstaller, CopiesTheUpdaterOutWritesPendingAndStartsIt) {
    OfflineParts parts;
    const fs::path install = parts.dir / "Korvane app";
    const fs::path seen = parts.dir / "seen.txt";
    // An installation that only has an updater of an earlier name; it writes down its arguments.
    make_installation(install, seen);
    const UpdateService service = parts.service();
    const fs::path root = service.update_root();
    fs::create_directories(root);
    std::ofstream(root / "updater.log") << "old log";
    std::ofstream(root / "KORVANEUpdater") << "an earlier copy";
    const fs::path staging = make_staging(service);

    launch_installer(service, staging, install);

    EXPECT_FALSE(fs::exists(root / "updater.log"));
    EXPECT_EQ(read_file(root / "KORVANEUpdater"), read_file(install / "VantorixLiteUpdater"));
    EXPECT_TRUE(fs::status(root / "KORVANEUpdater").permissions() == fs::perms(0755));
    const core::Json pending = core::parse_json(read_file(root / "updater-status.json"));
    EXPECT_EQ(pending.at("status").as_string(), "pending");
    EXPECT_EQ(pending.at("staging").as_string(), staging.string());
    EXPECT_EQ(pending.at("current_version").as_string(), "2.5.3");

    for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> expected = {"--parent-pid",  core::format_int(::getpid()),
                                               "--staging",     staging.string(),
                                               "--install-dir", install.string(),
                                               "--backup-dir",  (parts.dir / "Korvane app.backup").string(),
                                               "--log-path",    (root / "updater.log").string(),
                                               "--status-path", (root / "updater-status.json").string()};
    EXPECT_EQ(lines_of(seen), expected);
}

TEST(LaunchInstaller, NoUpdaterBesideTheProgram) {
    OfflineParts parts;
    const fs::path install = parts.dir / "bare";
    fs::create_directories(install);
    const UpdateService service = parts.service();
    try {
        launch_installer(service, service.update_root() / "stage-2.6.0", install);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Thiếu KORVANEUpdater hoặc updater tương thích trong bản cài đặt.");
    }
    EXPECT_TRUE(fs::is_directory(service.update_root()));  // made before the search
    EXPECT_FALSE(fs::exists(service.update_root() / "updater-status.json"));
}

// The updater's own tests run before anything is handed over: a folder it would refuse, or a
// staging folder it would refuse, leaves no copy, no record and no started updater, and the refusal
// names the installation folder and carries the updater's text.
TEST(LaunchInstaller, RefusesWhatTheUpdaterWouldRefuse) {
    OfflineParts parts;
    const test_support::ScopedEnv home("HOME", (parts.dir / "home").string());
    const struct {
        const char* name;
        fs::path install;
        bool marker;
        const char* reason;
    } cases[] = {
        {"a broad folder", parts.dir / "home" / ".local" / "bin", true, "Không được cập nhật một thư mục hệ thống rộng."},
        {"the home folder", parts.dir / "home", true, "Không được cập nhật một thư mục hệ thống rộng."},
        {"staging without its marker", parts.dir / "korvane", false, "Staging thiếu marker đã xác minh."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path seen = parts.dir / "seen.txt";
        make_installation(c.install, seen, "KORVANEUpdater");
        const UpdateService service = parts.service();
        const fs::path staging = make_staging(service, c.marker);
        try {
            launch_installer(service, staging, c.install);
            FAIL() << "no refusal";
        } catch (const InstallationRefused& refusal) {
            EXPECT_STREQ(refusal.what(), c.reason);
            EXPECT_EQ(refusal.install_dir(), fs::canonical(c.install));
        }
        EXPECT_FALSE(fs::exists(service.update_root() / "KORVANEUpdater"));
        EXPECT_FALSE(fs::exists(service.update_root() / "updater-status.json"));
        EXPECT_FALSE(fs::exists(seen));
        fs::remove_all(staging);
    }
}

// The same tests of the installation alone, as the update dialog makes them before it downloads.
TEST(CheckInstallation, TheUpdatersTestsOfTheInstallationFolder) {
    OfflineParts parts;
    const test_support::ScopedEnv home("HOME", (parts.dir / "home").string());
    touch(parts.dir / "home" / ".local" / "bin" / "KORVANE");
    touch(parts.dir / "layout" / "korvane" / "KORVANE");
    fs::create_directories(parts.dir / "empty");
    const struct {
        fs::path install;
        std::optional<std::string> reason;
    } cases[] = {
        {"/usr/local/bin", "Không được cập nhật một thư mục hệ thống rộng."},
        {parts.dir / "home" / ".local" / "bin", "Không được cập nhật một thư mục hệ thống rộng."},
        {parts.dir / "empty", "Không tìm thấy thư mục KORVANE đang cài."},
        {parts.dir / "layout" / "korvane", std::nullopt},
        {parts.dir / "layout" / "korvane" / "", std::nullopt},  // a trailing separator names the same folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.install);
        try {
            check_installation(c.install);
            EXPECT_FALSE(c.reason) << "accepted";
        } catch (const InstallationRefused& refusal) {
            EXPECT_EQ(std::optional<std::string>(refusal.what()), c.reason);
        }
    }
}

}  // namespace
}  // namespace korvane::update
