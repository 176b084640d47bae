/*
 * Sends one JSON request over HTTPS and turns the outcome into a JSON object or an exception. The
 * constructor fixes the address, timeout and TLS settings; get and post then only shape the path
 * or payload and hand over to _request, which sets up a fresh curl handle, runs the transfer and
 * judges the result. The judging order matters: transfer failure first, then HTTP status, then
 * UTF-8, JSON syntax and finally the object shape. The texts for the user are Vietnamese, while
 * technical detail travels separately in the exception's cause.
 */
#include "online/courier.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

#include "core/numbers.hpp"
#include "online/curl_easy.hpp"

namespace korvane::online {

namespace {

using core::Json;

// The first text is for a successful answer that is not UTF-8 or does not parse; the second is for
// one that parses but is not an object, such as an array.
const char* kInvalidData = "Server trả về dữ liệu không hợp lệ.";
const char* kBadShape = "Server trả về dữ liệu không đúng cấu trúc.";

bool scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of a URL, lower-cased; empty when the text has none.
std::string scheme_of(std::string_view url) {
    const size_t colon = url.find(':');
    // Without a colon, or with nothing before it, there is no scheme, so the constructor's
    // comparison with "https" fails.
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        // One character outside the scheme alphabet means the colon belongs to something else:
        // "a/b:c" stops at the slash and gives an empty result. "example.com:443" passes as the
        // scheme "example.com", which the constructor refuses just the same.
        if (!scheme_char(url[i], i == 0)) return {};
        scheme += static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]);
    }
    return scheme;
}

// The host of an origin ("https://user@host:8443" -> "host"), for messages.
std::string host_of(std::string_view url) {
    size_t start = url.find("//");
    start = start == std::string_view::npos ? 0 : start + 2;
    std::string_view authority = url.substr(start);
    // The path, query and fragment go first, so that an "@" or ":" inside them is not taken for
    // user info or a port.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last "@" ends the user info, which keeps a user name or password out of messages shown
    // to the user.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 address contains colons itself, so it is handled before the cut at the
    // port: "[::1]:8443" gives "::1".
    if (!authority.empty() && authority.front() == '[') return std::string(authority.substr(1, authority.find(']') - 1));
    return std::string(authority.substr(0, authority.find(':')));
}

// The libcurl write callback; `user` is the string set as CURLOPT_WRITEDATA. It may run many times
// per answer, so it appends. Returning any count other than the one received would make libcurl
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A member of an error body as text: a text as it is, an integer in digits, anything else as
// compact JSON. Empty for a missing or empty member.
std::string member_text(const Json& body, std::string_view name) {
    const Json* v = body.find(name);
    // Has to precede the type checks, which dereference `v`; a missing member ends here.
    if (core::is_empty_value(v)) return {};
    if (v->is_string()) return v->as_string();
    if (v->is_int()) return core::format_int(v->as_int());
    core::JsonWriteOptions options;
    options.ensure_ascii = false;
    return core::to_json(*v, options);
}

// Always throws ApiError with the HTTP status, whatever the body looks like. An incomplete,
// non-UTF-8, unparsable or non-object body leaves `body` as the empty object, so the code is empty
// and the message falls back to the status, for example "Server trả về HTTP 503.". The parse error
// is swallowed because the status says more than a syntax complaint about an error page.
[[noreturn]] void raise_error_answer(long status, const std::string& body_text, bool complete) {
    Json body = Json::object();
    if (complete && core::is_valid_utf8(body_text)) {
        try {
            Json parsed = core::parse_json(body_text);
            if (parsed.is_object()) body = std::move(parsed);
        } catch (const core::Error&) {
        }
    }
    std::string message = member_text(body, "message");
    if (message.empty()) message = "Server trả về HTTP " + core::format_int(status) + ".";
    throw ApiError(message, static_cast<int>(status), member_text(body, "code"),
                   "HTTP " + core::format_int(status));
}

}  // namespace

std::filesystem::path shipped_ca_bundle() {
    std::error_code ec;
    // The error_code overload reports a failed read of the link without throwing; the current
    // folder is then used in place of the program's own.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::current_path() : exe.parent_path();
    return folder / "korvane-ca-certificates.crt";
}

void apply_tls(void* curl_easy_handle, const TlsSettings& tls) {
    // The parameter is a void pointer so that the header needs no curl include; it must be a live
    // CURL easy handle.
    CURL* h = static_cast<CURL*>(curl_easy_handle);
    // Trust the shipped list alone: no CA folder of the system.
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.ca_file.c_str());
    // libcurl can have a CA folder built in as its default, so leaving the option alone would not
    // be enough; null clears it.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, tls.verify_peer ? 1L : 0L);
    // 2 is libcurl's value for matching the certificate against the host name, so the bool cannot
    // simply be cast to a number.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, tls.verify_host ? 2L : 0L);
}

// The values are positional and follow the member order of TlsSettings: file, peer check, host
// check. Reordering those members would change their meaning here without a compile error for the
// two flags.
TlsSettings tls_context() { return TlsSettings{shipped_ca_bundle(), true, true}; }

std::string form_encode(const Query& query) {
    static const char* hex = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed
        // char and index outside `hex`. "é" is the bytes C3 A9 and becomes "%C3%A9".
        for (unsigned char c : text) {
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_' || c == '~';
            // A literal "+" is not in the kept set and becomes "%2B", so it stays distinct from an
            // encoded space.
            if (keep) out += static_cast<char>(c);
            else if (c == ' ') out += '+';
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
    };
    std::string out;
    for (const auto& [key, value] : query) {
        // Testing the output for emptiness is enough to find the first pair, since even a pair
        // with an empty key and value has written "=".
        if (!out.empty()) out += '&';
        encode(out, key);
        out += '=';
        encode(out, value);
    }
    return out;
}

ApiClient::ApiClient(std::string_view base_url, int timeout, std::optional<TlsSettings> tls) : timeout_(timeout) {
    // Checked before anything is stored, so no client object exists with a plain http address.
    if (scheme_of(base_url) != "https") throw core::ValueError("Giao diện dịch vụ phải dùng HTTPS.");
    base_url_ = std::string(base_url);
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    // Settings that are passed in replace the defaults as a whole, including the CA file; nothing
    // is merged.
    ssl_context_ = tls ? std::move(*tls) : tls_context();
}

Json ApiClient::get(std::string_view path, const Query& query) const {
    std::string full(path);
    // Only the query is encoded. `path` goes into the URL as it stands, so callers must encode
    // special characters in it themselves. A query of {"q", "a b"} on "/find" gives "/find?q=a+b".
    if (!query.empty()) full += "?" + form_encode(query);
    return _request("GET", full, nullptr);
}

// Not virtual itself, but it goes through the virtual _request, so a subclass that overrides
// _request sees both GET and POST calls.
Json ApiClient::post(std::string_view path, const Json& payload) const { return _request("POST", path, &payload); }

Json ApiClient::_request(std::string_view method, std::string_view path, const Json* payload) const {
    curl_global_once();
    const std::string url = base_url_ + std::string(path);
    std::string body;
    if (payload) {
        core::JsonWriteOptions options;
        options.ensure_ascii = false;
        body = core::to_json(*payload, options);
    }

    // Built once for the two places that throw it; it names only the host, without port or user
    // info.
    const std::string unreachable =
        "Không thể kết nối tới máy chủ " + host_of(base_url_) + ". Vui lòng kiểm tra kết nối mạng và thử lại.";
    CurlEasy easy;
    if (!easy.handle) throw NetworkUnavailable(unreachable, "curl_easy_init");
    CURL* h = easy.handle;
    // Starts out empty because libcurl fills it only when it has details; the failure branch tests
    // its first character before adding it to the cause.
    char error_text[CURL_ERROR_SIZE] = {0};
    std::string answer;

    // "Expect:" without a value removes that header, so libcurl does not hold back a larger POST
    // body while waiting for a "100 Continue" reply.
    for (const char* header : {"Accept: application/json", "Content-Type: application/json",
                               "User-Agent: VantorixLite", "Expect:"})
        easy.headers = curl_slist_append(easy.headers, header);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    apply_transport(h, ssl_context_, static_cast<long>(timeout_));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps the pointer and does not copy the data, so `body` is declared at function
        // level and must stay unchanged until the transfer ends. The explicit size spares libcurl
        // from measuring the text with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        // A GET with a body occurs only when _request is called directly, since get passes null.
        // Setting POSTFIELDS switches the handle to POST, so CUSTOMREQUEST puts the method name
        // back to GET.
        if (payload) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        }
    } else {
        // The comparison is case-sensitive, so "get" ends here too, before anything is sent.
        throw core::ValueError("Phương thức HTTP không được hỗ trợ: " + std::string(method));
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // Read even when the transfer failed, because the failure branch depends on it. The status
    // stays 0 when no response arrived, for example after a failed connection, and 0 does not
    // count as an error status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool error_status = status != 0 && (status < 200 || status > 299);
    const bool redirect = status >= 300 && status <= 399;

    if (rc != CURLE_OK) {
        // An error answer whose body broke off is still an error answer; a refused redirect or
        // anything else is a failed connection.
        if (error_status && !redirect) raise_error_answer(status, answer, false);
        std::string cause = curl_easy_strerror(rc);
        if (error_text[0]) cause += std::string(": ") + error_text;
        // NetworkUnavailable derives from ApiError, so a caller that treats the two differently
        // must catch it first.
        throw NetworkUnavailable(unreachable, cause);
    }
    // A 3xx status also arrives here if the transfer itself succeeded, for example a redirect
    // answer without a Location header.
    if (error_status) raise_error_answer(status, answer, true);

    // From here on the status is a success, so the ApiErrors thrown below carry no status code;
    // that tells them apart from the ones raised for an HTTP error.
    if (!core::is_valid_utf8(answer)) throw ApiError(kInvalidData, std::nullopt, {}, "UTF-8 không hợp lệ");
    Json value;
    try {
        value = core::parse_json(answer);
    } catch (const core::Error& e) {
        throw ApiError(kInvalidData, std::nullopt, {}, e.what());
    }
    if (!value.is_object()) throw ApiError(kBadShape);
    return value;
}

}  // namespace korvane::online
