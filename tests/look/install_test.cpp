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

// A prefix install (for system installs): the program finds its assets where the install rules put
// them, and the desktop entry names the installed program and icon.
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
    // The self-contained layout takes no part in a plain install.
    EXPECT_FALSE(fs::exists(prefix / "KORVANE"));
    EXPECT_FALSE(fs::exists(prefix / "assets"));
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
    // The installed program by its absolute path: the prefix's bin/ need not be on PATH.
    EXPECT_EQ(keys["Exec"], (bin / "KORVANE").string());
    EXPECT_EQ(keys["TryExec"], (bin / "KORVANE").string());
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / (keys["Icon"] + ".png")));

    // Beside the program: the updater that an update copies out, and the CA list that is the HTTPS
    // client's only trust store.
    const fs::path updater = bin / "KORVANEUpdater";
    ASSERT_TRUE(fs::is_regular_file(updater));
    EXPECT_NE(fs::status(updater).permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path ca = bin / "korvane-ca-certificates.crt";
    ASSERT_TRUE(fs::is_regular_file(ca));
    EXPECT_FALSE(fs::is_symlink(ca));
    const auto contents = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    const std::string installed_ca = contents(ca);
    EXPECT_NE(installed_ca.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(installed_ca, contents(fs::path(KORVANE_PROGRAM_DIR) / "korvane-ca-certificates.crt"));
}
