/*
 * Exercises signed JSON envelopes and the encrypted records that keep them on disk. Payload text
 * is parsed, written in one canonical form and signed with an Ed25519 key generated for the test,
 * so verification depends on the values and not on how they were spelled. Public keys have checks
 * of their own, and one table of key encodings is put to both the C++ code and the CMake check.
 * The store tests work in a fresh temporary folder per test, under a key tied to a machine
 * identifier, and an envelope must still verify after being saved and loaded.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hex.hpp"
#include "online/ed25519_key.hpp"
#include "online/sealvault.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace korvane::online {
namespace {

using core::Json;
using core::parse_json;

// ---------------------------------------------------------------- canonical form

TEST(CanonicalJson, Examples) {
    struct Case {
        const char* input;
        const char* canonical;
    };
    // Number rows pin the split between integers and floats: 1E2 becomes 100.0 and 1.50 becomes
    // 1.5, while -0 without a fraction becomes 0 and -0.0 keeps its sign. 9007199254740993 is 2^53
    // + 1, which a double cannot hold, so integers must not pass through one. Keys sort by their
    // bytes: B (0x42), a (0x61), é (0xC3 0xA9).
    const Case cases[] = {
        {R"({"b": 1, "a": [true, null, "é"]})", "{\"a\":[true,null,\"\xC3\xA9\"],\"b\":1}"},
        {"{\"s\": \"\\t\\u001f\x7f/\"}", "{\"s\":\"\\t\\u001f\x7f/\"}"},
        {R"({"q": "\"\\\b\f\n\r"})", R"({"q":"\"\\\b\f\n\r"})"},
        {R"({"x": "\u2028\u2029"})", "{\"x\":\"\xE2\x80\xA8\xE2\x80\xA9\"}"},
        {R"({"d": [1.0, 0.1, 0.00001, 1e16, 123456.0, 10, -0.0, 0.0001, 1.5e16, 1e300, -7]})",
         R"({"d":[1.0,0.1,1e-05,1e+16,123456.0,10,-0.0,0.0001,1.5e+16,1e+300,-7]})"},
        {R"({"n": [NaN, Infinity, -Infinity]})", R"({"n":[NaN,Infinity,-Infinity]})"},
        {R"({"é": 1, "a": 2, "B": 3})", "{\"B\":3,\"a\":2,\"\xC3\xA9\":1}"},
        {R"({"o": {"z": {}, "y": []}})", R"({"o":{"y":[],"z":{}}})"},
        {R"({"n": [1.50, 15e-1, 1E2, -0, 9007199254740993]})", R"({"n":[1.5,1.5,100.0,0,9007199254740993]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_json(parse_json(c.input)), c.canonical) << c.input;
    const std::string first = canonical_json(parse_json(cases[0].input));
    // The size counts bytes, not characters: the é takes two, so 27 characters make 28 bytes.
    EXPECT_EQ(first.size(), 28u);
}

TEST(CanonicalJson, StringThatIsNotUtf8FailsToEncode) {
    Json value = Json::object();
    // Both strings are set through the Json API, so the encoder itself has to notice them. The
    // second case puts the bad byte in a key, because keys and values both reach the signed text.
    value["bad"] = std::string("\xED\xA0\x80");  // a surrogate written as UTF-8
    EXPECT_THROW(canonical_json(value), EncodingError);
    Json key = Json::object();
    key[std::string("\xFF")] = 1;
    EXPECT_THROW(canonical_json(key), EncodingError);
}

TEST(Base64, StrictDecoding) {
    EXPECT_EQ(decode_base64_strict("aGVsbG8="), std::optional<std::string>("hello"));
    EXPECT_EQ(decode_base64_strict("aGVsbA=="), std::optional<std::string>("hell"));
    // Empty text is valid and gives an empty string, which differs from the empty optional that
    // reports a failure.
    EXPECT_EQ(decode_base64_strict(""), std::optional<std::string>(""));
    // Covers missing, excess and misplaced padding, whitespace at either end or inside, data after
    // the padding, the URL alphabet and non-ASCII bytes. A lenient decoder would let several texts
    // stand for the same bytes.
    for (const char* bad : {"aGVsbG8", "aGVsbG8=\n", " aGVsbG8=", "aGVs bG8=", "aGVsbA=", "aGVsbA===", "aG=sbG8=",
                            "aGVsbG8=AAAA", "a-_sbG8=", "aGVsbG\xC3\xA9", "===="})
        EXPECT_FALSE(decode_base64_strict(bad).has_value()) << bad;
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, so this text uses just the
    // two characters in which the alphabets differ.
    EXPECT_EQ(decode_base64url_strict("-_-_"), std::optional<std::string>("\xfb\xff\xbf"));
    EXPECT_FALSE(decode_base64url_strict("+/+/").has_value());
}

// ---------------------------------------------------------------- envelopes

struct KeyPair {
    // The deleter travels with the pointer, so copies of a KeyPair share one key and the last of
    // them frees it.
    std::shared_ptr<EVP_PKEY> key;

    KeyPair() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    // An Ed25519 public key is 32 raw bytes. The length goes in as the buffer size and comes back
    // as the bytes written, which is why the string is resized afterwards.
    std::string public_raw() const {
        std::string raw(32, '\0');
        size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        raw.resize(len);
        return raw;
    }
    std::string public_b64() const { return encode_base64(public_raw()); }

    std::string sign(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string sig(64, '\0');
        size_t len = sig.size();
        // The digest argument stays null because Ed25519 hashes internally, and the message has to
        // go through the one-shot EVP_DigestSign, since this algorithm has no update steps in
        // OpenSSL.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        sig.resize(len);
        return sig;
    }
};

// An envelope around the payload text, signed over the canonical form of its values.
Json envelope_for(const KeyPair& keys, const std::string& payload_text) {
    Json env = Json::object();
    env["payload"] = parse_json(payload_text);
    // The signature covers the canonical text of the parsed value, not payload_text, so the
    // caller's spacing and key order have no effect on it.
    env["signature"] = encode_base64(keys.sign(canonical_json(env["payload"])));
    return env;
}

// The text is deliberately not canonical: it has spaces, 1.50 instead of 1.5, and "size" ahead of
// "notes". A verifier that hashed the received text as it stands would fail on it.
const char* kPayload = R"({"latest_version": "2.6.0", "min": 1.50, "size": 123, "notes": "Bản mới é"})";

TEST(SignatureVerifier, ValidEnvelopeGivesThePayloadItself) {
    const KeyPair keys;
    const SignatureVerifier verifier(keys.public_b64());
    const Json env = envelope_for(keys, kPayload);
    const Json& payload = verifier.verify(env);
    // Comparing addresses shows that verify returns a reference into the envelope rather than a
    // copy, so the envelope must outlive the payload reference.
    EXPECT_EQ(&payload, env.find("payload"));
}

TEST(SignatureVerifier, OtherSpacingOrderEscapesAndNumberFormsStillVerify) {
    const KeyPair keys;
    const SignatureVerifier verifier(keys.public_b64());
    const Json signed_env = envelope_for(keys, kPayload);
    const char* variants[] = {
        R"({"size":123,"notes":"B\u1ea3n m\u1edbi \u00e9","min":15e-1,"latest_version":"2.6.0"})",
        "{\n  \"notes\" :  \"Bản mới é\",\n\t\"min\": 1.5, \"latest_version\":\"2.6.0\",\"size\":123 }",
    };
    for (const char* text : variants) {
        Json env = Json::object();
        env["payload"] = parse_json(text);
        env["signature"] = signed_env.at("signature");
        // Members beside payload and signature are outside the signed text, so an added one does
        // not disturb verification.
        env["extra"] = "ignored";
        EXPECT_NO_THROW(verifier.verify(env)) << text;
    }
}

// Requires a SignatureError with exactly this message. An exception of another type is not caught
// here and fails the calling test, so a rejection for the wrong reason does not pass.
void expect_rejected(const SignatureVerifier& verifier, const Json& env, const char* message) {
    try {
        verifier.verify(env);
        ADD_FAILURE() << "accepted: " << core::to_json(env);
    } catch (const SignatureError& e) {
        EXPECT_STREQ(e.what(), message) << core::to_json(env);
    }
}

TEST(SignatureVerifier, AnyFlippedByteIsRejected) {
    const KeyPair keys;
    const SignatureVerifier verifier(keys.public_b64());
    const Json good = envelope_for(keys, kPayload);
    const char* invalid = "Chữ ký server không hợp lệ.";

    // The changes are as small as the types allow: 1.5000000000000002 is the next double after
    // 1.5. The last entry keeps the number but changes its type, and 123.0 is written differently
    // from 123 in canonical form.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, Json>>{
             {"latest_version", "2.6.1"}, {"min", 1.5000000000000002}, {"size", 124}, {"size", 123.0}}) {
        Json env = good;
        env["payload"][name] = value;
        expect_rejected(verifier, env, invalid);
    }
    Json added = good;
    // A null member still appears in the canonical text, so adding one changes what was signed.
    added["payload"]["new"] = nullptr;
    expect_rejected(verifier, added, invalid);

    const std::string sig = *decode_base64_strict(good.at("signature").as_string());
    // An Ed25519 signature is R in bytes 0 to 31 followed by S in bytes 32 to 63. The indices hit
    // both ends of R and the last byte of S.
    for (size_t i : {size_t{0}, size_t{31}, size_t{63}}) {
        std::string flipped = sig;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        Json env = good;
        env["signature"] = encode_base64(flipped);
        expect_rejected(verifier, env, invalid);
    }

    // About half of all y values belong to no curve point, and the key is new on each run. The
    // altered key may thus fail in the constructor or only at verification, and both outcomes are
    // accepted.
    std::string key = keys.public_raw();
    key[5] = static_cast<char>(key[5] ^ 0x01);
    try {
        const SignatureVerifier flipped_key(encode_base64(key));
        expect_rejected(flipped_key, good, invalid);
    } catch (const core::ValueError&) {
        // OpenSSL may already refuse the altered point: a refusal is fine as well.
    }
    const KeyPair other;
    expect_rejected(SignatureVerifier(other.public_b64()), good, invalid);
}

TEST(SignatureVerifier, MalformedSignatureTexts) {
    const KeyPair keys;
    const SignatureVerifier verifier(keys.public_b64());
    const Json good = envelope_for(keys, kPayload);
    const std::string sig = good.at("signature").as_string();
    // 64 bytes take 88 characters, the last two being "=". The substr calls below rely on this to
    // cut off one or both padding characters.
    ASSERT_EQ(sig.size(), 88u);
    std::string url_safe = encode_base64url(*decode_base64_strict(sig));
    // A signature without "+" or "/" reads the same in both alphabets. Forcing a "-" in keeps this
    // case meaningful for every random signature.
    if (url_safe == sig) url_safe[0] = '-';
    // The 63-byte entry is valid base64, so it gets past decoding and must fail for its length.
    // The others are faults of the text itself, and all of them give the same message as a wrong
    // signature.
    const std::string texts[] = {sig + "\n", url_safe, sig.substr(0, 87), sig.substr(0, 86),
                                 encode_base64(decode_base64_strict(sig)->substr(0, 63)), "", "@@@@"};
    for (const std::string& text : texts) {
        Json env = good;
        env["signature"] = text;
        expect_rejected(verifier, env, "Chữ ký server không hợp lệ.");
    }
}

TEST(SignatureVerifier, EnvelopeWithoutObjectPayloadOrStringSignature) {
    const KeyPair keys;
    const SignatureVerifier verifier(keys.public_b64());
    const Json good = envelope_for(keys, kPayload);
    const char* missing = "Phản hồi server thiếu payload hoặc chữ ký.";
    // Several shapes carry the signature "x", which is not valid base64 either. Expecting the
    // "missing" message shows that the shape of the envelope is judged before the signature text.
    const char* shapes[] = {R"({"signature": "x"})", R"({"payload": [], "signature": "x"})",
                            R"({"payload": "p", "signature": "x"})", R"({"payload": {}})",
                            R"({"payload": {}, "signature": null})", R"({"payload": {}, "signature": 5})"};
    for (const char* text : shapes) expect_rejected(verifier, parse_json(text), missing);
    expect_rejected(verifier, Json::array(), missing);
}

TEST(SignatureVerifier, KeyMustBeStrictBase64OfThirtyTwoBytes) {
    const KeyPair keys;
    const std::string raw = keys.public_raw();
    // 32 bytes encode to 44 characters ending in one "=", so cutting at 43 removes only the
    // padding. The first two entries are well-formed base64 of 31 and 33 bytes.
    for (const std::string& text : {encode_base64(raw.substr(0, 31)), encode_base64(raw + "x"), std::string(""),
                                    keys.public_b64() + "\n", keys.public_b64().substr(0, 43)})
        EXPECT_THROW(SignatureVerifier{text}, core::ValueError) << text;
    try {
        SignatureVerifier{encode_base64(raw.substr(0, 31))};
    } catch (const SignatureError&) {
        // This clause stands before the one for core::ValueError, so a SignatureError would be
        // reported even if it derived from that type.
        ADD_FAILURE() << "a bad key is no SignatureError";
    } catch (const core::ValueError&) {
    }
}

// ---------------------------------------------------------------- the service's public key

std::string from_hex(const std::string& text) {
    std::string out;
    // Two digits make one byte. The condition i + 1 < size skips a lone last digit instead of
    // reading it as a byte.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// 32 key bytes: y as a little-endian number (the low 255 bits) and the sign bit of x on top.
std::string key_bytes(const std::string& y_hex, bool sign = false) {
    std::string raw = from_hex(y_hex);
    // The number is little-endian, so byte 31 is the highest, and its top bit is the one that y
    // leaves free.
    if (sign) raw[31] = static_cast<char>(raw[31] | 0x80);
    return raw;
}
// y = p + k, p = 2^255 - 19 (k from 0 to 18): the low byte 0xed + k, then 0xff, 0x7f on top.
std::string prime_plus(unsigned k) {
    std::string raw(32, '\xff');
    // At k = 18 the low byte is 0xed + 0x12 = 0xff. A larger k would need a carry into the next
    // byte, which is not done here.
    raw[0] = static_cast<char>(0xed + k);
    raw[31] = '\x7f';
    // The result is hex text rather than bytes, so a caller can edit it: replacing the first two
    // digits "ed" with "ec" gives p - 1.
    return test_support::hex(raw);
}
std::string small_y(unsigned k) { return test_support::hex(std::string(1, static_cast<char>(k)) + std::string(31, '\0')); }

// One key encoding with the fault expected for it. The name only labels failures.
struct KeyCase {
    const char* name;
    std::string raw;
    PublicKeyFault fault;
};

// y of the two pairs of points of order 8.
const std::string kOrder8 = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
const std::string kOrder8Negated = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";

std::vector<KeyCase> key_cases(const KeyPair& real) {
    using F = PublicKeyFault;
    // Canonical form is judged before order: y = p decodes to the order 4 point, yet the expected
    // fault is NonCanonical. The sign bit is wrong at y = 1 and y = p - 1 because x is 0 there and
    // has no negative, while at y = 0 both signs are real points. Thirty-two 0xff bytes mean the
    // sign bit plus 2^255 - 1, which is p + 18.
    std::vector<KeyCase> cases = {
        // The eight points of small order, in every encoding a key can give them.
        {"identity (y = 1)", key_bytes(small_y(1)), F::SmallOrder},
        {"order 2 (y = p - 1)", key_bytes(prime_plus(0).replace(0, 2, "ec")), F::SmallOrder},
        {"all zeros: order 4 (y = 0)", key_bytes(small_y(0)), F::SmallOrder},
        {"order 4, negative x", key_bytes(small_y(0), true), F::SmallOrder},
        {"order 8", key_bytes(kOrder8), F::SmallOrder},
        {"order 8, negative x", key_bytes(kOrder8, true), F::SmallOrder},
        {"order 8, negated y", key_bytes(kOrder8Negated), F::SmallOrder},
        {"order 8, negated y, negative x", key_bytes(kOrder8Negated, true), F::SmallOrder},
        {"identity with the sign bit", key_bytes(small_y(1), true), F::NonCanonical},
        {"order 2 with the sign bit", key_bytes(prime_plus(0).replace(0, 2, "ec"), true), F::NonCanonical},
        {"y = p (0 again)", key_bytes(prime_plus(0)), F::NonCanonical},
        {"y = p with the sign bit", key_bytes(prime_plus(0), true), F::NonCanonical},
        {"y = p + 1 (the identity again)", key_bytes(prime_plus(1)), F::NonCanonical},
        {"y = p + 1 with the sign bit", key_bytes(prime_plus(1), true), F::NonCanonical},
        // y = 3 is a point of large order; written as p + 3 it is no canonical encoding.
        {"y = 3", key_bytes(small_y(3)), F::None},
        {"y = p + 3", key_bytes(prime_plus(3)), F::NonCanonical},
        {"all ones (y = p + 18)", std::string(32, '\xff'), F::NonCanonical},
        {"y = 2: no point", key_bytes(small_y(2)), F::NotOnCurve},
        {"31 bytes", real.public_raw().substr(1), F::NotThirtyTwoBytes},
        {"a key made now", real.public_raw(), F::None},
    };
    return cases;
}

TEST(ServerPublicKey, OnlyCanonicalPointsOfLargeOrderPass) {
    const KeyPair real;
    for (const KeyCase& c : key_cases(real)) {
        SCOPED_TRACE(c.name);
        // Raw bytes and their base64 text must give the same fault. This includes the 31-byte row,
        // whose text decodes without trouble and fails only on length.
        EXPECT_EQ(raw_public_key_fault(c.raw), c.fault);
        const std::string text = encode_base64(c.raw);
        EXPECT_EQ(public_key_fault(text), c.fault);
        if (c.fault == PublicKeyFault::None) {
            EXPECT_NO_THROW(SignatureVerifier{text});
            continue;
        }
        try {
            SignatureVerifier{text};
            ADD_FAILURE() << "the verifier took the key";
        } catch (const SignatureError&) {
            ADD_FAILURE() << "a bad key is no SignatureError";
        } catch (const core::ValueError& e) {
            // The constructor gives one message for every fault. The precise reason comes only
            // from public_key_fault.
            EXPECT_STREQ(e.what(), "Khóa công khai của server không hợp lệ.");
        }
    }
}

TEST(ServerPublicKey, TextMustBeTheOneSpellingOfItsBytes) {
    const KeyPair real;
    const std::string text = real.public_b64();
    ASSERT_EQ(public_key_fault(text), PublicKeyFault::None);
    // The character before "=" carries two bits beyond the 32 bytes; setting one keeps the bytes.
    std::string spare = text;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 43 characters carry 258 bits for 256 bits of key. A regular encoder leaves the two spare
    // bits zero, so setting the lowest always yields another character, for example A (0) becomes
    // B (1).
    spare[42] = alphabet[alphabet.find(spare[42]) | 1];
    // The strict decoder accepts both spellings and gives equal bytes, so the NotBase64 expected
    // below has to come from a check on the key text beyond decoding.
    ASSERT_EQ(decode_base64_strict(spare), decode_base64_strict(text));
    for (const std::string& bad : {spare, text.substr(0, 43), text + "\n", std::string("@") + text.substr(1)})
        EXPECT_EQ(public_key_fault(bad), PublicKeyFault::NotBase64) << bad;
    EXPECT_THROW(SignatureVerifier{spare}, core::ValueError);
}

TEST(ServerPublicKey, IdentityKeyWouldVerifyAForgedEnvelope) {
    // Why the verifier refuses such keys: under the identity point the signature (R = identity,
    // S = 0) holds for every message, as OpenSSL alone confirms.
    const std::string identity = key_bytes(small_y(1));
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                              reinterpret_cast<const unsigned char*>(identity.data()), 32),
                                  EVP_PKEY_free);
    ASSERT_TRUE(key);
    // R takes the first 32 bytes and has the same encoding as the identity key, followed by 32
    // zero bytes for S. The check S*B = R + h*A then reads 0 = 0 + h*0, whatever the hash h is.
    const std::string forged = identity + std::string(32, '\0');
    const std::string message = canonical_json(parse_json(R"({"latest_version": "9.9.9", "minimum_supported_version": "0"})"));
    // The smart pointer frees the context even when the ASSERT on the next line leaves the test
    // early.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(forged.data()), forged.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EXPECT_THROW(SignatureVerifier{encode_base64(identity)}, core::ValueError);
}

TEST(ServerPublicKey, BuildConfigurationJudgesEveryKeyAlike) {
    // A project of our own, configured with the build's check, judges the same keys.
    const KeyPair real;
    const std::vector<KeyCase> cases = key_cases(real);
    test_support::TempDir temp("korvane-key-configure");
    const std::filesystem::path source = temp / "source";
    std::filesystem::create_directory(source);
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before CMake starts.
    std::ofstream(source / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                                "project(key_configure LANGUAGES CXX)\n"
                                                "find_package(OpenSSL 3 REQUIRED)\n"
                                                "include(\"" KORVANE_SOURCE_DIR "/cmake/PublicKeyCheck.cmake\")\n"
                                                "foreach(key IN LISTS KEYS)\n"
                                                "  korvane_public_key_fault(\"${key}\" fault)\n"
                                                "  message(STATUS \"key ${key} [${fault}]\")\n"
                                                "endforeach()\n";
    std::string keys;
    // A semicolon separates items in a CMake list and is no base64 character, so foreach gets back
    // exactly one key per case.
    for (const KeyCase& c : cases) keys += (keys.empty() ? "" : ";") + encode_base64(c.raw);
    const platform::ProcessResult run = platform::run_process(
        {KORVANE_CMAKE_COMMAND, "-S", source.string(), "-B", (temp / "build").string(),
         "-DCMAKE_CXX_COMPILER=" KORVANE_CXX_COMPILER, "-DKEYS=" + keys},
        {.timeout_seconds = 300});
    ASSERT_TRUE(run.ok()) << run.start_error << run.stdout_data << run.stderr_data;
    for (const KeyCase& c : cases) {
        // The CMake function leaves its result empty for a good key, so a pass prints "[]". The
        // brackets keep an empty verdict from matching a line that reports a fault.
        const std::string verdict = c.fault == PublicKeyFault::None ? "" : public_key_fault_text(c.fault);
        EXPECT_NE(run.stdout_data.find("key " + encode_base64(c.raw) + " [" + verdict + "]"), std::string::npos)
            << c.name << "\n" << run.stdout_data;
    }
}

// ---------------------------------------------------------------- Fernet

const char* kFernetKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const char* kFernetToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

TEST(Fernet, KnownAnswer) {
    std::string iv;
    for (int i = 0; i < 16; ++i) iv += static_cast<char>(i);
    // With the time and the 16-byte IV both given, encryption is deterministic and the whole token
    // can be compared.
    EXPECT_EQ(fernet_encrypt(kFernetKey, "hello", 499162800, iv), kFernetToken);
    EXPECT_EQ(fernet_decrypt(kFernetKey, kFernetToken), "hello");
}

TEST(Fernet, TamperedForeignAndTruncatedTokensAreRefused) {
    const std::string raw = *decode_base64url_strict(kFernetToken);
    std::vector<std::string> bad;
    // A Fernet token is a version byte, 8 bytes of time, 16 of IV, the ciphertext and a 32-byte
    // HMAC. The indices hit each of these parts in turn, so a field left out of the authentication
    // would show up here.
    for (size_t i : {size_t{0}, size_t{3}, size_t{12}, size_t{30}, raw.size() - 1}) {
        std::string t = raw;
        t[i] = static_cast<char>(t[i] ^ 0x40);
        bad.push_back(encode_base64url(t));
    }
    bad.push_back(encode_base64url(raw.substr(0, raw.size() - 1)));
    // 40 bytes hold the 25-byte header and 15 more, too few for the HMAC alone. Slicing without a
    // length check would run out of range.
    bad.push_back(encode_base64url(raw.substr(0, 40)));
    // 60 characters are whole groups of four, so this text still decodes, to 45 bytes, and must be
    // refused as a token.
    bad.push_back(std::string(kFernetToken).substr(0, 60));
    bad.push_back("");
    bad.push_back("not a token");
    for (const std::string& token : bad) EXPECT_THROW(fernet_decrypt(kFernetKey, token), InvalidToken) << token;

    // The key is well formed at 32 bytes but is not the one that made the token, so the HMAC must
    // not match.
    const std::string other_key = encode_base64url(std::string(32, 'k'));
    EXPECT_THROW(fernet_decrypt(other_key, kFernetToken), InvalidToken);
}

TEST(Fernet, FreshTokensDifferAndRoundTrip) {
    // No IV is given and the time is the same in both calls, so the tokens can differ only if each
    // call draws a new IV. Decrypting them also shows that a very old timestamp is no reason for
    // refusal.
    const std::string a = fernet_encrypt(kFernetKey, "same", 1);
    const std::string b = fernet_encrypt(kFernetKey, "same", 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(fernet_decrypt(kFernetKey, a), "same");
    EXPECT_EQ(fernet_decrypt(kFernetKey, fernet_encrypt(kFernetKey, "", 1)), "");
}

// ---------------------------------------------------------------- state store

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korvane-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        // The nested folders are not created here, which leaves it to the store to make them on
        // the first save.
        root = base / "data" / "Vantorix Zede" / "security";
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // The mask drops the file type bits and keeps the permissions along with the setuid,
        // setgid and sticky bits.
        return st.st_mode & 07777;
    }
    static void write_raw(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read_raw(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path base, root;
};

TEST_F(Store, SaveLoadRoundTripWithPrivateModes) {
    const SecureStateStore store(root, "machine-a");
    EXPECT_FALSE(store.load("update-policy").has_value());
    // Loading a missing record must not create the folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(root));

    const Json value = parse_json(R"({"envelope": {"payload": {"v": "2.6.0", "x": 1.5, "n": 7}, "signature": "s"},
                                      "last_local_utc": 1766100000.25, "note": "é\u0001"})");
    store.save("update-policy", value);
    const auto loaded = store.load("update-policy");
    ASSERT_TRUE(loaded.has_value());
    // Canonical text is compared because it also tells 7 from 7.0, a difference that would break a
    // stored signature.
    EXPECT_EQ(canonical_json(*loaded), canonical_json(value));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename());
    // The folder holds the record alone, so a save leaves no temporary file behind.
    EXPECT_EQ(names, std::vector<std::string>{"update-policy.bin"});
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "update-policy.bin"), 0600u);

    const std::string first = read_raw(root / "update-policy.bin");
    store.save("update-policy", value);
    // Saving the same value again gives different bytes because each save encrypts afresh. The
    // mode is checked once more since rewriting the file must not loosen it.
    EXPECT_NE(read_raw(root / "update-policy.bin"), first);
    EXPECT_EQ(mode_of(root / "update-policy.bin"), 0600u);
    // The portable form is a Fernet token under the store's own key.
    EXPECT_EQ(fernet_decrypt(store._portable_key(), first), canonical_json(value));
}

TEST_F(Store, ExistingLooseFolderIsTightened) {
    std::filesystem::create_directories(root);
    // The mode is set explicitly because the umask could already have narrowed what
    // create_directories made.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    SecureStateStore(root, "m").save("r", Json::object());
    EXPECT_EQ(mode_of(root), 0700u);
}

TEST_F(Store, DamagedRecordsLoadAsNothingAndStay) {
    const SecureStateStore store(root, "machine-a");
    store.save("r", Json::object());
    const std::string key = store._portable_key();
    // In order: no token at all, a valid token holding an array instead of an object, one holding
    // bytes that are not UTF-8, one holding cut-off JSON, and a cut-off token. The middle three
    // decrypt correctly, so the checks after decryption have to catch them. The last reads r.bin
    // here, before the loop overwrites it.
    const std::string samples[] = {
        "arbitrary bytes \x01\x02",
        fernet_encrypt(key, "[1, 2]", 0),
        fernet_encrypt(key, "\xFF\xFE{}", 0),
        fernet_encrypt(key, "{\"a\": ", 0),
        read_raw(root / "r.bin").substr(0, 50),
    };
    for (const std::string& bytes : samples) {
        write_raw(root / "r.bin", bytes);
        EXPECT_FALSE(store.load("r").has_value());
        // Loading must leave the damaged file as it was, neither deleting nor rewriting it.
        EXPECT_EQ(read_raw(root / "r.bin"), bytes);
    }
}

TEST_F(Store, AnotherMachineIdentifierReadsNothing) {
    SecureStateStore(root, "machine-a").save("r", parse_json(R"({"a": 1})"));
    // The folder and file are the same, so only the identifier, which goes into the key, can make
    // this load fail. The third store shows that the record itself is intact.
    EXPECT_FALSE(SecureStateStore(root, "machine-b").load("r").has_value());
    EXPECT_TRUE(SecureStateStore(root, "machine-a").load("r").has_value());
    EXPECT_THROW(SecureStateStore(root, "máy"), EncodingError);
}

TEST_F(Store, NamesCannotLeaveTheFolder) {
    const SecureStateStore store(root, "m");
    // Joining an absolute path such as "/etc/passwd" to a folder replaces the folder altogether,
    // so looking for ".." would not be enough. The name with a trailing newline catches a pattern
    // whose end anchor tolerates one.
    for (const char* name : {"../escape", "a/b", "..", "", "a.b", "name\n", "/etc/passwd"}) {
        EXPECT_THROW(store.save(name, Json::object()), core::ValueError) << name;
        EXPECT_THROW(store.load(name), core::ValueError) << name;
        EXPECT_THROW(store.remove(name), core::ValueError) << name;
    }
    // This is where "../escape" would land, one level above root.
    EXPECT_FALSE(std::filesystem::exists(base / "data" / "Vantorix Zede" / "escape.bin"));
    EXPECT_NO_THROW(store.save("update-policy_2", Json::object()));
}

TEST_F(Store, RemoveLeavesOthersAndToleratesMissing) {
    const SecureStateStore store(root, "m");
    // At this point not even the folder exists, and remove still has to return quietly.
    EXPECT_NO_THROW(store.remove("never"));
    store.save("r", Json::object());
    // The file shares the record's stem, so a remove that matched on "r.*" would delete it too.
    write_raw(root / "r.tmp", "x");
    store.remove("r");
    EXPECT_FALSE(std::filesystem::exists(root / "r.bin"));
    EXPECT_TRUE(std::filesystem::exists(root / "r.tmp"));
}

TEST_F(Store, SignedEnvelopeSurvivesTheStore) {
    const KeyPair keys;
    // The values are ones a careless round trip would alter: 2.0 could return as 2, 1e-7 has its
    // own canonical spelling, and 12345678901234 exceeds 32 bits.
    const Json env = envelope_for(keys, R"({"a": 1, "b": 2.0, "c": 1e-7, "d": "x\u00e9", "e": 12345678901234})");
    const SecureStateStore store(root, "m");
    Json record = Json::object();
    record["envelope"] = env;
    store.save("update-policy", record);
    const auto loaded = store.load("update-policy");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_NO_THROW(SignatureVerifier(keys.public_b64()).verify(loaded->at("envelope")));
}

TEST_F(Store, MachineFingerprint) {
    std::filesystem::create_directories(base);
    write_raw(base / "empty", "\n");
    write_raw(base / "id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    // The candidates are tried in order, and a missing file or one with only a newline is passed
    // over. The result equals that of the good file alone, so skipped candidates leave no trace in
    // it.
    const std::string a = machine_fingerprint({base / "missing", base / "empty", base / "id"});
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a, machine_fingerprint({base / "id"}));
    write_raw(base / "id2", "3d1219c7c4c5404aaa1f6d2a48adfda5\n");
    EXPECT_NE(a, machine_fingerprint({base / "id2"}));
    // With no usable candidate the call throws instead of returning a fingerprint that many
    // machines would share.
    EXPECT_THROW(machine_fingerprint({base / "missing", base / "empty"}), core::Error);
}

}  // namespace
}  // namespace korvane::online
