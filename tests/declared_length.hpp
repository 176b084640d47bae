#pragma once
// Damaged length fields for the duration tests: writes into the header of an audio file made by the
// Debian encoders a declared length far beyond what the file holds, and leaves its audio as it was.
//   .mp3   the Xing/Info frame count: 0x00FFFFFF frames (about 438,000 s at 44.1 kHz)
//   .flac  the STREAMINFO sample total: all 36 bits set (about 1,558,000 s)
//   .m4a   the audio track's mdhd duration: 0xFFFFFFFF units (about 97,000 s at 44.1 kHz)
//   .aiff  the COMM frame count: 0xFFFFFFFF frames (about 97,000 s)
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace korvane::test_support {

inline void declare_absurd_length(const std::filesystem::path& file) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto find = [&](const char* mark) {
        const size_t at = bytes.find(mark);
        if (at == std::string::npos) throw std::runtime_error(std::string("no ") + mark + " in " + file.string());
        return at;
    };
    const auto put = [&](size_t at, std::string value) { bytes.replace(at, value.size(), value); };
    const std::string suffix = file.extension().string();
    if (suffix == ".mp3") {
        size_t tag = bytes.find("Xing");
        if (tag == std::string::npos) tag = find("Info");
        if (!(bytes.at(tag + 7) & 1)) throw std::runtime_error("the Xing header has no frame count: " + file.string());
        put(tag + 8, std::string("\x00\xff\xff\xff", 4));
    } else if (suffix == ".flac") {
        if (bytes.compare(0, 4, "fLaC") != 0) throw std::runtime_error("not FLAC: " + file.string());
        // STREAMINFO follows the 4-byte block header; the sample total is the low 36 bits of its
        // bytes 10 to 17.
        bytes.at(21) = static_cast<char>(bytes.at(21) | 0x0f);
        put(22, "\xff\xff\xff\xff");
    } else if (suffix == ".m4a") {
        const size_t box = find("mdhd");
        // version 0: flags, creation, modification, time scale, then a 32-bit duration;
        // version 1: the times and the duration have 64 bits.
        if (bytes.at(box + 4) == 0) put(box + 20, "\xff\xff\xff\xff");
        else put(box + 28, "\xff\xff\xff\xff\xff\xff\xff\xff");
    } else if (suffix == ".aiff") {
        put(find("COMM") + 10, "\xff\xff\xff\xff");  // after the id, the size and the channel count
    } else {
        throw std::runtime_error("no damaged length for " + suffix);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace korvane::test_support
