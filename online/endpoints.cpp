/*
 * Collects the facts about this run (package version, packaged or not, environment, uname) and
 * turns them into the version text, service origin and update target. loaded() gathers them on the
 * first call of an accessor and hands them to derive_config, which reads nothing but its argument.
 * The accessors then return references into that one stored result.
 */
#include "online/endpoints.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include "core/package.hpp"
#include "online/build_settings.hpp"
#include "platform/run_mode.hpp"

namespace korvane::online {

extern const std::string_view APP_VERSION = core::APP_VERSION;
extern const std::string_view WEBSITE_URL = KORVANE_BUILD_WEBSITE_URL;
extern const std::string_view SUPPORT_ZALO_URL = KORVANE_BUILD_SUPPORT_ZALO_URL;
extern const std::string_view SERVER_PUBLIC_KEY_B64 = KORVANE_BUILD_SERVER_PUBLIC_KEY_B64;
extern const std::string_view SERVICE_ORIGIN = KORVANE_BUILD_SERVICE_ORIGIN;

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const DerivedConfig& loaded() {
    static const DerivedConfig config = [] {
        ConfigInputs in;
        in.package_version = core::APP_VERSION;
        in.compiled = _compiled_binary();
        // An unset variable leaves env_origin without a value, while a set but empty one gives an
        // empty origin.
        if (const char* env = std::getenv("VANTORIX_API_BASE_URL")) in.env_origin = std::string(env);
        in.fixed_origin = SERVICE_ORIGIN;
        struct utsname names {};
        // ConfigInputs holds only views of these two strings, so they must live until
        // derive_config returns. Both stay empty when uname fails.
        std::string system_name, machine;
        if (::uname(&names) == 0) {
            system_name = names.sysname;
            machine = names.machine;
        }
        in.system_name = system_name;
        in.machine = machine;
        return derive_config(in);
    }();
    return config;
}

}  // namespace

bool _compiled_binary() {
    // Read the flag at most once: the answer must not change during a run.
    static const bool compiled = platform::packaged_run();
    return compiled;
}

DerivedConfig derive_config(const ConfigInputs& in) {
    DerivedConfig out;
    out.app_display_version = std::string(in.package_version);
    if (!in.compiled) out.app_display_version += " DEV";

    // A packaged run ignores the override. In a development run trailing slashes are cut off it,
    // because service paths such as PROMOTION_PATH bring their own leading "/".
    if (in.compiled || !in.env_origin) {
        out.api_base_url = std::string(in.fixed_origin);
    } else {
        out.api_base_url = *in.env_origin;
        while (!out.api_base_url.empty() && out.api_base_url.back() == '/') out.api_base_url.pop_back();
    }

    // Lower case lets "ARM64" and "arm64" count as the same processor.
    const std::string machine = lower_ascii(in.machine);
    const bool arm = machine == "arm64" || machine == "aarch64";
    if (in.system_name == "Darwin") {
        out.update_platform = "macos";
        out.update_arch = arm ? "arm64" : "x64";
    } else if (in.system_name == "Linux") {
        // A Linux build fetches Linux packages for its own processor.
        out.update_platform = "linux";
        out.update_arch = arm ? "arm64" : "x64";
    } else {
        out.update_platform = "windows";
        out.update_arch = "x64";
    }
    return out;
}

const std::string& APP_DISPLAY_VERSION() { return loaded().app_display_version; }
const std::string& API_BASE_URL() { return loaded().api_base_url; }
const std::string& UPDATE_PLATFORM() { return loaded().update_platform; }
const std::string& UPDATE_ARCH() { return loaded().update_arch; }
bool online_enabled() { return !API_BASE_URL().empty(); }

}  // namespace korvane::online
