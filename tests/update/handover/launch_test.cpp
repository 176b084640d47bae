// The whole hand-over of a staged update: the updater copied out of the installation, the
// "pending" record, and the copy started with the thirteen arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "update/handover.hpp"
#include "update/upkeep/upkeep_support.hpp"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using testing_support::OfflineParts;
using testing_support::read_file;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(LaunchInstaller, CopiesTheUpdaterOutWritesPendingAndStartsIt) {
    OfflineParts parts;
    const fs::path install = parts.dir / "Korvane app";
    fs::create_directories(install);
    const fs::path seen = parts.dir / "seen.txt";
    // An installation that only has an updater of an earlier name; it writes down its arguments.
    {
        std::ofstream script(install / "VantorixLiteUpdater");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << seen.string() << ".part'\n"
               << "mv '" << seen.string() << ".part' '" << seen.string() << "'\n";
    }
    fs::permissions(install / "VantorixLiteUpdater", fs::perms(0755));
    const UpdateService service = parts.service();
    const fs::path root = service.update_root();
    fs::create_directories(root);
    std::ofstream(root / "updater.log") << "old log";
    std::ofstream(root / "KORVANEUpdater") << "an earlier copy";
    const fs::path staging = root / "stage-2.6.0";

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

}  // namespace
}  // namespace korvane::update
