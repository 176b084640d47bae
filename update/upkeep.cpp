/*
 * Decides at start-up whether the installed version may run or must be updated first. An online
 * check fetches a signed envelope, verifies it, parses and tests the manifest in it, stores the
 * envelope, then compares versions. Without a network the stored envelope goes through the same
 * verification and tests, and must also pass a clock and an expiry test. The two paths share the
 * cache record under CACHE_NAME, so an offline start can be allowed only after an earlier online
 * check has filled it. Policy failures caught on either path become a decision that blocks the
 * start and carries the reason.
 */
#include "update/upkeep.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/numbers.hpp"
#include "core/timekit.hpp"
#include "online/courier.hpp"
#include "online/sealvault.hpp"
#include "update/dotted_version.hpp"
#include "update/update_settings.hpp"

namespace korvane::update {

using core::Json;

namespace {

const char* kBadDigest = "Manifest thiếu SHA-256 hợp lệ.";
const char* kBadUrl = "Download URL phải là HTTPS trên miền chính thức của KORVANE.";
// Only check_startup puts this in front of an error text. The offline check hands its texts on
// bare, so kClockBack and kExpired have to read as whole sentences.
const char* kPolicyPrefix = "Không thể xác minh chính sách cập nhật: ";
const char* kFirstRun = "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.";
const char* kClockBack = "Phát hiện thời gian Windows bị lùi.";
const char* kExpired = "Chính sách cập nhật offline đã hết hạn; cần kết nối Internet.";

// ASCII only and independent of the locale: the bytes of a UTF-8 letter pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowered(std::string_view s) {
    std::string out;
    for (char c : s) out += lower(c);
    return out;
}

// The text of a text, the digits of a whole number, the shortest form of a real number. Other kinds
// are no text: a type failure naming the member.
std::string text_form(const Json& v, std::string_view key) {
    switch (v.type()) {
        case Json::Type::String: return v.as_string();
        case Json::Type::Int: return core::format_int(v.as_int());
        case Json::Type::Double: return core::format_repr(v.as_double());
        // A bool, a null, an array or an object ends here, so "latest_version": null fails instead
        // of becoming an empty version.
        default: break;
    }
    throw ManifestTypeError("Manifest có giá trị không đúng kiểu ở " + std::string(key) + ".");
}

// An absent member arrives as a null pointer and has to count as empty, because *v is read
// otherwise. A member that is present but of the wrong kind still throws.
std::string optional_text(const Json& payload, std::string_view key) {
    const Json* v = payload.find(key);
    return core::is_empty_value(v) ? std::string() : text_form(*v, key);
}

// Takes the size as a number or as text: 1048576 and "1048576" give the same result, and 1.9 is
// cut to 1. An absent or empty size is 0; text that is no whole number fails.
long long size_value(const Json* v) {
    if (core::is_empty_value(v)) return 0;
    // Only builds the error; each caller throws it, so the compiler sees that the branch ends
    // there.
    const auto bad = [&](const std::string& text) {
        return core::ValueError("Kích thước gói cập nhật không hợp lệ: '" + text + "'.");
    };
    switch (v->type()) {
        case Json::Type::Bool: return 1;
        case Json::Type::Int: return v->as_int();
        case Json::Type::Double: {
            // trunc leaves NaN and infinity as they are, so isfinite still catches them below. The
            // range test has to come before the cast, since casting a double that does not fit is
            // undefined. The lower bound itself, -2^63, does fit and passes.
            const double d = std::trunc(v->as_double());
            // 2^63 is the first value that does not fit.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
                throw bad(core::format_repr(v->as_double()));
            return static_cast<long long>(d);
        }
        case Json::Type::String: {
            if (const auto n = core::parse_int(v->as_string())) return *n;
            throw bad(v->as_string());
        }
        default: break;
    }
    throw ManifestTypeError("Manifest có giá trị không đúng kiểu ở size.");
}

bool truth(const Json* v) { return !core::is_empty_value(v); }

// The authority stays in one piece in netloc, with any user info and port; check_download_url
// takes it apart. Query and fragment are dropped.
struct SplitUrl {
    std::string scheme;
    std::string netloc;
    std::string path;
};

// The generic URL syntax: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
SplitUrl split_url(std::string_view url) {
    SplitUrl out;
    std::string_view rest = url;
    if (const size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
        // A scheme starts with a letter. When the text before the colon is no scheme, scheme stays
        // empty and the whole text is read on as authority or path; check_download_url then
        // refuses it for not being https.
        bool scheme_ok = (url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z');
        for (size_t i = 1; i < colon && scheme_ok; ++i) {
            const char c = url[i];
            scheme_ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        }
        if (scheme_ok) {
            out.scheme = lowered(url.substr(0, colon));
            rest = url.substr(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?#");
        out.netloc = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // One kind of bracket without the other is refused here, before check_download_url looks
        // for the ']' that ends a bracketed host: "[::1" fails, "[::1]:443" goes on.
        const bool open = out.netloc.find('[') != std::string::npos;
        const bool close = out.netloc.find(']') != std::string::npos;
        if (open != close) throw core::ValueError("Download URL không hợp lệ: dấu ngoặc vuông không cân đối.");
    }
    out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return out;
}

// Returns only for an https URL whose host is in `hosts`, without user info, with no port, an
// empty one or 443, and with a path starting at '/'. Anything else throws a ValueError.
void check_download_url(const std::string& url, const std::set<std::string>& hosts) {
    // Tested on the raw text before any splitting. The bytes are unsigned because a signed char
    // would make UTF-8 bytes negative, and they would then count as control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) throw core::ValueError(kBadUrl);
    const SplitUrl parts = split_url(url);
    std::string_view hostinfo = parts.netloc;
    // The last '@' ends the user info, so in "a@b@host" the host tested is "host", not "b".
    const size_t at = hostinfo.rfind('@');
    const bool has_userinfo = at != std::string_view::npos;
    if (has_userinfo) hostinfo = hostinfo.substr(at + 1);
    std::string host;
    std::string_view port_text;
    bool has_port = false;
    // A bracketed IPv6 host contains colons itself, so a port is looked for only after the ']'.
    if (!hostinfo.empty() && hostinfo.front() == '[') {
        const size_t close = hostinfo.find(']');
        host = std::string(hostinfo.substr(1, close - 1));
        std::string_view after = hostinfo.substr(close + 1);
        if (!after.empty() && after.front() == ':') {
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        const size_t colon = hostinfo.find(':');
        host = std::string(hostinfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = hostinfo.substr(colon + 1);
        }
    }
    // Brought to the form in which OFFICIAL_UPDATE_HOSTS keeps its names, lower case and without
    // trailing dots, so "Host." matches "host".
    host = lowered(host);
    while (!host.empty() && host.back() == '.') host.pop_back();

    if (parts.scheme != "https") throw core::ValueError(kBadUrl);
    if (!hosts.contains(host)) throw core::ValueError(kBadUrl);
    if (has_userinfo) throw core::ValueError(kBadUrl);  // a user name, even an empty one, or a password
    // "host:" with nothing after the colon counts as having no port.
    if (has_port && !port_text.empty()) {
        bool digits = true;
        // Digits only, so a sign never reaches parse_int and the range test below needs no lower
        // bound.
        for (char c : port_text) digits = digits && c >= '0' && c <= '9';
        const auto port = digits ? core::parse_int(port_text) : std::nullopt;
        if (!port) throw core::ValueError("Download URL có cổng không phải số: '" + std::string(port_text) + "'.");
        if (*port > 65535) throw core::ValueError("Download URL có cổng ngoài khoảng 0-65535: " + core::format_int(*port) + ".");
        // A port within the range is still refused unless it is the https default: 8443 fails
        // here.
        if (*port != 443) throw core::ValueError(kBadUrl);
    }
    if (parts.path.empty() || parts.path.front() != '/') throw core::ValueError(kBadUrl);
}

// The decision for a check that could not be completed: the start is blocked, and with no manifest
// there is nothing to download, hence update_available is false.
UpdateDecision forced(const std::string& message, bool offline) {
    return UpdateDecision{.allowed = false, .update_available = false, .force_update = true, .message = message,
                          .manifest = std::nullopt, .offline = offline};
}

}  // namespace

const std::set<std::string>& OFFICIAL_UPDATE_HOSTS() {
    static const std::set<std::string> hosts = [] {
        std::set<std::string> out;
        std::string domain = lowered(KORVANE_UPDATE_DOMAIN);
        while (!domain.empty() && domain.back() == '.') domain.pop_back();
        if (!domain.empty()) {
            out.insert(domain);
            out.insert("www." + domain);
        }
        return out;
    }();
    return hosts;
}

// Letters, digits, '.', '+' and '-' are let through, so a version can bring no path separator or
// space into a file name: "1.4.0/x" fails at the '/'.
void check_version_for_paths(std::string_view version) {
    for (char c : version) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '+' || c == '-';
        if (!ok) throw InvalidVersion("Phiên bản không hợp lệ: '" + std::string(version) + "'.");
    }
    // Called for its failure only; the parsed value is dropped.
    DottedVersion::parse(version);
}

UpdateService::UpdateService(const online::ApiClient& api, const online::SignatureVerifier& verifier,
                             const online::SecureStateStore& store, std::string current_version, std::string app_id,
                             std::string platform_name, std::string arch, std::string channel,
                             std::filesystem::path update_root, Environment environment)
    : api_(api),
      verifier_(verifier),
      store_(store),
      current_version_(std::move(current_version)),
      app_id_(std::move(app_id)),
      platform_name_(std::move(platform_name)),
      arch_(std::move(arch)),
      channel_(std::move(channel)),
      update_root_(std::move(update_root)),
      environment_(std::move(environment)) {}

// Seconds since the Unix epoch, the scale on which the stored time and the policy's expiry are
// compared. A clock set in the environment replaces the system's.
double UpdateService::wall_now() const {
    if (environment_.wall_clock) return environment_.wall_clock();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The starting point of this clock is arbitrary: only differences within one run mean anything, so
// a value must not be stored or compared with wall_now.
double UpdateService::monotonic_now() const {
    if (environment_.monotonic_clock) return environment_.monotonic_clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Uses the built-in host list; manifest_from passes the environment's list instead.
UpdateManifest UpdateService::_parse_manifest(const Json& payload) {
    return _parse_manifest(payload, OFFICIAL_UPDATE_HOSTS());
}

// Reads a payload whose signature the caller has already checked. The first bad member throws, so
// a manifest is returned whole or not at all.
UpdateManifest UpdateService::_parse_manifest(const Json& payload, const std::set<std::string>& official_hosts) {
    if (!payload.is_object()) throw ManifestTypeError("Manifest không phải một đối tượng JSON.");
    const Json* latest_value = payload.find("latest_version");
    if (!latest_value) throw ManifestKeyError("Manifest thiếu latest_version.");
    const std::string latest = text_form(*latest_value, "latest_version");
    const Json* minimum_value = payload.find("minimum_supported_version");
    if (!minimum_value) throw ManifestKeyError("Manifest thiếu minimum_supported_version.");
    const std::string minimum = text_form(*minimum_value, "minimum_supported_version");
    // The newest version names the download's files, so it is held to the characters of a name.
    check_version_for_paths(latest);
    // The minimum is only compared, so it needs no character test. Parsing it now reports a bad
    // one before the manifest is accepted.
    DottedVersion::parse(minimum);

    // Lowered before the test, so a digest in capitals is accepted and kept in lower case.
    const std::string sha256 = lowered(optional_text(payload, "sha256"));
    if (!re_full_sha256(sha256)) throw core::ValueError(kBadDigest);

    const std::string url = optional_text(payload, "download_url");
    check_download_url(url, official_hosts);

    std::vector<std::string> notes;
    if (const Json* v = payload.find("release_notes"); !core::is_empty_value(v)) {
        // A single text becomes a list of one note. In an array each entry must be a text or a
        // number; a null among them fails the whole manifest.
        if (v->is_string()) {
            notes.push_back(v->as_string());
        } else if (v->is_array()) {
            for (const Json& entry : v->as_array()) notes.push_back(text_form(entry, "release_notes"));
        } else {
            throw ManifestTypeError("Manifest có giá trị không đúng kiểu ở release_notes.");
        }
    }

    const bool mandatory = truth(payload.find("mandatory"));
    const long long size = size_value(payload.find("size"));
    const std::string published_at = optional_text(payload, "published_at");
    const std::string policy_expires_at = optional_text(payload, "policy_expires_at");
    std::string thumbprint;
    // "ab 12 cd" is kept as "AB12CD", so spacing and case do not matter in later comparisons.
    for (char c : optional_text(payload, "signer_thumbprint"))
        if (c != ' ') thumbprint += upper(c);

    return UpdateManifest{.latest_version = latest,
                          .minimum_supported_version = minimum,
                          .mandatory = mandatory,
                          .download_url = url,
                          .sha256 = sha256,
                          .size = size,
                          .release_notes = std::move(notes),
                          .published_at = published_at,
                          .policy_expires_at = policy_expires_at,
                          .signer_thumbprint = thumbprint};
}

UpdateDecision UpdateService::_decide(const UpdateManifest& manifest, bool offline) const {
    const DottedVersion current = DottedVersion::parse(current_version_);
    const DottedVersion latest = DottedVersion::parse(manifest.latest_version);
    const DottedVersion minimum = DottedVersion::parse(manifest.minimum_supported_version);
    const bool available = current < latest;
    // The mandatory mark counts only while a newer version exists, otherwise the latest version
    // would block itself. Falling below the minimum blocks regardless.
    const bool force = current < minimum || (manifest.mandatory && available);
    if (force)
        return UpdateDecision{.allowed = false,
                              .update_available = available,
                              .force_update = true,
                              .message = "Phiên bản " + current_version_ + " không còn được hỗ trợ. Cần cập nhật lên " +
                                         manifest.latest_version + ".",
                              .manifest = manifest,
                              .offline = offline};
    return UpdateDecision{.allowed = true,
                          .update_available = available,
                          .force_update = false,
                          .message = available ? "Có bản cập nhật mới." : "Ứng dụng đã mới nhất.",
                          .manifest = manifest,
                          .offline = offline};
}

// A policy signed for another application, platform, architecture or channel is not ours.
void UpdateService::check_target(const Json& payload) const {
    const struct {
        const char* key;
        const std::string& ours;
        const char* label;
    } targets[] = {{"app", app_id_, "ứng dụng"},
                   {"platform", platform_name_, "nền tảng"},
                   {"arch", arch_, "kiến trúc"},
                   {"channel", channel_, "kênh cập nhật"}};
    for (const auto& target : targets) {
        const Json* v = payload.find(target.key);
        // An absent or null target places no restriction; one that is present must match exactly,
        // including case.
        if (!v || v->is_null()) continue;
        if (text_form(*v, target.key) != target.ours)
            throw core::ValueError(std::string("Chính sách cập nhật không dành cho ") + target.label + " này (" +
                                   target.key + ").");
    }
}

// Both the online and the offline path come through here, so a stored policy is held to the same
// hosts and targets as a fresh one.
UpdateManifest UpdateService::manifest_from(const Json& payload) const {
    UpdateManifest manifest = _parse_manifest(payload, environment_.official_hosts);
    check_target(payload);
    return manifest;
}

UpdateDecision UpdateService::check_startup() const {
    try {
        const Json envelope = api_.get("/api/app/version", {{"app", app_id_},
                                                             {"platform", platform_name_},
                                                             {"arch", arch_},
                                                             {"channel", channel_}});
        const Json& payload = verifier_.verify(envelope);
        const UpdateManifest manifest = manifest_from(payload);
        // Stored only after the signature, manifest and target have passed. The whole envelope is
        // kept, not the parsed manifest, so that an offline start can verify the signature again.
        Json record = Json::object();
        record["envelope"] = envelope;
        // The reference against which the offline check notices a clock that was set back.
        record["last_local_utc"] = Json(wall_now());
        try {
            store_.save(CACHE_NAME, record);
        } catch (const core::Error&) {
            // An unwritable cache costs only the offline fallback of a later start.
        }
        return _decide(manifest, false);
    } catch (const online::NetworkUnavailable&) {
        // Only a missing network leads to the cache. An error answer or a bad signature goes to
        // the handler below and blocks the start, even if a usable policy is stored.
        return _check_offline_policy();
    } catch (const core::Error& e) {
        // Service error answers, signature, manifest and version failures alike.
        return forced(std::string(kPolicyPrefix) + e.what(), false);
    }
}

UpdateDecision UpdateService::_check_offline_policy() const {
    const std::optional<Json> cached = store_.load(CACHE_NAME);
    if (!cached || !cached->is_object() || cached->size() == 0) return forced(kFirstRun, true);
    const Json* envelope = cached->find("envelope");
    if (!envelope || !envelope->is_object()) return forced(kFirstRun, true);
    try {
        const Json& payload = verifier_.verify(*envelope);
        const UpdateManifest manifest = manifest_from(payload);
        UpdateDecision decision = _decide(manifest, true);
        // A blocking decision needs neither the clock nor the expiry test, which can only withdraw
        // a permission, and it leaves the cache untouched.
        if (decision.force_update) return decision;

        const double now = wall_now();
        // Stays 0 when no time was stored, which the test below refuses as a clock set back.
        double last_local = 0.0;
        const Json* stored = cached->find("last_local_utc");
        if (!core::is_empty_value(stored)) {
            if (stored->is_number()) {
                last_local = stored->as_double();
            } else if (stored->is_string()) {
                const auto parsed = core::parse_double(stored->as_string());
                if (!parsed) throw core::ValueError("Thời gian lưu không hợp lệ: '" + stored->as_string() + "'.");
                last_local = *parsed;
            } else {
                throw ManifestTypeError("Thời gian lưu của chính sách cập nhật không đúng kiểu.");
            }
        }
        // Allows the clock to lag by 300 seconds: with 10000 stored, 9700 passes and 9699 fails.
        // isfinite is needed because NaN would slip through both comparisons.
        if (!std::isfinite(last_local) || last_local <= 0 || now + 300 < last_local) throw core::ValueError(kClockBack);
        const double expires = core::utc_timestamp(Json(manifest.policy_expires_at));
        // The moment of expiry itself already counts as expired.
        if (now >= expires) throw core::ValueError(kExpired);

        Json record = *cached;
        // The stored time never goes down: with 10000 stored and 9800 now, it stays 10000. Writing
        // `now` instead would let each start use the 300 seconds afresh and move the reference
        // back step by step.
        record["last_local_utc"] = Json(std::max(now, last_local));
        try {
            store_.save(CACHE_NAME, record);
        } catch (const core::Error&) {
            // The check passed; a cache that cannot be written must not stop the start.
        }
        return decision;
    } catch (const core::Error& e) {
        return forced(e.what(), true);
    }
}

}  // namespace korvane::update
