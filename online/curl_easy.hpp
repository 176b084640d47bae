#pragma once

// What every HTTPS transfer of ours does with libcurl, whoever sends it: the one global set-up, an
// easy handle that frees itself, and the transport rules put on that handle.

#include <curl/curl.h>

#include "online/courier.hpp"

namespace korvane::online {

// libcurl's global set-up, done once per process before the first handle.
void curl_global_once();

// An easy handle and its header list, both freed at the end of the scope. `handle` is null when
// libcurl could not make one.
struct CurlEasy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    CurlEasy() = default;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

// https only, redirects included (at most 5 of them), no signals, a connection of its own that is
// not kept, `tls` (see apply_tls), and `timeout_seconds` for connecting (TLS handshake included)
// and for every wait for data; the whole transfer has no limit.
void apply_transport(CURL* handle, const TlsSettings& tls, long timeout_seconds);

}  // namespace korvane::online
