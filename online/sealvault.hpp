#pragma once
// Signed envelopes from the web service and the encrypted per-machine state store.
//
// The service signs the canonical JSON form of an envelope's payload with Ed25519; the store keeps
// small named JSON records, in the same canonical form, encrypted under a key that only the same
// machine identifier gives back. OpenSSL does every cryptographic step.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "online/base64.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace korvane::online {

// Text that cannot be encoded: a string that is not valid UTF-8 in the canonical form, a
// non-ASCII machine identifier.
class EncodingError : public core::ValueError {
public:
    using core::ValueError::ValueError;
};

// A rejected envelope. Its message is one of the two fixed texts below; `cause()` says why, for
// diagnostics only.
class SignatureError : public core::ValueError {
public:
    explicit SignatureError(const std::string& message, std::string cause = {})
        : core::ValueError(message), cause_(std::move(cause)) {}
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

// The canonical form: no white space, object members in code-point order of their names, only
// the quotation mark, the reverse solidus and control characters escaped, integers as their digits,
// other numbers in the shortest round-trip form ("1.0", "1e-05"), UTF-8. Fails with EncodingError
// for a string that is not valid UTF-8.
std::string canonical_json(const core::Json& payload);

class SignatureVerifier {
public:
    // The service's Ed25519 public key: 32 bytes in strict standard base64 that encode a curve point
    // of large order (see online/ed25519_key.hpp). Anything else fails with core::ValueError (never
    // SignatureError).
    explicit SignatureVerifier(std::string_view public_key_b64);

    // Checks the envelope's `signature` against the canonical form of its `payload` and returns
    // that payload object itself (a reference into `envelope`). Throws SignatureError otherwise.
    const core::Json& verify(const core::Json& envelope) const;

    EVP_PKEY* public_key() const { return public_key_.get(); }

private:
    std::shared_ptr<EVP_PKEY> public_key_;
};

// ---------------------------------------------------------------- Fernet tokens

class InvalidToken : public core::ValueError {
public:
    InvalidToken() : core::ValueError("Dữ liệu mã hoá không hợp lệ.") {}
};

// A Fernet token (version 0x80, time stamp, IV, AES-128-CBC ciphertext, HMAC-SHA256) of
// `plaintext` under `key_b64url` (32 bytes in URL-safe base64: signing key, then encryption key).
// `iv` must hold 16 bytes; without one a fresh random IV is drawn.
std::string fernet_encrypt(std::string_view key_b64url, std::string_view plaintext, std::uint64_t timestamp,
                           std::optional<std::string_view> iv = std::nullopt);
// The plaintext of a token; the time stamp is not checked. Throws InvalidToken for a malformed,
// altered or foreign token (the tag is compared in constant time).
std::string fernet_decrypt(std::string_view key_b64url, std::string_view token);

// ---------------------------------------------------------------- state store

// A stable identifier of this machine: SHA-256 (lower-case hex) of a fixed salt followed by the
// first readable, non-empty identifier file among `sources` (by default /etc/machine-id, then
// /var/lib/dbus/machine-id). Throws core::Error when none can be read.
std::string machine_fingerprint(const std::vector<std::filesystem::path>& sources = {
                                    "/etc/machine-id", "/var/lib/dbus/machine-id"});

class SecureStateStore {
public:
    // `root` is used as given and created by the first save only. `device_fingerprint` must be
    // ASCII (EncodingError otherwise).
    SecureStateStore(std::filesystem::path root, std::string_view device_fingerprint);

    // Stores `value` (an object) as the record `name`: `<root>/<name>.bin`, mode 0600, replaced in
    // one step; `root` is made with mode 0700. Throws core::Error when the file cannot be written.
    void save(std::string_view name, const core::Json& value) const;
    // The record, or nullopt when there is no readable record of that name (the file is left alone).
    std::optional<core::Json> load(std::string_view name) const;
    // Removes the record; a missing one is no error. Throws core::Error on any other failure.
    void remove(std::string_view name) const;

    const std::filesystem::path& root() const { return root_; }
    const std::string& entropy() const { return entropy_; }

    // Record names are letters, digits, "-" and "_" only, so a name never leaves the folder.
    // Anything else fails with core::ValueError.
    static void check_name(std::string_view name);

    std::string _encrypt(std::string_view data) const;
    std::string _decrypt(std::string_view data) const;
    std::string _portable_key() const;

private:
    std::filesystem::path record_path(std::string_view name) const;

    std::filesystem::path root_;
    std::string entropy_;
};

}  // namespace korvane::online
