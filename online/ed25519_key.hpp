#pragma once
// The one test of the service's Ed25519 public key, shared by the signature verifier and the
// build's own check of the configured key. Plain C++ and OpenSSL only.
//
// A key passes when its text is the canonical standard base64 of 32 bytes that are the canonical
// encoding of a curve point of large order: y below the field prime, a sign bit that a point with
// x = 0 does not set, a y that lies on the curve, and a point outside the eight-element group of
// small order (the identity among them). A small-order key lets one constant signature pass for
// every message, so such a key would verify forged envelopes.
#include <string_view>

namespace korvane::online {

enum class PublicKeyFault {
    None,
    NotBase64,          // not the canonical strict standard base64 of its bytes
    NotThirtyTwoBytes,  // decodes to another length
    NonCanonical,       // y at or above the field prime, or the sign bit set where x is 0
    NotOnCurve,         // no x belongs to this y
    SmallOrder,         // one of the eight points of small order
};

// What is wrong with the 32 (or other) raw bytes of a key.
PublicKeyFault raw_public_key_fault(std::string_view raw);
// What is wrong with a key in its configured text form.
PublicKeyFault public_key_fault(std::string_view public_key_b64);
// A short English description of `fault`, for developers (the build's message).
const char* public_key_fault_text(PublicKeyFault fault);

}  // namespace korvane::online
