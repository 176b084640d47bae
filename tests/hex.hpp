#pragma once
// Lower-case hexadecimal text of some bytes, two digits a byte, for the tests of every folder.
#include <string>

namespace korvane::test_support {

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace korvane::test_support
