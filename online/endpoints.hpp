#pragma once
// Public configuration of the online features: the application's identity as the web service sees
// it, the service origin and paths, what an update check sends, the time-outs, the two links of the
// main window and the service's public key. Nothing here is secret.
//
// The fixed values come from the build (see online/CMakeLists.txt); the rest is worked out once, on
// first use, and never changes afterwards. With no service origin configured the online features
// are off: `online_enabled()` is false and `API_BASE_URL()` is empty.
#include <optional>
#include <string>
#include <string_view>

namespace korvane::online {

inline constexpr std::string_view APP_ID = "korvane";
extern const std::string_view APP_VERSION;
extern const std::string_view WEBSITE_URL;       // empty when the build names none
extern const std::string_view SUPPORT_ZALO_URL;  // empty when the build names none
inline constexpr std::string_view PROMOTION_PATH = "/api/korvane/promotion";
inline constexpr std::string_view LEGACY_PROMOTION_PATH = "/api/drellix/promotion";
inline constexpr int PROMOTION_TIMEOUT_SECONDS = 3;
inline constexpr std::string_view UPDATE_CHANNEL = "stable";
inline constexpr int NETWORK_TIMEOUT_SECONDS = 12;
extern const std::string_view SERVER_PUBLIC_KEY_B64;  // empty when the build names none
// The service origin fixed at build time (https, no trailing "/"); empty when none is configured.
extern const std::string_view SERVICE_ORIGIN;

// Values that depend on how and where the program runs, fixed at first use.
const std::string& APP_DISPLAY_VERSION();  // "2.5.3", or "2.5.3 DEV" in a development run
const std::string& API_BASE_URL();         // the origin every service path is appended to
const std::string& UPDATE_PLATFORM();      // "linux" here; "macos" / "windows" elsewhere
const std::string& UPDATE_ARCH();          // "x64" or "arm64"
// Whether there is a service to talk to at all (a non-empty origin).
bool online_enabled();

// True for a packaged (installed) run, false for a development run from the source tree. Only a
// development run shows " DEV" and accepts the origin override VANTORIX_API_BASE_URL.
bool _compiled_binary();

// What the run-dependent values are derived from; the derivation itself is `derive_config`.
struct ConfigInputs {
    std::string_view package_version;
    bool compiled = false;                    // packaged run
    std::optional<std::string> env_origin;    // VANTORIX_API_BASE_URL, when set (empty counts)
    std::string_view fixed_origin;            // the build's origin
    std::string_view system_name;             // uname sysname ("Linux", "Darwin", ...)
    std::string_view machine;                 // uname machine ("x86_64", "aarch64", ...)
};

struct DerivedConfig {
    std::string app_display_version;
    std::string api_base_url;
    std::string update_platform;
    std::string update_arch;
};

DerivedConfig derive_config(const ConfigInputs& inputs);

}  // namespace korvane::online
