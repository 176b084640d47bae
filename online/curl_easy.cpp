/*
 * Sets libcurl up for the process and gives each handle the same transport rules before the caller
 * starts its transfer.
 */
#include "online/curl_easy.hpp"

#include <mutex>

namespace korvane::online {

void curl_global_once() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // to create a handle too early.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_transport(CURL* h, const TlsSettings& tls, long timeout_seconds) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    apply_tls(h, tls);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    // Less than a byte a second for that long ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout_seconds);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
}

}  // namespace korvane::online
