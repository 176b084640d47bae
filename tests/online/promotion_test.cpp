/*
 * Tests promotions from the raw JSON up to the service that fetches them. Tables first exercise
 * the link check, the text clean-up, the expiry reader and parse_promotion, with the rules and the
 * current time passed in so that results don't depend on the clock. PromotionService then runs
 * against a loopback HTTPS server and against a scripted client, to check which paths it asks,
 * when it turns to the older one and what it logs. Log records are caught through the shared
 * LOGGER, so a capture must be in place before the call it observes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "loopback.hpp"
#include "online/endpoints.hpp"
#include "online/promotion.hpp"

namespace korvane::online {
namespace {

using core::Json;
using core::parse_json;
using namespace std::chrono;

// A development run of this test program aims its own promotion client at a closed loopback port.
const bool origin_set = [] {
    ::setenv("VANTORIX_API_BASE_URL", "https://127.0.0.1:1///", 1);
    // This runs while globals are initialised, ahead of the tests, so the variable is set before a
    // service reads it. The last test expects the origin without its three slashes.
    return true;
}();

// The website's own host is among the trusted ones; otherwise promotions without a link would be
// refused.
const PromotionRules kRules{{"korvane.example", "www.korvane.example"}, "https://www.korvane.example/korvane"};

// Builds a UTC time by adding the parts to midnight of the date: at(2027, 3, 1, 12, 30, 15,
// 250000) is a quarter of a second after 12:30:15.
UtcTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return UtcTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// ---------------------------------------------------------------- links

TEST(ValidateExternalUrl, Table) {
    // The part before the filler is 24 characters long, so the link has exactly 2048, the longest
    // length accepted; the table also tries 2049.
    const std::string long_path = "https://korvane.example/" + std::string(2048 - 24, 'a');
    ASSERT_EQ(long_path.size(), 2048u);
    struct Case {
        Json value;
        std::optional<std::string> expected;
    };
    // An accepted link comes back as written, apart from white space trimmed at its ends. Letter
    // case and final dots of the host don't matter when it is compared with the trusted ones. An
    // empty port passes, but a written one is refused, even 443, and so is an "@" with nothing
    // before it. Tabs and line breaks inside the link are refused, while \x7f and a plain space
    // are kept. Values that are not strings give nullopt and don't throw.
    const Case cases[] = {
        {"https://korvane.example/x", "https://korvane.example/x"},
        {"https://www.korvane.example/a?b=c#d", "https://www.korvane.example/a?b=c#d"},
        {"HTTPS://WWW.Korvane.Example/Path", "HTTPS://WWW.Korvane.Example/Path"},
        {"https://korvane.example./", "https://korvane.example./"},
        {"https://korvane.example../", "https://korvane.example../"},
        {"https://korvane.example:/x", "https://korvane.example:/x"},
        {"\t https://korvane.example/x\n", "https://korvane.example/x"},
        {"https://korvane.example/a\x7f b", "https://korvane.example/a\x7f b"},
        {"https://korvane.example/é", "https://korvane.example/é"},
        {long_path, long_path},
        {long_path + "a", std::nullopt},
        {"https://korvane.example/a\tb", std::nullopt},
        {"https://korvane.example/a\nb", std::nullopt},
        {"http://korvane.example/x", std::nullopt},
        {"https://evil.example/x", std::nullopt},
        {"https://korvane.example.evil.example/", std::nullopt},
        {"https://notkorvane.example/", std::nullopt},
        {"https://korvane.example:443/x", std::nullopt},
        {"https://korvane.example:8443/x", std::nullopt},
        {"https://user@korvane.example/x", std::nullopt},
        {"https://@korvane.example/x", std::nullopt},
        {"https://user:pw@korvane.example/x", std::nullopt},
        {"https://evil.example@korvane.example/x", std::nullopt},
        {"https://[korvane.example/x", std::nullopt},
        {"https://[::1]/x", std::nullopt},
        {"https:korvane.example/x", std::nullopt},
        {"//korvane.example/x", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {Json(5), std::nullopt},
        {Json(true), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(validate_external_url(c.value, kRules), c.expected) << core::to_json(c.value);
    // Without trusted hosts nothing passes, not even a link without a host.
    EXPECT_EQ(validate_external_url(Json("https:///x"), PromotionRules{}), std::nullopt);
}

// ---------------------------------------------------------------- texts and expiry

TEST(BoundedText, FoldsTrimsAndCuts) {
    EXPECT_EQ(_bounded_text(Json(" Khuyến\t\tmãi \n "), 100), "Khuyến mãi");
    // Unicode spaces fold like ordinary ones: the ideographic and no-break space together become
    // one space, and so does the line separator.
    EXPECT_EQ(_bounded_text(Json("a\u3000\u00a0b\u2028c"), 100), "a b c");
    EXPECT_EQ(_bounded_text(Json(std::string(150, 'x')), 100), std::string(100, 'x'));
    // Folding comes before the cut and nothing is trimmed after it: 99 letters, one space and "yz"
    // make 102 characters, and the first 100 end in the space.
    EXPECT_EQ(_bounded_text(Json(std::string(99, 'x') + "  yz"), 100), std::string(99, 'x') + " ");
    // The limit counts characters, not bytes. This letter takes three bytes in UTF-8, so 32 of
    // them fill 96 bytes and none is cut in half.
    std::string viet;
    for (int i = 0; i < 40; ++i) viet += "ạ";
    EXPECT_EQ(_bounded_text(Json(viet), 32).size(), 32u * 3);
    // Values that are not strings give an empty text, not their printed form, which makes
    // parse_promotion refuse a number as title.
    EXPECT_EQ(_bounded_text(Json(12), 100), "");
    EXPECT_EQ(_bounded_text(Json(), 100), "");
}

TEST(ParseExpiry, Table) {
    // Text that can't be read as a date gives the earliest time, so such a promotion counts as
    // long expired and not as one without an end.
    const UtcTime never = earliest_time();
    struct Case {
        const char* text;
        UtcTime expected;
    };
    // Offsets are converted to UTC and digits after the sixth decimal are dropped:
    // 12:30:15.1234567-01:30 becomes 14:00:15.123456. A week without a day means its Monday, so
    // 2027-W09 is 1 March and 2027W095 the Friday, 5 March. 2026 has a week 53 but 2027 does not.
    // A comma works as decimal sign after seconds, not after a bare hour. Also unreadable are a
    // lower-case z, a month without a day, a day-of-year number and 24:00.
    const Case cases[] = {
        {"2027-03-01", at(2027, 3, 1)},
        {"20270301", at(2027, 3, 1)},
        {"2027-03-01T07:00+07:00", at(2027, 3, 1)},
        {"2027-03-01 07:00:00+0700", at(2027, 3, 1)},
        {"2027-03-01T00:00:00Z", at(2027, 3, 1)},
        {"  2027-03-01T12:30:15.1234567-01:30 ", at(2027, 3, 1, 14, 0, 15, 123456)},
        {"2027-03-01T12,5", never},
        {"2027-03-01T12:30:15,25", at(2027, 3, 1, 12, 30, 15, 250000)},
        {"20270301T123015", at(2027, 3, 1, 12, 30, 15)},
        {"2027-03-01T12", at(2027, 3, 1, 12)},
        {"2027-W09", at(2027, 3, 1)},
        {"2027W095", at(2027, 3, 5)},
        {"2027-W09-5T10:00", at(2027, 3, 5, 10)},
        {"2026-W53", at(2026, 12, 28)},
        {"2027-W53", never},
        {"2027-03-01T07:00:00z", never},
        {"2027-03", never},
        {"2027-060", never},
        {"2027-02-30", never},
        {"2027-03-01T24:00", never},
        {"2027-03-01T12:60", never},
        {"2027-03-01T12:00+24:00", never},
        {"2027-03-01T", never},
        {"yesterday", never},
        {"   ", never},
    };
    for (const Case& c : cases) {
        const Json value(c.text);
        const auto got = _parse_expiry(&value);
        // Unreadable text still yields a value, the earliest time; the check ends the test before
        // the next line could read an empty optional.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
    // An absent value, null and an empty string mean "no expiry". A number counts as unreadable
    // and so as expired, as does the string of blanks in the table above.
    const Json null_value, empty(""), number(5);
    EXPECT_FALSE(_parse_expiry(nullptr).has_value());
    EXPECT_FALSE(_parse_expiry(&null_value).has_value());
    EXPECT_FALSE(_parse_expiry(&empty).has_value());
    EXPECT_EQ(_parse_expiry(&number), never);
    // 00:30 at an offset of +01:00 is 23:30 UTC of the day before, which lies before year 1. That
    // raises an error and is not treated as unreadable text.
    const Json edge("0001-01-01T00:30+01:00");
    EXPECT_THROW(_parse_expiry(&edge), RangeError);
}

// ---------------------------------------------------------------- promotions

Json base_payload() {
    // A record that passes the checks as it stands, so a test can change one field and blame the
    // result on it. The title carries extra blanks for the folding, and there is no expires_at, so
    // it does not expire.
    return parse_json(R"({"active": true, "title": "  Ưu  đãi\t\tmùa hè \n", "message": "Giảm 30% cho bản Pro",
                          "button_text": "Xem ngay", "url": "https://korvane.example/pro"})");
}

TEST(ParsePromotion, ValidRecord) {
    const UtcTime now = at(2027, 1, 1);
    const auto p = parse_promotion(base_payload(), now, kRules);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (Promotion{"Ưu đãi mùa hè", "Giảm 30% cho bản Pro", "Xem ngay", "https://korvane.example/pro",
                             std::nullopt}));
    // Two equal records collapse into one entry only if hash and equality agree.
    std::unordered_set<Promotion> set{*p, *p};
    EXPECT_EQ(set.size(), 1u);
}

TEST(ParsePromotion, Table) {
    // Midnight exactly, so the expiry cases sit right at the limit: an expiry equal to this moment
    // has passed, one a microsecond later has not.
    const UtcTime now = at(2027, 3, 1, 0, 0, 0);
    struct Case {
        const char* label;
        const char* key;
        Json value;
        bool accepted;
        // Compared only for accepted cases; the default is the link of base_payload().
        const char* url = "https://korvane.example/pro";
    };
    // Null can't be the marker because it is itself a tested value; an empty object is not used as
    // one.
    const Json missing = Json::object();  // marker: remove the key
    // Only the boolean true makes a promotion active, not 1 or "true". A link that is missing,
    // null, empty, false or 0 is replaced by the website, whereas 7 or true is refused as a bad
    // link. An expiry of null or "" means no end, but blanks, numbers and unreadable text count as
    // expired.
    const Case cases[] = {
        {"active_number", "active", 1, false},
        {"active_text", "active", "true", false},
        {"active_false", "active", false, false},
        {"active_missing", "active", missing, false},
        {"title_number", "title", 5, false},
        {"title_null", "title", Json(), false},
        {"title_blank", "title", " \t ", false},
        {"message_missing", "message", missing, false},
        {"button_blank", "button_text", "\u3000", false},
        {"long_texts_are_cut", "title", std::string(150, 'T'), true},
        {"url_missing_gives_website", "url", missing, true, "https://www.korvane.example/korvane"},
        {"url_null_gives_website", "url", Json(), true, "https://www.korvane.example/korvane"},
        {"url_empty_gives_website", "url", "", true, "https://www.korvane.example/korvane"},
        {"url_false_gives_website", "url", false, true, "https://www.korvane.example/korvane"},
        {"url_zero_gives_website", "url", 0, true, "https://www.korvane.example/korvane"},
        {"url_number", "url", 7, false},
        {"url_true", "url", true, false},
        {"url_http", "url", "http://korvane.example/pro", false},
        {"url_other_host", "url", "https://elsewhere.example/pro", false},
        {"url_user_info", "url", "https://a@korvane.example/pro", false},
        {"url_port", "url", "https://korvane.example:8443/pro", false},
        {"expiry_null_never_expires", "expires_at", Json(), true},
        {"expiry_empty_never_expires", "expires_at", "", true},
        {"expiry_blank_expired", "expires_at", "  ", false},
        {"expiry_number_expired", "expires_at", 1900000000, false},
        {"expiry_equal_now_expired", "expires_at", "2027-03-01T00:00:00Z", false},
        {"expiry_one_microsecond_later", "expires_at", "2027-03-01T00:00:00.000001Z", true},
        {"expiry_date_alone_is_midnight", "expires_at", "2027-03-01", false},
        {"expiry_offset_same_instant", "expires_at", "2027-03-01T07:00+07:00", false},
        {"expiry_lower_z_unreadable", "expires_at", "2027-06-01T00:00:00z", false},
        {"expiry_without_day_unreadable", "expires_at", "2027-06", false},
        {"expiry_later", "expires_at", " 2027-06-01T00:00:00Z ", true},
    };
    for (const Case& c : cases) {
        Json payload = base_payload();
        if (c.value == missing) {
            Json::Object kept;
            for (const auto& [k, v] : payload.as_object())
                if (k != c.key) kept[k] = v;
            payload = Json(std::move(kept));
        } else {
            payload[c.key] = c.value;
        }
        const auto p = parse_promotion(payload, now, kRules);
        EXPECT_EQ(p.has_value(), c.accepted) << c.label;
        if (p && c.accepted) {
            EXPECT_EQ(p->url, c.url) << c.label;
            // The view compares the characters; comparing the two pointers with == would compare
            // addresses.
            if (std::string_view(c.label) == "long_texts_are_cut") {
                EXPECT_EQ(p->title, std::string(100, 'T'));
            }
            if (std::string_view(c.label) == "expiry_later") {
                // The record keeps the expiry as text with its outer blanks removed, not as a
                // converted time.
                EXPECT_EQ(p->expires_at, std::optional<std::string>("2027-06-01T00:00:00Z"));
            }
            if (std::string_view(c.label) == "expiry_null_never_expires") {
                EXPECT_FALSE(p->expires_at.has_value());
            }
        }
    }
    // A payload that is not an object gives no promotion and does not throw.
    EXPECT_FALSE(parse_promotion(Json::array(), now, kRules));
    EXPECT_FALSE(parse_promotion(Json("text"), now, kRules));
    Json edge = base_payload();
    edge["expires_at"] = "0001-01-01T00:30+01:00";
    EXPECT_THROW(parse_promotion(edge, now, kRules), RangeError);
}

TEST(ParsePromotion, WebsiteOnAnUntrustedHostRejectsPromotionsWithoutLink) {
    Json payload = base_payload();
    // Null makes the website the link, and that link goes through the same host check:
    // other.example is not in the list, so the whole promotion is refused.
    payload["url"] = nullptr;
    const PromotionRules rules{{"korvane.example", "www.korvane.example"}, "https://other.example/korvane"};
    EXPECT_FALSE(parse_promotion(payload, at(2027, 1, 1), rules));
    // This build's own setting: the website's domain with and without "www." is trusted.
    if (!WEBSITE_URL.empty()) {
        EXPECT_EQ(TRUSTED_EXTERNAL_HOSTS().size(), 2u);
        EXPECT_TRUE(validate_external_url(Json(std::string(WEBSITE_URL))).has_value());
    } else {
        // With no website there are no trusted hosts and nothing valid to put in place of the
        // missing link.
        EXPECT_TRUE(TRUSTED_EXTERNAL_HOSTS().empty());
        EXPECT_FALSE(parse_promotion(payload, at(2027, 1, 1)));
    }
}

// ---------------------------------------------------------------- service

struct LogCapture {
    std::vector<std::string> records;
    LogCapture() {
        // The sink holds this object's address, so the capture must stay where it was built while
        // messages may arrive.
        LOGGER.set_sink([this](const std::string& name, const std::string& message) {
            EXPECT_EQ(name, LOGGER.name());
            records.push_back(message);
        });
    }
    // The body runs before records is destroyed, so the sink is gone by the time the vector is.
    ~LogCapture() { LOGGER.set_sink({}); }
};

Json valid_promotion(const char* title) {
    Json p = base_payload();
    p["title"] = title;
    p["url"] = "https://www.korvane.example/x";
    return p;
}

// One server serves the whole suite, so certificates are made once. Its request log is shared as
// well, which is why tests count from a starting position.
class PromotionServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each prefix is one scenario with a route for both paths. For /current and /inactive the
        // older path would also give a valid promotion, so a needless second call would show in
        // the log of requests.
        Json routes = Json::object();
        auto put = [&](const std::string& path, int status, const std::string& body) {
            Json r = Json::object();
            r["status"] = status;
            r["body"] = body;
            routes[path] = r;
        };
        put("/current/api/korvane/promotion", 200, core::to_json(valid_promotion("Hiện tại")));
        put("/current/api/drellix/promotion", 200, core::to_json(valid_promotion("Cũ")));
        put("/fallback/api/korvane/promotion", 404, R"({"message": "Không có"})");
        put("/fallback/api/drellix/promotion", 200, core::to_json(valid_promotion("Cũ")));
        // A successful status with an array as body still sends the service to the older path.
        put("/array/api/korvane/promotion", 200, "[]");
        put("/array/api/drellix/promotion", 200, core::to_json(valid_promotion("Cũ")));
        // An inactive promotion is a proper answer: the service must report none and not look for
        // another on the older path.
        Json inactive = valid_promotion("Tắt");
        inactive["active"] = false;
        put("/inactive/api/korvane/promotion", 200, core::to_json(inactive));
        put("/inactive/api/drellix/promotion", 200, core::to_json(valid_promotion("Cũ")));
        put("/both-fail/api/korvane/promotion", 500, "{}");
        put("/both-fail/api/drellix/promotion", 503, "<html></html>");
        server = std::make_unique<testing::LoopbackServer>(routes);
    }
    // Stops the child and deletes its directory now, not when globals are destroyed at exit.
    static void TearDownTestSuite() { server.reset(); }

    // The prefix becomes part of the base URL: "/current" followed by PROMOTION_PATH asks for
    // /current/api/korvane/promotion. The client is given the test CA, without which the server's
    // certificate would not verify.
    static PromotionService service(const std::string& prefix) {
        return PromotionService(std::make_shared<ApiClient>(server->origin() + prefix, PROMOTION_TIMEOUT_SECONDS,
                                                            TlsSettings{server->ca_file()}),
                                kRules);
    }
    // The log only grows, so the entries from index before on belong to the current case. After
    // /current has made one request, /fallback starts at 1, finds three entries and gets the last
    // two.
    static std::vector<std::string> asked_since(size_t before) {
        const auto all = server->requests();
        return {all.begin() + static_cast<long>(before), all.end()};
    }

    static std::unique_ptr<testing::LoopbackServer> server;
};
std::unique_ptr<testing::LoopbackServer> PromotionServer::server;

// The current path's answer counts whenever it arrives; the older path only stands in for a
// failed call.
TEST_F(PromotionServer, PathsAndFallback) {
    struct Case {
        const char* prefix;
        std::vector<std::string> asked;
        bool promotion;
        const char* title;
    };
    const Case cases[] = {
        {"/current", {"/current/api/korvane/promotion"}, true, "Hiện tại"},
        {"/fallback", {"/fallback/api/korvane/promotion", "/fallback/api/drellix/promotion"}, true, "Cũ"},
        {"/array", {"/array/api/korvane/promotion", "/array/api/drellix/promotion"}, true, "Cũ"},
        {"/inactive", {"/inactive/api/korvane/promotion"}, false, ""},
        {"/both-fail", {"/both-fail/api/korvane/promotion", "/both-fail/api/drellix/promotion"}, false, ""},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so one case's records can't be counted in the next.
        LogCapture log;
        const size_t before = server->requests().size();
        const PromotionService svc = service(c.prefix);
        const auto result = svc.fetch();
        EXPECT_EQ(asked_since(before), c.asked) << c.prefix;
        // Two failures make one record, with the errors in the order of the calls. When the older
        // path succeeds, the first failure is not logged.
        if (std::string_view(c.prefix) == "/both-fail") {
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0], "KORVANE promotion unavailable: Server trả về HTTP 500. / Server trả về HTTP 503.");
            EXPECT_FALSE(result.has_value());
        } else {
            EXPECT_TRUE(log.records.empty()) << c.prefix;
        }
        EXPECT_EQ(result.has_value(), c.promotion) << c.prefix;
        if (result) {
            EXPECT_EQ(result->title, c.title);
            EXPECT_EQ(result->url, "https://www.korvane.example/x");
        }
    }
}

// A client whose answers are scripted, to see exactly which paths the service asks and how it
// treats each kind of failure.
class ScriptedClient : public ApiClient {
public:
    enum class Step { Answer, Api, Network, Timeout, Other };
    // The base class needs an address, but get() is overridden and does not connect to it.
    ScriptedClient(std::vector<Step> steps, Json answer)
        : ApiClient("https://scripted.invalid"), steps_(std::move(steps)), answer_(std::move(answer)) {}

    Json get(std::string_view path, const Query&) const override {
        // Recorded before the step is looked up, so the size less one is the index of this call. A
        // call beyond the script makes at() throw instead of repeating a step.
        asked.emplace_back(path);
        const Step step = steps_.at(asked.size() - 1);
        switch (step) {
            case Step::Answer: return answer_;
            case Step::Api: throw ApiError("Server trả về HTTP 404.", 404);
            case Step::Network: throw NetworkUnavailable("mất mạng");
            // The text of this error joins the given words and the system's message, which yields
            // the "timed out: Connection timed out" seen in the expected records.
            case Step::Timeout: throw std::system_error(std::make_error_code(std::errc::timed_out), "timed out");
            case Step::Other: throw std::logic_error("something else");
        }
        return {};
    }
    // Mutable because get() is const in the base class and has to note the path all the same.
    mutable std::vector<std::string> asked;

private:
    std::vector<Step> steps_;
    Json answer_;
};

TEST(PromotionServiceFailures, Table) {
    using S = ScriptedClient::Step;
    const std::string current(PROMOTION_PATH), legacy(LEGACY_PROMOTION_PATH);
    struct Case {
        const char* label;
        std::vector<S> steps;
        std::vector<std::string> asked;
        std::vector<std::string> log;
    };
    // ApiError and NetworkUnavailable on the first call lead to the older path. A bare timeout
    // there does not: it is logged and the fetch ends after one request. On the second call a
    // timeout is logged behind the first error.
    const Case cases[] = {
        {"answers", {S::Answer}, {current}, {}},
        {"api_then_answer", {S::Api, S::Answer}, {current, legacy}, {}},
        {"network_then_network", {S::Network, S::Network}, {current, legacy},
         {"KORVANE promotion unavailable: mất mạng / mất mạng"}},
        {"api_then_timeout", {S::Api, S::Timeout}, {current, legacy},
         {"KORVANE promotion unavailable: Server trả về HTTP 404. / timed out: Connection timed out"}},
        {"bare_timeout_first", {S::Timeout}, {current},
         {"KORVANE promotion unavailable: timed out: Connection timed out"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto client = std::make_shared<ScriptedClient>(c.steps, Json::object());
        const PromotionService svc(client);
        EXPECT_EQ(svc.client(), client);
        EXPECT_FALSE(svc.fetch().has_value()) << c.label;  // an empty object is no promotion
        EXPECT_EQ(client->asked, c.asked) << c.label;
        EXPECT_EQ(log.records, c.log) << c.label;
    }
    // Any other error passes out unchanged.
    auto other = std::make_shared<ScriptedClient>(std::vector<S>{S::Other}, Json::object());
    EXPECT_THROW(PromotionService(other).fetch(), std::logic_error);
    // The first error leads to the older path, and the foreign one raised there escapes just as it
    // does from the first call.
    auto api_then_other = std::make_shared<ScriptedClient>(std::vector<S>{S::Api, S::Other}, Json::object());
    EXPECT_THROW(PromotionService(api_then_other).fetch(), std::logic_error);
    // So does the range error of an expiry at the edge of the years.
    Json edge = base_payload();
    // The call itself succeeds here; the error arises when the expiry in its answer is read.
    edge["expires_at"] = "0001-01-01T00:30+01:00";
    auto ranged = std::make_shared<ScriptedClient>(std::vector<S>{S::Answer}, edge);
    EXPECT_THROW(PromotionService(ranged).fetch(), RangeError);
}

TEST(PromotionServiceOwnClient, UsesTheOriginAndTheShortTimeOut) {
    ASSERT_TRUE(origin_set);
    LogCapture log;
    // Built without arguments, the service makes its own client from the environment's origin, the
    // short time limit and the CA file that ships with the program.
    const PromotionService svc;
    ASSERT_TRUE(svc.client());
    EXPECT_EQ(svc.client()->base_url(), "https://127.0.0.1:1");
    // This is PROMOTION_TIMEOUT_SECONDS, not the general network limit of 12.
    EXPECT_EQ(svc.client()->timeout(), 3);
    EXPECT_EQ(svc.client()->ssl_context().ca_file, shipped_ca_bundle());
    // Nothing listens there: both paths fail, one record names both errors.
    EXPECT_FALSE(svc.fetch().has_value());
    ASSERT_EQ(log.records.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // record begins with this text.
    EXPECT_EQ(log.records[0].rfind("KORVANE promotion unavailable: Không thể kết nối tới máy chủ 127.0.0.1.", 0), 0u);
    // The separator appears only between two errors, which shows that the older path was tried
    // too.
    EXPECT_NE(log.records[0].find(" / "), std::string::npos);
}

}  // namespace
}  // namespace korvane::online
