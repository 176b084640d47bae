#include "online/ed25519_key.hpp"

#include <openssl/bn.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "online/base64.hpp"

namespace korvane::online {

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Arithmetic modulo p = 2^255 - 19 on the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2.
class Field {
public:
    Field() {
        if (!ctx_) throw std::bad_alloc();
        // p = 2^255 - 19; d = -121665 / 121666.
        check(BN_set_bit(p_.get(), 255) && BN_sub_word(p_.get(), 19));
        const Bn num = number(121665), den = number(121666);
        Bn inverse = make();
        check(BN_mod_inverse(inverse.get(), den.get(), p_.get(), ctx_.get()) != nullptr);
        d_ = mul(sub(number(0), num), inverse);
    }

    const BIGNUM* p() const { return p_.get(); }

    Bn number(BN_ULONG value) const {
        Bn out = make();
        check(BN_set_word(out.get(), value));
        return out;
    }
    Bn add(const Bn& a, const Bn& b) const {
        Bn out = make();
        check(BN_mod_add(out.get(), a.get(), b.get(), p_.get(), ctx_.get()));
        return out;
    }
    Bn sub(const Bn& a, const Bn& b) const {
        Bn out = make();
        check(BN_mod_sub(out.get(), a.get(), b.get(), p_.get(), ctx_.get()));
        return out;
    }
    Bn mul(const Bn& a, const Bn& b) const {
        Bn out = make();
        check(BN_mod_mul(out.get(), a.get(), b.get(), p_.get(), ctx_.get()));
        return out;
    }
    // a / b, or nothing when b is 0.
    std::optional<Bn> div(const Bn& a, const Bn& b) const {
        if (BN_is_zero(b.get())) return std::nullopt;
        Bn inverse = make();
        check(BN_mod_inverse(inverse.get(), b.get(), p_.get(), ctx_.get()) != nullptr);
        return mul(a, inverse);
    }
    // Euler's criterion: a is 0 or a square modulo p.
    bool is_square(const Bn& a) const {
        if (BN_is_zero(a.get())) return true;
        Bn exponent = make();
        check(BN_copy(exponent.get(), p_.get()) != nullptr && BN_sub_word(exponent.get(), 1) &&
              BN_rshift1(exponent.get(), exponent.get()));
        Bn power = make();
        check(BN_mod_exp(power.get(), a.get(), exponent.get(), p_.get(), ctx_.get()));
        return BN_is_one(power.get());
    }
    // x^2 of the curve's points with this y: (y^2 - 1) / (d y^2 + 1). The denominator is never 0,
    // since d is not a square.
    std::optional<Bn> x_squared(const Bn& y) const {
        const Bn yy = mul(y, y);
        return div(sub(yy, number(1)), add(mul(d_, yy), number(1)));
    }
    // y of 2P from y of P: (y^2 + x^2) / (1 - d x^2 y^2).
    std::optional<Bn> doubled_y(const Bn& y) const {
        const std::optional<Bn> xx = x_squared(y);
        if (!xx) return std::nullopt;
        const Bn yy = mul(y, y);
        return div(add(yy, *xx), sub(number(1), mul(d_, mul(*xx, yy))));
    }

private:
    static void check(bool ok) {
        if (!ok) throw std::bad_alloc();
    }
    static Bn make() {
        Bn out(BN_new(), BN_free);
        if (!out) throw std::bad_alloc();
        return out;
    }

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx_{BN_CTX_new(), BN_CTX_free};
    Bn p_ = make();
    Bn d_ = make();
};

}  // namespace

PublicKeyFault raw_public_key_fault(std::string_view raw) {
    if (raw.size() != 32) return PublicKeyFault::NotThirtyTwoBytes;
    // Little-endian y in the low 255 bits; the top bit is the sign (the lowest bit) of x.
    unsigned char bytes[32];
    for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(raw[i]);
    const bool sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;

    const Field field;
    Bn y(BN_lebin2bn(bytes, 32, nullptr), BN_free);
    if (!y) throw std::bad_alloc();
    if (BN_cmp(y.get(), field.p()) >= 0) return PublicKeyFault::NonCanonical;
    const std::optional<Bn> xx = field.x_squared(y);
    if (!xx || !field.is_square(*xx)) return PublicKeyFault::NotOnCurve;
    if (BN_is_zero(xx->get()) && sign) return PublicKeyFault::NonCanonical;  // x = 0 has no negative

    // The points of small order are exactly those with 8P = O, the identity (0, 1).
    Bn multiple = std::move(y);
    for (int i = 0; i < 3; ++i) {
        std::optional<Bn> next = field.doubled_y(multiple);
        if (!next) return PublicKeyFault::NotOnCurve;
        multiple = std::move(*next);
    }
    return BN_is_one(multiple.get()) ? PublicKeyFault::SmallOrder : PublicKeyFault::None;
}

PublicKeyFault public_key_fault(std::string_view public_key_b64) {
    const std::optional<std::string> raw = decode_base64_strict(public_key_b64);
    if (!raw) return PublicKeyFault::NotBase64;
    if (raw->size() != 32) return PublicKeyFault::NotThirtyTwoBytes;
    // The last character carries two bits beyond the 32 bytes; only one spelling is the key's.
    if (encode_base64(*raw) != public_key_b64) return PublicKeyFault::NotBase64;
    return raw_public_key_fault(*raw);
}

const char* public_key_fault_text(PublicKeyFault fault) {
    switch (fault) {
        case PublicKeyFault::None: return "a usable Ed25519 public key";
        case PublicKeyFault::NotBase64: return "not the canonical standard base64 of its bytes";
        case PublicKeyFault::NotThirtyTwoBytes: return "not 32 bytes long once decoded";
        case PublicKeyFault::NonCanonical: return "not the canonical encoding of a curve point";
        case PublicKeyFault::NotOnCurve: return "not a point of the Ed25519 curve";
        case PublicKeyFault::SmallOrder: return "a point of small order, which would let forged signatures pass";
    }
    return "unknown fault";
}

}  // namespace korvane::online
