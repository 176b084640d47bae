#pragma once
// Base64 in the two alphabets the online features use. Plain C++ and OpenSSL only, so that the
// build's own check of the configured public key can use it too.
#include <optional>
#include <string>
#include <string_view>

namespace korvane::online {

// Strict standard base64 (RFC 4648): only A-Z a-z 0-9 + /, a length that is a multiple of four,
// "=" only to complete the last group. Anything else gives nullopt.
std::optional<std::string> decode_base64_strict(std::string_view text);
std::string encode_base64(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), with padding, as Fernet keys and tokens use it.
std::optional<std::string> decode_base64url_strict(std::string_view text);
std::string encode_base64url(std::string_view bytes);

}  // namespace korvane::online
