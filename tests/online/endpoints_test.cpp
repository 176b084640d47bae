/*
 * Checks how the client's settings follow from the kind of build, the environment and the machine.
 * A table feeds derive_config a fixed package version, 2.5.3, with varying inputs and compares the
 * four values that come out. Two plain tests then pin the constants and the values this very run
 * reports, which depend on the processor the tests are compiled for.
 */
#include <gtest/gtest.h>

#include "online/endpoints.hpp"

namespace korvane::online {
namespace {

// The fields from compiled to machine are inputs, those from display to arch the expected results.
// The table fills them by position, so a new field must be added in the same place in the rows.
struct DeriveCase {
    const char* label;
    bool compiled;
    // nullopt means that no override is set and the fixed origin applies; in a development build
    // an empty string is an override too and gives an empty origin.
    std::optional<std::string> env;
    const char* fixed;
    const char* system;
    const char* machine;
    const char* display;
    const char* origin;
    const char* platform;
    const char* arch;
};

class Derivation : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(Derivation, GivesTheTableValues) {
    const DeriveCase& c = GetParam();
    const DerivedConfig out = derive_config(
        {.package_version = "2.5.3", .compiled = c.compiled, .env_origin = c.env, .fixed_origin = c.fixed,
         .system_name = c.system, .machine = c.machine});
    EXPECT_EQ(out.app_display_version, c.display);
    EXPECT_EQ(out.api_base_url, c.origin);
    EXPECT_EQ(out.update_platform, c.platform);
    EXPECT_EQ(out.update_arch, c.arch);
}

// The machine name is matched without regard to case (AARCH64 gives arm64), the system name with
// it: "darwin" ends up as windows, where even an arm64 machine gives x64. Labels become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Derivation,
    ::testing::Values(
        DeriveCase{"packaged_ignores_override", true, "https://127.0.0.1:9/", "https://svc.example", "Linux",
                   "x86_64", "2.5.3", "https://svc.example", "linux", "x64"},
        DeriveCase{"packaged_keeps_fixed_origin_unchanged", true, std::nullopt, "https://svc.example", "Linux",
                   "aarch64", "2.5.3", "https://svc.example", "linux", "arm64"},
        DeriveCase{"development_override_loses_all_slashes", false, "https://127.0.0.1:8443///",
                   "https://svc.example", "Linux", "x86_64", "2.5.3 DEV", "https://127.0.0.1:8443", "linux", "x64"},
        DeriveCase{"development_empty_override_is_empty", false, "", "https://svc.example", "Linux", "x86_64",
                   "2.5.3 DEV", "", "linux", "x64"},
        DeriveCase{"development_without_override", false, std::nullopt, "https://svc.example", "Linux", "x86_64",
                   "2.5.3 DEV", "https://svc.example", "linux", "x64"},
        DeriveCase{"no_origin_configured", true, std::nullopt, "", "Linux", "x86_64", "2.5.3", "", "linux", "x64"},
        DeriveCase{"mac_apple_processor", true, std::nullopt, "", "Darwin", "arm64", "2.5.3", "", "macos", "arm64"},
        DeriveCase{"mac_intel", true, std::nullopt, "", "Darwin", "x86_64", "2.5.3", "", "macos", "x64"},
        DeriveCase{"linux_machine_name_in_capitals", true, std::nullopt, "", "Linux", "AARCH64", "2.5.3", "",
                   "linux", "arm64"},
        DeriveCase{"windows_arm_reports_x64", true, std::nullopt, "", "Windows_NT", "ARM64", "2.5.3", "", "windows",
                   "x64"},
        DeriveCase{"darwin_compared_case_sensitively", true, std::nullopt, "", "darwin", "arm64", "2.5.3", "",
                   "windows", "x64"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Endpoints, FixedValues) {
    EXPECT_EQ(APP_ID, "korvane");
    EXPECT_EQ(APP_VERSION, "2.5.3");
    EXPECT_EQ(PROMOTION_PATH, "/api/korvane/promotion");
    EXPECT_EQ(LEGACY_PROMOTION_PATH, "/api/drellix/promotion");
    EXPECT_EQ(PROMOTION_TIMEOUT_SECONDS, 3);
    EXPECT_EQ(NETWORK_TIMEOUT_SECONDS, 12);
    EXPECT_EQ(UPDATE_CHANNEL, "stable");
}

TEST(Endpoints, ThisRunIsLinuxDevelopment) {
    // The test program has no packaged start-up: it is a development run on Linux.
    EXPECT_FALSE(_compiled_binary());
    EXPECT_EQ(APP_DISPLAY_VERSION(), "2.5.3 DEV");
    EXPECT_EQ(UPDATE_PLATFORM(), "linux");
#if defined(__x86_64__)
    EXPECT_EQ(UPDATE_ARCH(), "x64");
#elif defined(__aarch64__)
    EXPECT_EQ(UPDATE_ARCH(), "arm64");
#endif
}

}  // namespace
}  // namespace korvane::online
