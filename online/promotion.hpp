#pragma once
// The optional header promotion: the record, its validation from the service's untrusted JSON, and
// the service that fetches it (current path first, the older path when that call fails).
//
// Every expected failure ends in "no promotion" and at most a debug record on LOGGER; the user
// never sees an error from here.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "online/courier.hpp"

namespace korvane::online {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// A validated promotion. Only parse_promotion builds them, so the bounds hold: texts of 1-100,
// 1-240 and 1-32 characters with single blanks between words, an https link on a trusted host.
struct Promotion {
    std::string title;
    std::string message;
    std::string button_text;
    std::string url;
    std::optional<std::string> expires_at;  // as received, trimmed; never read by the banner

    bool operator==(const Promotion&) const = default;
};

// An expiry that is readable but lies outside the years 1 to 9999 once converted to UTC.
class RangeError : public core::Error {
public:
    using core::Error::Error;
};

// The hosts a promotion link may point to and the link of a promotion that names none. By default
// the build's settings: the website's domain with and without "www.", and WEBSITE_URL.
struct PromotionRules {
    std::vector<std::string> trusted_hosts;
    std::string website_url;
};
const PromotionRules& default_promotion_rules();
// TRUSTED_EXTERNAL_HOSTS of this build (empty when no website is configured).
const std::vector<std::string>& TRUSTED_EXTERNAL_HOSTS();

// The link as received (trimmed) when it is an https address on a trusted host without user
// information or port, at most 2,048 characters and without control characters; otherwise none.
std::optional<std::string> validate_external_url(const core::Json& value,
                                                 const PromotionRules& rules = default_promotion_rules());

// The promotion described by the service's object, or none. `now` defaults to the current time.
// Throws RangeError only for an expiry at the edge of the representable years.
std::optional<Promotion> parse_promotion(const core::Json& payload, std::optional<UtcTime> now = std::nullopt,
                                         const PromotionRules& rules = default_promotion_rules());

// Module-internal, open for tests: white space runs folded to one blank, trimmed, cut to `maximum`
// characters (code points); the empty text for anything that is not text.
std::string _bounded_text(const core::Json& value, size_t maximum);
// None for no expiry; the earliest representable time for an unreadable one.
std::optional<UtcTime> _parse_expiry(const core::Json* value);
UtcTime earliest_time();

// The promotion module's logger. Nothing is configured: records are dropped unless a sink is set.
class Logger {
public:
    using Sink = std::function<void(const std::string& logger, const std::string& message)>;
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void debug(const std::string& message) const;
    void set_sink(Sink sink);

private:
    std::string name_;
    mutable std::mutex mutex_;
    Sink sink_;
};
extern Logger LOGGER;

class PromotionService {
public:
    // Without a client, the service makes its own for API_BASE_URL with PROMOTION_TIMEOUT_SECONDS;
    // a failure of that client's construction (an origin that is not https) passes to the caller.
    // `rules` (the trusted hosts and the fallback link) are the build's unless a test says otherwise.
    explicit PromotionService(std::shared_ptr<ApiClient> client = nullptr,
                              PromotionRules rules = default_promotion_rules());

    // Blocks for up to two calls; meant for a worker thread.
    std::optional<Promotion> fetch() const;

    const std::shared_ptr<ApiClient>& client() const { return client_; }

private:
    std::shared_ptr<ApiClient> client_;
    PromotionRules rules_;
};

}  // namespace korvane::online

template <>
struct std::hash<korvane::online::Promotion> {
    size_t operator()(const korvane::online::Promotion& p) const noexcept {
        size_t h = 0;
        auto mix = [&h](const std::string& s) { h = h * 1000003u ^ std::hash<std::string>{}(s); };
        mix(p.title);
        mix(p.message);
        mix(p.button_text);
        mix(p.url);
        mix(p.expires_at.value_or(std::string("\x01none")));
        return h;
    }
};
