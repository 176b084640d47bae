// The self-contained layout that updates as a whole: installed from this build with its desktop
// entry, and packed as the update package, by the project's own CMake scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "look/assets.hpp"
#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "update/upkeep.hpp"
#include "update/upkeep/upkeep_support.hpp"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
// Runs the project's CMake scripts as child processes and checks the files they leave on disk. One
// test installs the layout twice, into the default folders and into chosen ones, and compares its
// files with the build and source trees and its desktop entry with the paths expected. The other
// builds the update package, unpacks it with the updater's own extraction and then feeds spoiled
// copies of the tree back to the same script. The second half of that test depends on the first,
// since it reuses the tree folder left beside the package.
const auto& contents = testing_support::read_file;

// Splits at the first '=', so a value may itself contain one. Group headers and comments are
// skipped, and a key that occurs twice keeps its last value. A line in which '=' was found is not
// empty, which makes line[0] valid.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#' && line[0] != '[') keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Each definition is a single argument, so blanks in a path need no quoting. The -D words must
// come before -P, because CMake's script mode sets only the variables defined ahead of it.
platform::ProcessResult cmake_script(const std::string& script, const std::vector<std::string>& definitions) {
    std::vector<std::string> argv = {KORVANE_CMAKE_COMMAND};
    for (const std::string& d : definitions) argv.push_back("-D" + d);
    argv.push_back("-P");
    argv.push_back(std::string(KORVANE_SOURCE_ROOT) + "/cmake/" + script);
    return platform::run_process(argv, {.timeout_seconds = 120});
}

bool executable(const fs::path& file) {
    // The file test has to come first: for a missing file status() gives perms::unknown, which has
    // the owner's execute bit set. It also rules out folders, which normally carry that bit.
    return fs::is_regular_file(file) && (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The folder holds the whole application, its program reads the assets beside itself, and the
// desktop entry names the program and the icon there by absolute paths, in the quoting a desktop
// entry needs for a folder with a blank and a percent sign.
TEST(Layout, InstallHoldsTheWholeApplicationAndItsDesktopEntry) {
    const test_support::TempDir temp("korvane-layout");
    const fs::path home = temp / "home";
    // The scripts' defaults follow $HOME and $XDG_DATA_HOME.
    const test_support::ScopedEnv home_env("HOME", home.string());
    const test_support::ScopedEnv data_env("XDG_DATA_HOME", (temp / "data").string());
    const fs::path chosen = temp / "opt 100% dir" / "korvane";
    const struct {
        const char* name;
        // Added to the build folder that both cases pass; left empty, it makes the script choose
        // its own folders.
        std::vector<std::string> definitions;
        fs::path folder;
        fs::path entry;
    } cases[] = {
        {"defaults", {}, home / ".local" / "opt" / "korvane", temp / "data" / "applications" / "korvane.desktop"},
        {"chosen folders",
         {"KORVANE_LAYOUT_DIR=" + chosen.string(), "KORVANE_APPLICATIONS_DIR=" + (temp / "apps").string()},
         chosen,
         temp / "apps" / "korvane.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> definitions = {std::string("KORVANE_BUILD_DIR=") + KORVANE_BINARY_DIR};
        definitions.insert(definitions.end(), c.definitions.begin(), c.definitions.end());
        const auto installed = cmake_script("InstallLayout.cmake", definitions);
        ASSERT_TRUE(installed.ok()) << installed.start_error << installed.stdout_data << installed.stderr_data;

        const fs::path& folder = c.folder;
        EXPECT_TRUE(executable(folder / "KORVANE"));
        EXPECT_TRUE(executable(folder / "KORVANEUpdater"));
        EXPECT_EQ(contents(folder / "korvane-ca-certificates.crt"),
                  contents(fs::path(KORVANE_PROGRAM_DIR) / "korvane-ca-certificates.crt"));
        for (const char* asset : {"korvane-logo.png", "korvane.ico"})
            EXPECT_EQ(contents(folder / "assets" / asset), contents(fs::path(KORVANE_SOURCE_ROOT) / "assets" / asset)) << asset;
        EXPECT_EQ(contents(folder / "korvane.png"), contents(fs::path(KORVANE_SOURCE_ROOT) / "assets" / "korvane-logo.png"));
        EXPECT_TRUE(look::self_contained_layout(folder));
        // The asset root comes back resolved, so the expectation is made canonical too; otherwise
        // a symbolic link in the temporary path would make equal folders differ.
        EXPECT_EQ(look::asset_root_for(folder), fs::canonical(folder));

        // Not const, because operator[] is used below: a missing key yields an empty string and
        // fails its comparison instead of throwing.
        auto keys = desktop_entry(c.entry);
        EXPECT_EQ(keys["Type"], "Application");
        EXPECT_EQ(keys["Name"], "KORVANE");
        const std::string program = (folder / "KORVANE").string();
        EXPECT_EQ(keys["TryExec"], program);
        EXPECT_TRUE(fs::path(keys["TryExec"]).is_absolute());
        EXPECT_TRUE(executable(keys["TryExec"]));
        std::string exec_word = program;
        // A path with a blank is expected in double quotes with each percent sign doubled, since a
        // single one starts a field code in Exec. For example, /t/opt 100% dir/korvane/KORVANE
        // becomes "/t/opt 100%% dir/korvane/KORVANE". TryExec and Icon take no field codes and are
        // compared with the plain path.
        if (program.find(' ') != std::string::npos) {
            exec_word.clear();
            for (const char ch : "\"" + program + "\"") exec_word += ch == '%' ? std::string("%%") : std::string(1, ch);
        }
        EXPECT_EQ(keys["Exec"], exec_word);
        EXPECT_EQ(keys["Icon"], (folder / "korvane.png").string());
        EXPECT_TRUE(fs::is_regular_file(keys["Icon"]));
    }
    EXPECT_EQ(desktop_entry(temp / "apps" / "korvane.desktop")["Exec"].front(), '"');  // the blank made it quoted
}

// The package is the layout's tree with the program at its root, unpacked by the update's own
// unpacking with the programs still executable, with the digest beside it; a tree that carries the
// marker or lacks the program is refused.
TEST(Layout, UpdatePackageIsTheLayoutTree) {
    const test_support::TempDir temp("korvane-package");
    const fs::path package = temp / "KORVANE-test.zip";
    const auto made = cmake_script("UpdatePackage.cmake", {std::string("KORVANE_BUILD_DIR=") + KORVANE_BINARY_DIR,
                                                           "KORVANE_PACKAGE=" + package.string(),
                                                           std::string("KORVANE_PACKAGE_ZIP=") + KORVANE_PACKAGE_ZIP});
    ASSERT_TRUE(made.ok()) << made.start_error << made.stdout_data << made.stderr_data;

    const fs::path staging = temp / "stage";
    fs::create_directories(staging);
    safe_extract_zip(package, staging);
    // Directory iteration has no fixed order, so a set makes the comparison stable. Folders are
    // entries too, hence "assets" on its own, and a surplus file fails the test as much as a
    // missing one.
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(staging))
        tree.insert(entry.path().lexically_relative(staging).string());
    EXPECT_EQ(tree, (std::set<std::string>{"KORVANE", "KORVANEUpdater", "assets", "assets/korvane-logo.png",
                                           "assets/korvane.ico", "korvane-ca-certificates.crt", "korvane.png"}));
    EXPECT_TRUE(executable(staging / "KORVANE"));
    EXPECT_TRUE(executable(staging / "KORVANEUpdater"));
    EXPECT_EQ(contents(staging / "assets" / "korvane-logo.png"),
              contents(fs::path(KORVANE_SOURCE_ROOT) / "assets" / "korvane-logo.png"));
    // This is the line sha256sum writes: the digest, two blanks, the bare file name and a newline.
    // With no folder in the name, the pair can be moved together and still be verified.
    EXPECT_EQ(contents(fs::path(package.string() + ".sha256")), file_sha256(package) + "  KORVANE-test.zip\n");

    const fs::path tree_folder = package.string() + ".tree";
    const struct {
        const char* name;
        // Each case puts one defect into the shared tree, and mend takes it out again. A marker
        // left behind would get the next case refused for the wrong reason.
        std::function<void()> spoil;
        std::function<void()> mend;
    } refused[] = {
        {"the marker", [&] { std::ofstream(tree_folder / ".vantorix-update.json") << R"({"version": "9.9.9"})"; },
         [&] { fs::remove(tree_folder / ".vantorix-update.json"); }},
        {"no program", [&] { fs::rename(tree_folder / "KORVANE", temp / "KORVANE"); },
         [&] { fs::rename(temp / "KORVANE", tree_folder / "KORVANE"); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        r.spoil();
        const fs::path spoiled = temp / "spoiled.zip";
        const auto result = cmake_script("UpdatePackage.cmake", {"KORVANE_PACKAGE_TREE=" + tree_folder.string(),
                                                                 "KORVANE_PACKAGE=" + spoiled.string(),
                                                                 std::string("KORVANE_PACKAGE_ZIP=") + KORVANE_PACKAGE_ZIP});
        // Tells a refusal by the script from a cmake that never ran, which would otherwise pass as
        // a failure.
        EXPECT_TRUE(result.started);
        EXPECT_NE(result.exit_code, 0) << result.stdout_data;
        // Both cases write to the same name, so a package left by the first would also fail the
        // second.
        EXPECT_FALSE(fs::exists(spoiled));
        // Reached even when a check above fails, because those are EXPECTs and do not leave the
        // loop.
        r.mend();
    }
}

}  // namespace
}  // namespace korvane::update
