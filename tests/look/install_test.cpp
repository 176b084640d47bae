#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "look/assets.hpp"
#include "look/branding.hpp"
#include "platform/process.hpp"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::string> keys;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#' && line[0] != '[') keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

}  // namespace

// An installed program finds its assets where the install rules put them, and the desktop
// entry names the installed program and icon.
TEST(Install, LayoutMatchesTheAssetRootOfAnInstalledProgram) {
    const auto cmake = platform::find_executable("cmake");
    ASSERT_TRUE(cmake) << "cmake is needed on PATH for this test";
    QTemporaryDir prefix_dir;
    ASSERT_TRUE(prefix_dir.isValid());
    const fs::path prefix = prefix_dir.path().toStdString();
    const auto result = platform::run_process(
        {cmake->string(), "--install", KORVANE_BINARY_DIR, "--prefix", prefix.string()}, {.timeout_seconds = 120});
    ASSERT_TRUE(result.ok()) << result.start_error << result.stdout_data << result.stderr_data;

    const fs::path bin = prefix / "bin";
    ASSERT_TRUE(fs::is_regular_file(bin / "KORVANE"));
    const fs::path root = look::asset_root_for(bin);
    EXPECT_EQ(root, prefix / "share" / "korvane");
    for (const QString& asset : {look::KORVANE_LOGO_ASSET, look::KORVANE_ICON_ASSET}) {
        const fs::path installed = root / "assets" / asset.toStdString();
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        EXPECT_EQ(fs::file_size(installed), fs::file_size(fs::path(KORVANE_SOURCE_ROOT) / "assets" / asset.toStdString()));
    }

    const fs::path entry = prefix / "share" / "applications" / "korvane.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    auto keys = desktop_entry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "KORVANE");
    EXPECT_EQ(keys["Exec"], "KORVANE");
    EXPECT_TRUE(fs::is_regular_file(bin / keys["TryExec"]));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / (keys["Icon"] + ".png")));
}
