#pragma once
// Helpers shared by the update service's tests: a signing key made at test time, signed envelopes,
// zips written with libzip, a temporary folder with a state store, and services around them.
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "hex.hpp"
#include "online/courier.hpp"
#include "online/sealvault.hpp"
#include "update/upkeep.hpp"

namespace korvane::update::testing_support {

using core::Json;

inline const std::set<std::string> kHosts = {"update.korvane.test", "www.update.korvane.test"};
inline const std::string kDigest = std::string(64, 'e');

// The manifest payload every test starts from, with `changes` put over it.
inline Json payload_with(std::initializer_list<std::pair<std::string, Json>> changes) {
    Json payload = Json::object();
    payload["latest_version"] = "2.6.0";
    payload["minimum_supported_version"] = "2.0";
    payload["mandatory"] = false;
    payload["download_url"] = "https://update.korvane.test/KORVANE-2.6.0.zip";
    payload["sha256"] = kDigest;
    payload["size"] = 0;
    payload["release_notes"] = Json(Json::Array{Json("Bản mới")});
    payload["published_at"] = "2026-01-01T00:00:00Z";
    payload["policy_expires_at"] = "2030-01-01T00:00:00Z";
    for (const auto& [key, value] : changes) payload[key] = value;
    return payload;
}

struct KeyPair {
    std::shared_ptr<EVP_PKEY> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};

    std::string public_b64() const {
        std::string raw(32, '\0');
        size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        raw.resize(len);
        return online::encode_base64(raw);
    }

    Json envelope(const Json& payload) const {
        const std::string message = online::canonical_json(payload);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string sig(64, '\0');
        size_t len = sig.size();
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        sig.resize(len);
        Json env = Json::object();
        env["payload"] = payload;
        env["signature"] = online::encode_base64(sig);
        return env;
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/korvane-upkeep-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

using test_support::hex;

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A small file, with the folders above it.
inline void touch(const std::filesystem::path& file, const std::string& text = "x") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// One member of a test zip. `mode` is the Unix mode stored in the external attributes (with its
// file-type bits); 0 stores none, as a zip made on Windows has.
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;
    bool folder = false;
    bool deflated = false;  // stored uncompressed unless set
};

// Writes the entries, uncompressed unless they ask otherwise (so tests can find and damage a
// member's bytes).
inline void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open for writing failed");
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.folder) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("cannot add " + e.name);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        const unsigned mode = e.folder && e.mode == 0100644 ? 040755 : e.mode;
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS, mode ? (mode << 16) : 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

// The archive `zip` of one member with `size` written as that member's uncompressed size, in its
// local header and in the central directory alike: a member that unpacks to more than it says.
inline std::string with_declared_size(std::string zip, std::uint32_t size) {
    const auto put = [&](const std::string& signature, size_t offset) {
        const size_t at = zip.find(signature);
        if (at == std::string::npos || zip.find(signature, at + 1) != std::string::npos)
            throw std::runtime_error("not an archive of one member");
        for (size_t i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    put(std::string("PK\x03\x04", 4), 22);
    put(std::string("PK\x01\x02", 4), 24);
    return zip;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

// A verifier, a state store in a temporary folder and a client that reaches nothing (a closed
// loopback port), around which services are built.
struct OfflineParts {
    TempDir temp;
    std::filesystem::path dir = temp.path;
    KeyPair keys;
    online::SignatureVerifier verifier{keys.public_b64()};
    online::SecureStateStore store{dir / "security", "test-machine"};
    std::optional<online::ApiClient> client;
    double now = 1'800'000'000.0;

    explicit OfflineParts(const std::string& origin = "https://127.0.0.1:1",
                          std::optional<online::TlsSettings> tls = std::nullopt, KeyPair key_pair = KeyPair())
        : keys(std::move(key_pair)) {
        client.emplace(origin, 5, tls);
    }

    UpdateService service(const std::string& current = "2.5.3", std::optional<std::filesystem::path> root = {},
                          const std::string& platform = "linux") {
        UpdateService::Environment env;
        env.official_hosts = kHosts;
        env.wall_clock = [this] { return now; };
        return UpdateService(*client, verifier, store, current, "korvane", platform, "x64", "stable",
                             root ? *root : dir / "updates", env);
    }
};

}  // namespace korvane::update::testing_support
