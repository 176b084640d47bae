// Built and run while the project is configured: exit status 0 when the one argument is a usable
// Ed25519 public key for the service, else 1 with the reason on standard output. It shares its
// test with the program's signature verifier (online/ed25519_key.cpp).
#include <cstdio>

#include "online/ed25519_key.hpp"

int main(int argc, char** argv) {
    using korvane::online::PublicKeyFault;
    if (argc != 2) {
        std::fputs("usage: public_key_check KEY_B64\n", stderr);
        return 2;
    }
    const PublicKeyFault fault = korvane::online::public_key_fault(argv[1]);
    if (fault == PublicKeyFault::None) return 0;
    std::fputs(korvane::online::public_key_fault_text(fault), stdout);
    return 1;
}
