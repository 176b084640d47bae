#pragma once
// The HTTPS client of the web service's JSON interface: one blocking request per call, JSON objects
// in both directions, every failure turned into NetworkUnavailable (the service could not be
// reached) or ApiError (it answered with an error or with data that is no JSON object).
//
// Transport is libcurl. Only the CA list shipped beside the program is trusted, TLS 1.2 or later,
// host names verified, redirects followed to https addresses only (at most 5), the proxy
// variables of the environment honoured as libcurl reads them (http_proxy, https_proxy,
// HTTPS_PROXY, all_proxy, no_proxy). No credentials, cookies or connection reuse.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace korvane::online {

class ApiError : public core::Error {
public:
    explicit ApiError(const std::string& message, std::optional<int> status_code = std::nullopt,
                      std::string code = {}, std::string cause = {})
        : core::Error(message), status_code_(status_code), code_(std::move(code)), cause_(std::move(cause)) {}

    const std::optional<int>& status_code() const { return status_code_; }
    const std::string& code() const { return code_; }
    // What went wrong underneath, for diagnostics only.
    const std::string& cause() const { return cause_; }

private:
    std::optional<int> status_code_;
    std::string code_;
    std::string cause_;
};

// The service could not be reached: no status, no code.
class NetworkUnavailable : public ApiError {
public:
    explicit NetworkUnavailable(const std::string& message, std::string cause = {})
        : ApiError(message, std::nullopt, {}, std::move(cause)) {}
};

// TLS client settings of one client.
struct TlsSettings {
    std::filesystem::path ca_file;  // the one trust store; the system's own CA folder is not used
    bool verify_peer = true;
    bool verify_host = true;
};

// The CA list the build puts beside the program (korvane-ca-certificates.crt in the folder of the
// running executable).
std::filesystem::path shipped_ca_bundle();

// Certificate and host-name checks on, the shipped CA list as the only trust store. A fresh value
// on each call.
TlsSettings tls_context();

// Puts `tls` on a libcurl easy handle (CURL*): the CA file as the only trust store (no CA folder),
// TLS 1.2 or later, peer and host-name checks. The client uses it for its calls; a download of its
// own can use it on its handle.
void apply_tls(void* curl_easy_handle, const TlsSettings& tls);

using Query = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" in form encoding: letters, digits and "-._~" as they are, a space as "+", every
// other UTF-8 byte as "%XX".
std::string form_encode(const Query& query);

class ApiClient {
public:
    // `base_url` must have the scheme https (in any case); anything else fails with
    // core::ValueError. Trailing "/" characters are dropped. `tls` defaults to tls_context().
    explicit ApiClient(std::string_view base_url, int timeout = 12, std::optional<TlsSettings> tls = std::nullopt);
    virtual ~ApiClient() = default;

    // GET of `path` (with "?" and the form-encoded query when there is one).
    virtual core::Json get(std::string_view path, const Query& query = {}) const;
    core::Json post(std::string_view path, const core::Json& payload) const;
    // The one request routine; `payload` may be null (no body).
    virtual core::Json _request(std::string_view method, std::string_view path, const core::Json* payload) const;

    const std::string& base_url() const { return base_url_; }
    int timeout() const { return timeout_; }
    const TlsSettings& ssl_context() const { return ssl_context_; }

private:
    std::string base_url_;
    int timeout_;
    TlsSettings ssl_context_;
};

}  // namespace korvane::online
