/*
 * Converts between bytes and base64 text, with OpenSSL doing the arithmetic and this code
 * enforcing the input rules. Both decoders share one checked routine and differ only in a flag for
 * the alphabet; URL-safe text is rewritten to the standard alphabet before OpenSSL sees it. Both
 * encoders share one block routine, and the URL-safe one swaps the two differing characters
 * afterwards. Bad input is reported as nullopt, not by an exception.
 */
#include "online/base64.hpp"

#include <openssl/evp.h>

namespace korvane::online {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL does the decoding once the text has passed the strict rules.
std::optional<std::string> decode_checked(std::string_view text, bool url_safe) {
    // A text whose last group is incomplete is refused, so unpadded base64 does not decode. Length
    // zero passes and is handled further down.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // Counts the "=" at the end, two at most: "TQ==" gives 2, "TWE=" gives 1, "TWFu" gives 0. The
    // count decides where "=" is allowed below and how many bytes are cut off at the end.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // A copy, because the URL-safe characters are replaced in place.
    std::string standard(text);
    for (size_t i = 0; i < standard.size(); ++i) {
        char& c = standard[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum) continue;
        // "=" is accepted only in the last `padding` positions. "A===" has a padding of 2, so the
        // "=" at index 1 fails (1 < 4 - 2); "TQ=A" has a padding of 0, so its "=" fails too.
        if (i >= standard.size() - padding && c == '=') continue;
        // The alphabets do not mix: in URL-safe mode "+" and "/" are refused, and in standard mode
        // "-" and "_" are.
        if (url_safe) {
            if (c == '-') c = '+';
            else if (c == '_') c = '/';
            else return std::nullopt;
        } else if (c != '+' && c != '/') {
            return std::nullopt;
        }
    }
    // An empty text is a valid encoding of no bytes, so the result is an empty string, which
    // callers can tell apart from the nullopt of a failure.
    if (standard.empty()) return std::string();
    // Four characters make three bytes, with padding still counted as data: EVP_DecodeBlock writes
    // a zero byte for each "=".
    std::string out(standard.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(standard),
                                  static_cast<int>(standard.size()));
    // The count OpenSSL returns includes those padding bytes, so it has to equal the full buffer
    // size here. Only afterwards are they cut: "TQ==" decodes to 3 bytes, of which 3 - 2 = 1
    // remains, the letter M.
    if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

std::string encode_block(std::string_view bytes) {
    // Each started group of three bytes becomes four characters, and the extra byte is for the
    // terminating NUL that EVP_EncodeBlock writes. One input byte needs 4 * ((1 + 2) / 3) + 1 = 5;
    // the returned count is 4, and the resize drops the NUL. Empty input gives an empty string.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) { return decode_checked(text, false); }
std::optional<std::string> decode_base64url_strict(std::string_view text) { return decode_checked(text, true); }
std::string encode_base64(std::string_view bytes) { return encode_block(bytes); }
std::string encode_base64url(std::string_view bytes) {
    std::string out = encode_block(bytes);
    // The reverse of the replacement made while decoding; the "=" padding stays, since
    // decode_base64url_strict requires it.
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

}  // namespace korvane::online
