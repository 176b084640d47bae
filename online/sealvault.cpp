/*
 * Checks signed JSON envelopes and keeps JSON records encrypted on disk, both built on one
 * canonical text form. The verifier rebuilds that text from the parsed payload and checks the
 * Ed25519 signature over exactly those bytes. Saving goes from canonical text through encryption
 * to an atomic file write; loading runs the other way and reports a record it cannot decrypt or
 * parse as absent. The store's key is never kept on disk: it is derived at each use from a build
 * constant and the entropy text, which ends in the device fingerprint, so a change to either makes
 * earlier records unreadable.
 */
#include "online/sealvault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "online/build_settings.hpp"
#include "online/ed25519_key.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::online {

namespace {

using core::Json;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ------------------------------------------------------------ canonical form

Json sorted_copy(const Json& value) {
    // Rebuilds the tree depth first: members of each object go by name, while arrays keep their
    // order because position has meaning there. For example, {"b":1,"a":[2,1]} becomes
    // {"a":[2,1],"b":1}.
    switch (value.type()) {
        case Json::Type::String:
            // Checked before any text is written out, so that bad text surfaces as EncodingError,
            // which verify turns into a SignatureError.
            if (!core::is_valid_utf8(value.as_string()))
                throw EncodingError("Chuỗi không mã hoá được thành UTF-8.");
            return value;
        case Json::Type::Array: {
            Json::Array items;
            items.reserve(value.as_array().size());
            for (const Json& item : value.as_array()) items.push_back(sorted_copy(item));
            return Json(std::move(items));
        }
        case Json::Type::Object: {
            // Sorting pointers avoids copying whole subtrees just to order them; they stay good
            // because value is not changed meanwhile.
            std::vector<const std::pair<std::string, Json>*> members;
            for (const auto& member : value.as_object()) {
                if (!core::is_valid_utf8(member.first)) throw EncodingError("Chuỗi không mã hoá được thành UTF-8.");
                members.push_back(&member);
            }
            // std::string compares bytes as unsigned values: UTF-8 byte order is code-point order.
            std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
            Json::Object out;
            for (const auto* member : members) out[member->first] = sorted_copy(member->second);
            return Json(std::move(out));
        }
        default:
            return value;
    }
}

// ------------------------------------------------------------ digests and MACs

std::string sha256(std::string_view data) {
    // The buffer fits the longest digest OpenSSL offers; len comes back as 32 for SHA-256. The
    // result is raw bytes, so callers encode it themselves when they need text.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw core::Error("Không tính được SHA-256.");
    return std::string(reinterpret_cast<const char*>(md), len);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // EVP_Q_mac returns a pointer to the output, or null on failure, hence the test with "!"
    // instead of a comparison with 1.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes_of(data), data.size(),
                   out, sizeof out, &len))
        throw core::Error("Không tính được HMAC-SHA256.");
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a negative char, a byte from 0x80 up would index before the
    // start of the table. 0xA7 gives "a7", high half first.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Owns one cipher context, so it is freed on exceptions too. ctx is null when the allocation
// failed, which both users test before anything else; freeing null is harmless.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// ------------------------------------------------------------ data protection
//
// The per-user data protection of Windows has no counterpart on Linux: both operations report a
// system failure here, so every record takes the portable token form (and is read back in it).
namespace data_protection {

// The exception type is part of the contract: _encrypt and _decrypt catch std::system_error, and
// nothing else, to switch to the Fernet form.
[[noreturn]] void unavailable() {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported), "data protection");
}

std::string protect(std::string_view /*data*/, std::string_view /*entropy*/) { unavailable(); }
std::string unprotect(std::string_view /*data*/, std::string_view /*entropy*/) { unavailable(); }

}  // namespace data_protection

// Both texts feed the store's key, so changing either one leaves existing records undecryptable,
// and load then returns nullopt for them.
constexpr std::string_view kEntropyPrefix = KORVANE_BUILD_STATE_ENTROPY_PREFIX;
constexpr std::string_view kKeyConstant = KORVANE_BUILD_STATE_KEY_CONSTANT;
// With fixed lengths, the prefix begins 23 bytes and the fingerprint 39 bytes into the text that
// _portable_key hashes. A setting of another length stops the build.
static_assert(kEntropyPrefix.size() == 16 && kKeyConstant.size() == 23);
constexpr std::string_view kMachineSalt = "korvane-machine-fingerprint-v1:";

// The error number is an argument because it need not come from errno: a root that exists but is
// no folder is reported with ENOTDIR.
[[noreturn]] void fail_io(const std::string& what, const std::filesystem::path& p, int err) {
    throw core::Error(what + ": " + p.string() + " (" + std::strerror(err) + ")");
}

// Creates every missing folder of `root` with mode 0700, then makes sure `root` itself has it.
void make_private_folder(const std::filesystem::path& root) {
    // Grows by one part per round: for /a/b/c the calls are mkdir on /a, /a/b and /a/b/c.
    std::filesystem::path current;
    for (const auto& part : root) {
        current /= part;
        if (current == current.root_path() || part == "." || part == "..") continue;
        // EEXIST is accepted because the folder may be left from an earlier save or made by
        // another process at this moment. Whether root really is a folder is settled after the
        // loop.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) fail_io("Không tạo được thư mục", current, errno);
    }
    // The mode is read back because mkdir is subject to the umask and an existing root may have
    // other bits. Parent folders that already existed keep the mode they had.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) fail_io("Không tạo được thư mục", root, errno);
    if (!S_ISDIR(st.st_mode)) fail_io("Không tạo được thư mục", root, ENOTDIR);
    if ((st.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0)
        fail_io("Không đặt được quyền của thư mục", root, errno);
}

}  // namespace

// ---------------------------------------------------------------- canonical JSON

std::string canonical_json(const Json& payload) {
    // These options and the member order fix the exact bytes that signatures are checked over.
    // Changing one, say by adding a blank after the colon, would make genuine signatures fail.
    core::JsonWriteOptions options;
    options.ensure_ascii = false;
    options.item_separator = ",";
    options.key_separator = ":";
    return core::to_json(sorted_copy(payload), options);
}

// ---------------------------------------------------------------- signatures

SignatureVerifier::SignatureVerifier(std::string_view public_key_b64) {
    // A key of small order (the identity, all zeros, ...) would let forged envelopes pass.
    if (public_key_fault(public_key_b64) != PublicKeyFault::None)
        throw core::ValueError("Khóa công khai của server không hợp lệ.");
    const auto raw = decode_base64_strict(public_key_b64);
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*raw), raw->size());
    if (!key) throw core::ValueError("Khóa công khai của server không hợp lệ.");
    // OpenSSL's own function must release the key. Copies of a verifier share this one key, which
    // goes away with the last of them.
    public_key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The result lives inside envelope, so the caller must keep the envelope alive for as long as it
// uses the payload.
const Json& SignatureVerifier::verify(const Json& envelope) const {
    // Stands in for a missing member, so that absent and wrongly typed fields fail in the same
    // test.
    static const Json null_value;
    const Json* payload = envelope.find("payload");
    const Json* signature = envelope.find("signature");
    if (!payload) payload = &null_value;
    if (!signature) signature = &null_value;
    if (!payload->is_object() || !signature->is_string())
        throw SignatureError("Phản hồi server thiếu payload hoặc chữ ký.");

    // The rejections from here on share this message; only cause() tells them apart.
    const char* invalid = "Chữ ký server không hợp lệ.";
    const auto sig = decode_base64_strict(signature->as_string());
    if (!sig) throw SignatureError(invalid, "chữ ký không phải base64 chuẩn");
    std::string message;
    try {
        // Rebuilding the text makes the layout of the received JSON irrelevant: a payload that
        // arrived as { "b": 1, "a": 2 } is checked as {"a":2,"b":1}.
        message = canonical_json(*payload);
    } catch (const EncodingError& e) {
        throw SignatureError(invalid, e.what());
    }
    if (sig->size() != 64) throw SignatureError(invalid, "chữ ký không dài 64 byte");

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) throw core::Error("Không khởi tạo được bộ kiểm tra chữ ký.");
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL takes the
    // message in one EVP_DigestVerify call, not in pieces.
    int result = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, public_key_.get());
    // Only 1 means a match. A mismatch (0) and an internal error (negative) are both rejected,
    // after the context has been freed.
    if (result == 1) result = EVP_DigestVerify(ctx, bytes_of(*sig), sig->size(), bytes_of(message), message.size());
    EVP_MD_CTX_free(ctx);
    if (result != 1) throw SignatureError(invalid, "chữ ký Ed25519 không khớp");
    return *payload;
}

// ---------------------------------------------------------------- Fernet

namespace {
// Version, time stamp and IV take 25 bytes, so the ciphertext starts at offset 25.
constexpr size_t kHeader = 1 + 8 + 16;
constexpr size_t kTag = 32;

struct FernetKey {
    std::string signing, encryption;
};

// The first 16 bytes sign and the last 16 encrypt. Swapping them would make tokens unreadable to
// other Fernet implementations and to records already saved.
FernetKey split_key(std::string_view key_b64url) {
    const auto key = decode_base64url_strict(key_b64url);
    if (!key || key->size() != 32) throw core::ValueError("Khoá Fernet phải là 32 byte base64 an toàn cho URL.");
    return {key->substr(0, 16), key->substr(16)};
}
}  // namespace

std::string fernet_encrypt(std::string_view key_b64url, std::string_view plaintext, std::uint64_t timestamp,
                           std::optional<std::string_view> iv) {
    const FernetKey key = split_key(key_b64url);
    std::string init(16, '\0');
    // CBC needs a fresh IV for each token: under the same key and IV, equal texts would give equal
    // ciphertexts.
    if (iv) {
        if (iv->size() != 16) throw core::ValueError("IV phải dài 16 byte.");
        init.assign(*iv);
    } else if (RAND_bytes(reinterpret_cast<unsigned char*>(init.data()), 16) != 1) {
        throw core::Error("Không tạo được số ngẫu nhiên.");
    }

    std::string token;
    token += static_cast<char>(0x80);
    // Writes the time stamp with its highest byte first: 258 becomes six zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((timestamp >> shift) & 0xFF);
    token += init;

    CipherCtx c;
    // Padding adds 1 to 16 bytes, so 16 extra are enough. A text of 20 bytes gets a 36-byte buffer
    // and fills 32 of it, which is why the string is cut to n1 + n2 afterwards.
    std::string cipher(plaintext.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, bytes_of(key.encryption), bytes_of(init)) != 1 ||
        EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n1, bytes_of(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()) + n1, &n2) != 1)
        throw core::Error("Không mã hoá được dữ liệu.");
    cipher.resize(static_cast<size_t>(n1 + n2));
    token += cipher;
    // The tag covers version, time stamp, IV and ciphertext, so it can only be added once all of
    // them are in the token.
    token += hmac_sha256(key.signing, token);
    return encode_base64url(token);
}

std::string fernet_decrypt(std::string_view key_b64url, std::string_view token_text) {
    const FernetKey key = split_key(key_b64url);
    const auto token = decode_base64url_strict(token_text);
    // The shortest token has 25 + 16 + 32 = 73 bytes, since padding gives even an empty text one
    // block. Testing the size first keeps the byte access and the subtractions below in range.
    if (!token || token->size() < kHeader + 16 + kTag || static_cast<unsigned char>((*token)[0]) != 0x80)
        throw InvalidToken();
    const size_t signed_size = token->size() - kTag;
    if ((signed_size - kHeader) % 16 != 0) throw InvalidToken();
    const std::string tag = hmac_sha256(key.signing, std::string_view(*token).substr(0, signed_size));
    // The tag is compared before anything is decrypted, so altered data never reaches the padding
    // check.
    if (CRYPTO_memcmp(tag.data(), token->data() + signed_size, kTag) != 0) throw InvalidToken();

    const std::string_view iv = std::string_view(*token).substr(9, 16);
    const std::string_view cipher = std::string_view(*token).substr(kHeader, signed_size - kHeader);
    CipherCtx c;
    // EVP_DecryptUpdate may ask for up to one block more than its input; the real length is known
    // only after the final call has removed the padding.
    std::string plain(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, bytes_of(key.encryption), bytes_of(iv)) != 1 ||
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1, bytes_of(cipher),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) != 1)
        throw InvalidToken();
    plain.resize(static_cast<size_t>(n1 + n2));
    return plain;
}

// ---------------------------------------------------------------- machine identifier

std::string machine_fingerprint(const std::vector<std::filesystem::path>& sources) {
    for (const auto& source : sources) {
        std::ifstream in(source, std::ios::binary);
        if (!in) continue;
        std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Trimming makes "abc" and "abc" with a line end give the same fingerprint. A file with
        // nothing but white space counts as empty, and the next source is tried.
        const auto first = id.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        id = id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
        return hex(sha256(std::string(kMachineSalt) + id));
    }
    throw core::Error("Không đọc được mã định danh của máy (/etc/machine-id).");
}

// ---------------------------------------------------------------- state store

SecureStateStore::SecureStateStore(std::filesystem::path root, std::string_view device_fingerprint)
    : root_(std::move(root)) {
    for (unsigned char c : device_fingerprint)
        if (c >= 0x80) throw EncodingError("Mã định danh của máy phải là văn bản ASCII.");
    entropy_ = std::string(kEntropyPrefix) + std::string(device_fingerprint);
}

void SecureStateStore::check_name(std::string_view name) {
    // The ranges are spelled out because isalnum depends on the locale. An empty name is refused
    // too; it would give the file ".bin".
    const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) throw core::ValueError("Tên bản ghi không hợp lệ: '" + std::string(name) + "'");
}

std::filesystem::path SecureStateStore::record_path(std::string_view name) const {
    // save, load and remove all get their path here, so no file is touched under an unchecked
    // name.
    check_name(name);
    return root_ / (std::string(name) + ".bin");
}

std::string SecureStateStore::_portable_key() const {
    // SHA-256 yields exactly the 32 bytes that split_key requires, whatever the length of the
    // fingerprint.
    return encode_base64url(sha256(std::string(kKeyConstant) + entropy_));
}

std::string SecureStateStore::_encrypt(std::string_view data) const {
    try {
        return data_protection::protect(data, entropy_);
    } catch (const std::system_error&) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return fernet_encrypt(_portable_key(), data, static_cast<std::uint64_t>(now));
    }
}

std::string SecureStateStore::_decrypt(std::string_view data) const {
    try {
        return data_protection::unprotect(data, entropy_);
    } catch (const std::system_error&) {
        return fernet_decrypt(_portable_key(), data);
    }
}

void SecureStateStore::save(std::string_view name, const Json& value) const {
    const std::filesystem::path target = record_path(name);
    // Sealing comes before the folder is made, so text that cannot be encoded leaves the disk as
    // it was.
    const std::string sealed = _encrypt(canonical_json(value));
    make_private_folder(root_);
    platform::write_file_atomic(target, sealed, 0600);
}

std::optional<Json> SecureStateStore::load(std::string_view name) const {
    // Outside the try block, so a bad name throws to the caller instead of looking like a missing
    // record.
    const std::filesystem::path source = record_path(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) return std::nullopt;
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    try {
        const std::string plain = _decrypt(sealed);
        if (!core::is_valid_utf8(plain)) return std::nullopt;
        Json value = core::parse_json(plain);
        // A value that was saved as anything but an object loads as nullopt.
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

void SecureStateStore::remove(std::string_view name) const {
    const std::filesystem::path target = record_path(name);
    // ENOENT counts as success, so removing a record twice is fine.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) fail_io("Không xoá được file", target, errno);
}

}  // namespace korvane::online
