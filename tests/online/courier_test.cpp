/*
 * Runs the HTTPS client against a loopback server whose routes answer properly, badly or not at
 * all, and checks what the caller gets: a JSON object, an ApiError with message, status and code,
 * or NetworkUnavailable. The routes are described as JSON and handed to the server, which is
 * shared by the tests of a suite. The name given to client() picks the server's origin, and with
 * it the certificate or the silence that the client meets. Further tests cover the request form,
 * query encoding, origin rules and TLS defaults.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "loopback.hpp"
#include "online/courier.hpp"

namespace korvane::online {
namespace {

using core::Json;
using core::parse_json;

// Describes a complete answer; the helpers below describe a behaviour instead.
Json route(int status, std::string body, const char* type = "application/json") {
    Json r = Json::object();
    r["status"] = status;
    r["body"] = std::move(body);
    r["type"] = type;
    return r;
}
Json action(const char* what) {
    Json r = Json::object();
    r["action"] = what;
    return r;
}
// A location may hold a {port:name} mark, because the ports are not known when the table is built:
// it is an argument to the server's constructor.
Json redirect(std::string location) {
    Json r = action("redirect");
    r["location"] = std::move(location);
    return r;
}

Json routes() {
    Json r = Json::object();
    r["/json"] = route(200, R"({"ok": true, "text": "Xin chào", "n": 1.5})");
    r["/forbidden"] = route(403, R"({"message": "Phiên bản này đã bị chặn.", "code": "blocked"})");
    r["/empty-message"] = route(403, R"({"message": "", "code": null})");
    r["/message-42"] = route(400, R"({"message": 42, "code": 7})");
    r["/error-array"] = route(400, R"([{"message": "x"}])");
    r["/unavailable"] = route(503, "<html><body>Service Unavailable</body></html>", "text/html");
    r["/empty"] = route(200, "");
    r["/no-content"] = route(204, "");
    r["/array"] = route(200, "[]");
    r["/string"] = route(200, "\"text\"");
    r["/two-values"] = route(200, "{} {}");
    Json bad = Json::object();
    bad["status"] = 200;
    // Given in hex because the byte ff is not valid UTF-8 and could not stand in a JSON string.
    bad["hex"] = "7b2261223a2022ff227d";  // {"a": "\xff"}
    r["/bad-utf8"] = bad;
    Json reset = route(200, R"({"a": "part)");
    reset["action"] = "reset";
    r["/reset"] = reset;
    // The status line says 500 before the connection breaks, so the case table expects an ApiError
    // with that status. The same break after a 200 counts as a network failure.
    Json reset_error = route(500, R"({"message": "never seen)");
    reset_error["action"] = "reset";
    r["/reset-error"] = reset_error;
    r["/hang"] = action("hang");
    r["/echo"] = action("echo");
    r["/redirect-https"] = redirect("https://localhost:{port:good}/json");
    r["/redirect-http"] = redirect("http://127.0.0.1:{port:silent}/json");
    r["/redirect-loop"] = redirect("/redirect-loop");
    return r;
}

class Courier : public ::testing::Test {
protected:
    // Runs once for each suite. Courier and CourierCases both use this pointer, and each starts
    // and stops a server of its own.
    static void SetUpTestSuite() { server = std::make_unique<testing::LoopbackServer>(routes()); }
    static void TearDownTestSuite() { server.reset(); }

    // Trusts the test server's CA file, so a failure comes from the chosen origin or route and not
    // from an unknown issuer.
    static ApiClient client(const std::string& name = "good", int timeout = 2) {
        return ApiClient(server->origin(name), timeout, TlsSettings{server->ca_file()});
    }

    static std::unique_ptr<testing::LoopbackServer> server;
};
std::unique_ptr<testing::LoopbackServer> Courier::server;

enum class Outcome { Object, Api, Network };

// message, status and code are compared for the Api outcome only; the other rows leave them at
// their defaults.
struct Case {
    const char* label;
    const char* server_name;
    const char* path;
    Outcome outcome;
    const char* message = "";
    std::optional<int> status = std::nullopt;
    const char* code = "";
};

// For a body that is not exactly one JSON value: empty, badly encoded, or two values such as "{}
// {}".
const char* kInvalid = "Server trả về dữ liệu không hợp lệ.";
// For a body that parses but is not an object, such as [] or a bare string.
const char* kShape = "Server trả về dữ liệu không đúng cấu trúc.";

// An error body supplies the message where it can: the number 42 becomes the text "42", while an
// empty message or a body that is no object falls back to the HTTP status. A successful status
// with an unusable body is still an ApiError, without a status.
const Case kCases[] = {
    {"json_object", "good", "/json", Outcome::Object},
    {"forbidden_with_message_and_code", "good", "/forbidden", Outcome::Api, "Phiên bản này đã bị chặn.", 403,
     "blocked"},
    {"empty_message_and_null_code", "good", "/empty-message", Outcome::Api, "Server trả về HTTP 403.", 403, ""},
    {"numeric_message_and_code", "good", "/message-42", Outcome::Api, "42", 400, "7"},
    {"array_error_body_counts_as_empty", "good", "/error-array", Outcome::Api, "Server trả về HTTP 400.", 400, ""},
    {"html_503", "good", "/unavailable", Outcome::Api, "Server trả về HTTP 503.", 503, ""},
    {"unknown_path_404", "good", "/nothing-here", Outcome::Api, "no route", 404, ""},
    {"empty_200", "good", "/empty", Outcome::Api, kInvalid},
    {"no_content_204", "good", "/no-content", Outcome::Api, kInvalid},
    {"array_200", "good", "/array", Outcome::Api, kShape},
    {"string_200", "good", "/string", Outcome::Api, kShape},
    {"two_values_200", "good", "/two-values", Outcome::Api, kInvalid},
    {"invalid_utf8", "good", "/bad-utf8", Outcome::Api, kInvalid},
    {"reset_mid_body", "good", "/reset", Outcome::Network},
    {"reset_mid_error_body", "good", "/reset-error", Outcome::Api, "Server trả về HTTP 500.", 500, ""},
    {"never_answers", "good", "/hang", Outcome::Network},
    {"silent_port_never_handshakes", "silent", "/json", Outcome::Network},
    {"certificate_for_another_host", "wrong_host", "/json", Outcome::Network},
    {"expired_certificate", "expired", "/json", Outcome::Network},
    {"untrusted_ca", "untrusted", "/json", Outcome::Network},
    {"redirect_to_https", "good", "/redirect-https", Outcome::Object},
    {"redirect_to_http_is_refused", "good", "/redirect-http", Outcome::Network},
    {"endless_redirects", "good", "/redirect-loop", Outcome::Network},
};

class CourierCases : public Courier, public ::testing::WithParamInterface<Case> {};

TEST_P(CourierCases, MapsTheOutcome) {
    const Case& c = GetParam();
    const ApiClient api = client(c.server_name, 1);
    const auto started = std::chrono::steady_clock::now();
    try {
        // Each way out of this call first compares the expected outcome, so an answer where an
        // error was due fails too, and so does the reverse.
        const Json answer = api.get(c.path);
        EXPECT_EQ(c.outcome, Outcome::Object) << core::to_json(answer);
        // Both Object rows end at this body, one directly and one through the redirect to HTTPS.
        EXPECT_EQ(answer, parse_json(R"({"ok": true, "text": "Xin chào", "n": 1.5})"));
    } catch (const NetworkUnavailable& e) {
        EXPECT_EQ(c.outcome, Outcome::Network) << e.what() << " / " << e.cause();
        // The same sentence for each network failure, naming the host without port or path.
        EXPECT_EQ(std::string(e.what()),
                  "Không thể kết nối tới máy chủ 127.0.0.1. Vui lòng kiểm tra kết nối mạng và thử lại.");
        EXPECT_FALSE(e.status_code().has_value());
        EXPECT_EQ(e.code(), "");
    } catch (const ApiError& e) {
        EXPECT_EQ(c.outcome, Outcome::Api) << e.what() << " / " << e.cause();
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.status_code(), c.status);
        EXPECT_EQ(e.code(), c.code);
    }
    // A time-out of one second bounds each wait: nothing hangs for long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

// The labels become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Server, CourierCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Courier, RefusedConnectionIsUnreachable) {
    // A port that was just free: nothing listens there.
    const ApiClient api("https://127.0.0.1:1", 1, TlsSettings{server->ca_file()});
    EXPECT_THROW(api.get("/json"), NetworkUnavailable);
}

TEST_F(Courier, ShippedListAloneDoesNotTrustTheTestCa) {
    // No TlsSettings are given, so the default list applies. It does not hold the CA that signed
    // the test server's certificate.
    const ApiClient api(server->origin(), 1);
    EXPECT_EQ(api.ssl_context().ca_file.filename(), "korvane-ca-certificates.crt");
    EXPECT_THROW(api.get("/json"), NetworkUnavailable);
}

TEST_F(Courier, RequestFormAndHeaders) {
    const ApiClient api = client();
    // Parameters keep their order. A space becomes "+", "~-._" stay as they are, and names are
    // encoded like values: "ê" is the bytes C3 AA and turns into %C3%AA.
    const Json echo = api.get("/echo", {{"app", "korvane"}, {"platform", "linux"}, {"note", "a b~-._"},
                                        {"tên", "é/&=+%"}});
    EXPECT_EQ(echo.at("method").as_string(), "GET");
    EXPECT_EQ(echo.at("path").as_string(),
              "/echo?app=korvane&platform=linux&note=a+b~-._&t%C3%AAn=%C3%A9%2F%26%3D%2B%25");
    std::map<std::string, std::string> headers;
    for (const Json& pair : echo.at("headers").as_array()) {
        std::string name = pair.as_array()[0].as_string();
        // Header names do not depend on case, so they are lowered before the lookup. The cast
        // matters because tolower is undefined for a negative char.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        headers[name] = pair.as_array()[1].as_string();
    }
    EXPECT_EQ(headers["accept"], "application/json");
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers["user-agent"], "VantorixLite");
    for (const char* absent : {"accept-encoding", "authorization", "cookie", "expect"})
        EXPECT_EQ(headers.count(absent), 0u) << absent;
    EXPECT_EQ(echo.at("body").as_string(), "");

    // Without parameters, no "?" is added.
    EXPECT_EQ(api.get("/echo", {}).at("path").as_string(), "/echo");

    // The body must arrive as written: keys in the order b, a, c, the number 1.0 not shortened to
    // 1, and Vietnamese letters unescaped.
    const Json posted = api.post("/echo", parse_json(R"({"b": 1, "a": "Bản mới", "c": [1.0, null]})"));
    EXPECT_EQ(posted.at("method").as_string(), "POST");
    EXPECT_EQ(posted.at("body").as_string(), R"({"b": 1, "a": "Bản mới", "c": [1.0, null]})");
}

TEST_F(Courier, FormEncodingTable) {
    // A literal "+" has to become %2B, since a bare one stands for a space.
    const std::pair<const char*, const char*> table[] = {
        {" ", "+"}, {"~", "~"}, {"-._", "-._"}, {"é", "%C3%A9"}, {"a+b", "a%2Bb"}, {"/?#&=", "%2F%3F%23%26%3D"},
        {"Ω", "%CE%A9"}, {"\n", "%0A"}, {"", ""}};
    for (const auto& [raw, encoded] : table)
        EXPECT_EQ(form_encode({{"k", raw}}), std::string("k=") + encoded) << raw;
    EXPECT_EQ(form_encode({}), "");
    EXPECT_EQ(form_encode({{"app", "korvane"}, {"platform", "windows"}}), "app=korvane&platform=windows");
}

TEST_F(Courier, OriginRules) {
    const std::string port = core::format_int(server->port("good"));
    // The scheme is accepted in capitals and kept that way, while all three trailing slashes are
    // dropped.
    const ApiClient capitals("HTTPS://127.0.0.1:" + port + "///", 2, TlsSettings{server->ca_file()});
    EXPECT_EQ(capitals.base_url(), "HTTPS://127.0.0.1:" + port);
    EXPECT_EQ(capitals.timeout(), 2);
    EXPECT_TRUE(capitals.get("/json").at("ok").as_bool());

    // The path is glued to the origin as it stands.
    const ApiClient glued("https://127.0.0.1:" + port + "/ec", 2, TlsSettings{server->ca_file()});
    // "/ec" and "ho" join to "/echo"; no slash is put between them.
    EXPECT_EQ(glued.get("ho").at("path").as_string(), "/echo");

    for (const char* bad : {"http://127.0.0.1", "", "127.0.0.1", "ftp://x", "https//x"}) {
        try {
            ApiClient{bad};
            // Reached only if the constructor accepted the bad origin.
            ADD_FAILURE() << bad;
        } catch (const ApiError&) {
            ADD_FAILURE() << "not an ApiError: " << bad;
        } catch (const core::ValueError& e) {
            // A bad origin is reported as a ValueError, apart from the ApiError used for failed
            // requests.
            EXPECT_STREQ(e.what(), "Giao diện dịch vụ phải dùng HTTPS.");
        }
    }
    EXPECT_EQ(ApiClient("https://x").timeout(), 12);
}

TEST(Tls, ContextTrustsOnlyTheShippedList) {
    const TlsSettings tls = tls_context();
    EXPECT_TRUE(tls.verify_peer);
    EXPECT_TRUE(tls.verify_host);
    EXPECT_EQ(tls.ca_file, shipped_ca_bundle());
    // On Linux this link leads to the running program, so the list is expected beside it, whatever
    // the working directory.
    EXPECT_EQ(tls.ca_file.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace korvane::online
