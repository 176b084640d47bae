/*
 * Asks the service for a promotion and turns its JSON answer into a Promotion or into nothing.
 * PromotionService::fetch gets the answer and hands it to parse_promotion, which gives up the
 * whole promotion as soon as one required part fails. Texts go through decode, trim and encode, so
 * blanks and lengths are judged in code points rather than bytes. The expiry is read by
 * _parse_expiry and read_iso, and the link must pass validate_external_url. The failures that
 * fetch catches go to LOGGER, and its caller sees only nullopt.
 */
#include "online/promotion.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "online/build_settings.hpp"
#include "online/endpoints.hpp"

namespace korvane::online {

namespace {

using core::Json;
using namespace std::chrono;

// ------------------------------------------------------------ code points

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // start a character.
        int extra = b0 < 0x80 ? 0 : (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        // The last continuation byte must lie inside the text: for a two-byte character at i = 0
        // in a text of 2 bytes, 0 + 1 < 2 holds.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // Only one byte is skipped after a fault, so the next byte gets its own chance to start a
        // character. A text ending in the bytes E2 82 therefore yields two replacement characters.
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t cp : s) core::append_utf8(out, cp);
    return out;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trim(std::u32string_view s) {
    // The two ends never cross, so a text of blanks only comes out empty.
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

// Set: anything but missing, null, false, zero, the empty text, an empty array or object.
bool is_set(const Json* v) {
    if (!v) return false;
    switch (v->type()) {
        case Json::Type::Null: return false;
        case Json::Type::Bool: return v->as_bool();
        case Json::Type::Int: return v->as_int() != 0;
        case Json::Type::Double: return v->as_double() != 0.0;
        case Json::Type::String: return !v->as_string().empty();
        case Json::Type::Array:
        case Json::Type::Object: return v->size() != 0;
    }
    return false;
}

// ------------------------------------------------------------ ISO-8601 expiry

struct Reader {
    std::string_view s;
    size_t i = 0;
    bool end() const { return i >= s.size(); }
    bool digit_at(size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
    // Reads exactly n digits. The position moves only on success, so a failed read leaves i where
    // it was.
    std::optional<int> digits(size_t n) {
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!digit_at(i + k)) return std::nullopt;
            v = v * 10 + (s[i + k] - '0');
        }
        i += n;
        return v;
    }
    bool accept(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Digits of a fraction after "." or ","; microseconds, later digits ignored.
    std::optional<long long> fraction() {
        // No separator means no fraction, which is 0 and not a failure; a separator without a
        // digit after it is one.
        if (!accept('.') && !accept(',')) return 0;
        long long v = 0;
        int count = 0;
        while (digit_at(i)) {
            if (count < 6) v = v * 10 + (s[i] - '0');
            ++count;
            ++i;
        }
        if (count == 0) return std::nullopt;
        // Pads to microseconds: ".5" gives v = 5 and count = 1, and five multiplications make it
        // 500000. With ".1234567" v stops at 123456 and nothing is padded.
        for (int k = count; k < 6; ++k) v *= 10;
        return v;
    }
};

bool has_week_53(int y) {
    // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
    // 2020 was a leap year that started on a Wednesday, so it has a week 53.
    const weekday jan1{sys_days{year{y} / January / 1}};
    return jan1 == Thursday || (year{y}.is_leap() && jan1 == Wednesday);
}

std::optional<sys_days> read_date(Reader& r) {
    const auto y = r.digits(4);
    if (!y || *y < 1) return std::nullopt;
    // The first dash fixes the form for the rest of the date: "2024-01-15" and "20240115" are
    // read, "2024-0115" is not.
    const bool extended = r.accept('-');
    if (r.accept('W')) {
        const auto week = r.digits(2);
        if (!week) return std::nullopt;
        int day = 1;
        // The weekday may be left out and is then Monday. In the dashed form the dash is taken
        // only when a digit follows it, since it could otherwise be the character between date and
        // time.
        if (extended ? (r.i < r.s.size() && r.s[r.i] == '-' && r.digit_at(r.i + 1)) : r.digit_at(r.i)) {
            if (extended) r.accept('-');
            day = *r.digits(1);
        }
        if (*week < 1 || *week > 53 || (*week == 53 && !has_week_53(*y)) || day < 1 || day > 7) return std::nullopt;
        // Monday of week 1 is the Monday of the week holding 4 January.
        const sys_days jan4{year{*y} / January / 4};
        // In 2020 the 4th of January was a Saturday, so week 1 began 5 days earlier, on 30
        // December 2019. "2020-W53-5" adds 52 * 7 + 4 = 368 days to that and gives 1 January 2021.
        const sys_days monday = jan4 - (weekday{jan4} - Monday);
        return monday + days{(*week - 1) * 7 + (day - 1)};
    }
    const auto m = r.digits(2);
    if (!m || (extended && !r.accept('-'))) return std::nullopt;
    const auto d = r.digits(2);
    if (!d) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    // Refuses days the calendar lacks, such as 30 February or month 13.
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd};
}

// hh, hh:mm, hh:mm:ss or the same without colons; a fraction only after the seconds.
std::optional<microseconds> read_clock(Reader& r, bool limit_hours) {
    const auto h = r.digits(2);
    if (!h) return std::nullopt;
    int mi = 0, se = 0;
    long long frac = 0;
    // The character after the hours decides the form for minutes and seconds alike. In "12:3045"
    // the seconds are not taken, and the digits left over make read_iso refuse the text.
    const bool colon = r.i < r.s.size() && r.s[r.i] == ':';
    // Returns false when the part is absent, which is allowed, and throws when it has begun but
    // lacks two digits. That keeps "12:3" from being read as 12:00.
    auto part = [&](int& out) -> bool {
        if (colon ? !r.accept(':') : !r.digit_at(r.i)) return false;
        const auto v = r.digits(2);
        if (!v) throw std::invalid_argument("time");
        out = *v;
        return true;
    };
    try {
        if (part(mi) && part(se)) {
            const auto f = r.fraction();
            if (!f) return std::nullopt;
            frac = *f;
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // Hours are limited here only for a time of day; for an offset read_iso checks the total
    // itself. A seconds value of 60 is refused.
    if ((limit_hours && *h > 23) || mi > 59 || se > 59) return std::nullopt;
    return hours{*h} + minutes{mi} + seconds{se} + microseconds{frac};
}

// The instant of an ISO-8601 text, or nullopt when it is unreadable.
std::optional<sys_time<microseconds>> read_iso(std::string_view text) {
    Reader r{text};
    const auto date = read_date(r);
    if (!date) return std::nullopt;
    sys_time<microseconds> local = *date;
    microseconds offset{0};
    // A date alone stands for midnight UTC, and a time without an offset is taken as UTC too.
    if (!r.end()) {
        // Any one character separates the date from the time.
        const auto lead = static_cast<unsigned char>(text[r.i]);
        // Steps over the whole separator by its UTF-8 length, so a multi-byte character does not
        // leave its tail in front of the hours.
        r.i += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        const auto clock = read_clock(r, true);
        if (!clock) return std::nullopt;
        local += *clock;
        if (!r.end()) {
            const char sign = text[r.i];
            if (sign != '+' && sign != '-') return std::nullopt;
            ++r.i;
            const auto size = read_clock(r, false);
            if (!size || *size >= hours{24}) return std::nullopt;
            offset = sign == '-' ? -*size : *size;
        }
        if (!r.end()) return std::nullopt;
    }
    // Local time is ahead of UTC when the offset is positive: 10:00+07:00 is 03:00 UTC.
    const auto utc = local - offset;
    const auto first = sys_time<microseconds>{sys_days{year{1} / January / 1}};
    const auto last = sys_time<microseconds>{sys_days{year{10000} / January / 1}} - microseconds{1};
    // The offset can push a valid date over either edge, as 0001-01-01T00:00+07:00 does. This
    // throws instead of returning nullopt, and neither _parse_expiry nor parse_promotion catches
    // it.
    if (utc < first || utc > last) throw RangeError("Thời điểm hết hạn nằm ngoài phạm vi năm 1 đến 9999.");
    return utc;
}

}  // namespace

// ---------------------------------------------------------------- rules and texts

const PromotionRules& default_promotion_rules() {
    // Built once, on first use. Host slots the build leaves empty are skipped; with no host at all
    // validate_external_url refuses every link.
    static const PromotionRules rules = [] {
        PromotionRules r;
        for (std::string_view host : {std::string_view(KORVANE_BUILD_TRUSTED_HOST_1),
                                      std::string_view(KORVANE_BUILD_TRUSTED_HOST_2)})
            if (!host.empty()) r.trusted_hosts.emplace_back(host);
        r.website_url = std::string(WEBSITE_URL);
        return r;
    }();
    return rules;
}

const std::vector<std::string>& TRUSTED_EXTERNAL_HOSTS() { return default_promotion_rules().trusted_hosts; }

// Serves _parse_expiry as the mark of an unreadable expiry: it lies before any present-day clock
// reading, so parse_promotion treats the promotion as expired.
UtcTime earliest_time() { return UtcTime{sys_days{year{1} / January / 1}}; }

// Trims the text, folds each inner run of blanks into one space and cuts the result to `maximum`
// code points, so a cut never splits a UTF-8 sequence. "Big \n sale" becomes "Big sale". A value
// that is not a string gives the empty text, which parse_promotion refuses.
std::string _bounded_text(const Json& value, size_t maximum) {
    if (!value.is_string()) return {};
    std::u32string folded;
    bool in_space = false;
    for (char32_t c : trim(decode(value.as_string()))) {
        if (is_space(c)) {
            if (!in_space) folded += U' ';
            in_space = true;
        } else {
            folded += c;
            in_space = false;
        }
    }
    if (folded.size() > maximum) folded.resize(maximum);
    return encode(folded);
}

// Returns nullopt for "no expiry", which only a missing, null or empty value means. Anything else
// that cannot be read, a number or a text of blanks included, becomes earliest_time(), so a
// malformed expiry ends the promotion instead of letting it run for good.
std::optional<UtcTime> _parse_expiry(const Json* value) {
    if (!value || value->is_null() || (value->is_string() && value->as_string().empty())) return std::nullopt;
    if (!value->is_string()) return earliest_time();
    std::string text = encode(trim(decode(value->as_string())));
    std::string replaced;
    for (char c : text) {
        // read_iso knows only numeric offsets, so "Z" has to be spelled out first. A lower-case
        // "z" is not replaced and makes the text unreadable.
        if (c == 'Z') replaced += "+00:00";
        else replaced += c;
    }
    const auto instant = read_iso(replaced);
    return instant ? *instant : earliest_time();
}

// Returns the trimmed link, otherwise unchanged, when it is https, names a trusted host and
// carries neither user information nor a port number; otherwise nullopt. The link is first split
// into its parts, and the rules are applied to those at the end.
std::optional<std::string> validate_external_url(const Json& value, const PromotionRules& rules) {
    if (!value.is_string()) return std::nullopt;
    const std::u32string candidate = trim(decode(value.as_string()));
    if (candidate.empty() || candidate.size() > 2048) return std::nullopt;
    for (char32_t c : candidate)
        if (c < 0x20) return std::nullopt;
    const std::string text = encode(candidate);

    // Generic URL split: scheme, then after "//" the authority up to "/", "?" or "#".
    std::string scheme;
    std::string_view rest = text;
    if (const size_t colon = text.find(':'); colon != std::string::npos && colon > 0) {
        // A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".". If the
        // text before the colon breaks this, `scheme` stays empty and the https test below refuses
        // the link.
        bool valid = (text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z');
        for (size_t i = 1; valid && i < colon; ++i) {
            const char c = text[i];
            valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
        }
        if (valid) {
            for (size_t i = 0; i < colon; ++i)
                scheme += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
            rest = std::string_view(text).substr(colon + 1);
        }
    }
    std::string_view authority;
    // Without "//" the authority stays empty, and so does the host, which is refused below.
    if (rest.substr(0, 2) == "//") {
        authority = rest.substr(2);
        authority = authority.substr(0, authority.find_first_of("/?#"));
    }
    const bool open = authority.find('[') != std::string_view::npos;
    const bool close = authority.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;

    // The host begins after the last "@", so text placed before it cannot pass for the host.
    const size_t at = authority.rfind('@');
    const std::string_view hostinfo = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host, port;
    // A bracketed host may itself contain colons, so its end is the "]" and a port is looked for
    // only after that.
    if (const size_t bracket = hostinfo.find('['); bracket != std::string_view::npos) {
        const std::string_view inner = hostinfo.substr(bracket + 1);
        const size_t end = inner.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        host = inner.substr(0, end);
        const std::string_view after = inner.substr(end + 1);
        if (const size_t c = after.find(':'); c != std::string_view::npos) port = after.substr(c + 1);
    } else {
        const size_t c = hostinfo.find(':');
        host = hostinfo.substr(0, c);
        if (c != std::string_view::npos) port = hostinfo.substr(c + 1);
    }
    // Only this copy is normalised: "Shop.Test." is compared as "shop.test". Entries in
    // trusted_hosts are compared as they stand, so they must be in lower case and without a final
    // dot.
    std::string lowered;
    for (char c : host) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();

    if (scheme != "https") return std::nullopt;
    // The whole host must match; a subdomain of a trusted host needs its own entry.
    if (lowered.empty() ||
        std::find(rules.trusted_hosts.begin(), rules.trusted_hosts.end(), lowered) == rules.trusted_hosts.end())
        return std::nullopt;
    if (at != std::string_view::npos) return std::nullopt;
    // Even the standard port is refused when it is written out, as in ":443".
    if (!port.empty()) return std::nullopt;
    return text;
}

std::optional<Promotion> parse_promotion(const Json& payload, std::optional<UtcTime> now,
                                         const PromotionRules& rules) {
    if (!payload.is_object()) return std::nullopt;
    const Json* active = payload.find("active");
    // Only the JSON value true counts; 1 or "true" leaves the promotion off.
    if (!active || !active->is_bool() || !active->as_bool()) return std::nullopt;

    // Static, because `member` returns a reference that must stay valid after the lambda ends.
    static const Json missing;
    auto member = [&](std::string_view name) -> const Json& {
        const Json* v = payload.find(name);
        return v ? *v : missing;
    };
    Promotion p;
    p.title = _bounded_text(member("title"), 100);
    p.message = _bounded_text(member("message"), 240);
    p.button_text = _bounded_text(member("button_text"), 32);
    if (p.title.empty() || p.message.empty() || p.button_text.empty()) return std::nullopt;

    const Json* expires = payload.find("expires_at");
    const std::optional<UtcTime> expiry = _parse_expiry(expires);
    // A caller can pass a fixed `now`; fetch passes none and gets the system clock.
    const UtcTime current = now ? *now : time_point_cast<microseconds>(system_clock::now());
    // The expiry instant itself already counts as expired.
    if (expiry && *expiry <= current) return std::nullopt;

    const Json* url = payload.find("url");
    // The website is used only when no link is set. A link that is set but refused drops the
    // promotion rather than falling back. The website passes the same test, so its host must be
    // among the trusted ones as well.
    const auto link = is_set(url) ? validate_external_url(*url, rules) : validate_external_url(Json(rules.website_url), rules);
    if (!link) return std::nullopt;
    p.url = *link;

    // Keeps the service's own spelling of the expiry, only trimmed, not the parsed instant.
    if (expires && expires->is_string()) {
        const std::u32string trimmed = trim(decode(expires->as_string()));
        if (!trimmed.empty()) p.expires_at = encode(trimmed);
    }
    return p;
}

// ---------------------------------------------------------------- logger

Logger LOGGER("korvane.online.promotion");

// The sink runs while mutex_ is held, so calls from different threads come one at a time, and a
// set_sink on another thread waits for a running call to end. Without a sink the message is
// dropped.
void Logger::debug(const std::string& message) const {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(name_, message);
}

void Logger::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

// ---------------------------------------------------------------- service

PromotionService::PromotionService(std::shared_ptr<ApiClient> client, PromotionRules rules)
    : client_(std::move(client)), rules_(std::move(rules)) {
    // A null client is replaced here, so fetch can use client_ without testing it.
    if (!client_) client_ = std::make_shared<ApiClient>(API_BASE_URL(), PROMOTION_TIMEOUT_SECONDS);
}

// Tries the legacy path only when the first request ends in an ApiError. A system_error from the
// first request ends the attempt at once, and an answer that parse_promotion refuses does not lead
// to a second request.
std::optional<Promotion> PromotionService::fetch() const {
    Json answer;
    try {
        answer = client_->get(PROMOTION_PATH);
    } catch (const ApiError& first) {
        try {
            answer = client_->get(LEGACY_PROMOTION_PATH);
        } catch (const ApiError& second) {
            // Both messages are kept, since the second alone would hide why the first path failed.
            LOGGER.debug(std::string("KORVANE promotion unavailable: ") + first.what() + " / " + second.what());
            return std::nullopt;
        } catch (const std::system_error& second) {
            LOGGER.debug(std::string("KORVANE promotion unavailable: ") + first.what() + " / " + second.what());
            return std::nullopt;
        }
    } catch (const std::system_error& error) {
        // A client that lets operating-system errors (a time-out among them) through.
        LOGGER.debug(std::string("KORVANE promotion unavailable: ") + error.what());
        return std::nullopt;
    }
    // Parsing stands outside the request's try block, so an invalid payload is logged as such and
    // not as an unavailable service.
    try {
        return parse_promotion(answer, std::nullopt, rules_);
    } catch (const core::ValueError& error) {
        LOGGER.debug(std::string("KORVANE promotion payload invalid\n") + error.what());
        return std::nullopt;
    } catch (const core::KeyError& error) {
        LOGGER.debug(std::string("KORVANE promotion payload invalid\n") + error.what());
        return std::nullopt;
    }
}

}  // namespace korvane::online
