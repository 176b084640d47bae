#pragma once
// Fixtures for the tag tests: a temporary folder, short audio files made by the Debian encoders,
// and the independent readers (mutagen under /usr/bin/python3, exiftool, ffprobe, ffmpeg's md5).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace korvane::tags::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "korvane-tags-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Every entry of the folder, names only.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

// Runs a program that the tests need; a missing program or a failure fails the test loudly.
inline std::string run(const std::vector<std::string>& argv) {
    const auto r = platform::run_process(argv, {.timeout_seconds = 120});
    if (!r.started) throw std::runtime_error("cannot start " + argv[0] + " (install it: bash scripts/setup.sh): " + r.start_error);
    if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.stderr_data);
    return r.stdout_data;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A one-second stereo tone in the container of `suffix` (".mp3", ".wav", ".aiff", ".flac",
// ".ogg", ".opus", ".m4a"), without tags.
inline fs::path make_audio(const TempDir& dir, const std::string& name, const std::string& suffix) {
    const fs::path wav = dir / (".src-" + name + ".wav");
    run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1", "sine", "440"});
    const fs::path out = dir / (name + suffix);
    if (suffix == ".wav") fs::copy_file(wav, out);
    else if (suffix == ".aiff" || suffix == ".aif") run({"sox", wav.string(), out.string()});
    else if (suffix == ".mp3") run({"lame", "--silent", "--noreplaygain", wav.string(), out.string()});
    else if (suffix == ".flac") run({"flac", "--silent", "-o", out.string(), wav.string()});
    else if (suffix == ".ogg") run({"oggenc", "--quiet", "-o", out.string(), wav.string()});
    else if (suffix == ".opus") run({"opusenc", "--quiet", wav.string(), out.string()});
    else if (suffix == ".m4a") run({"ffmpeg", "-v", "error", "-i", wav.string(), "-c:a", "aac", "-b:a", "128k", out.string()});
    else throw std::runtime_error("no fixture for " + suffix);
    fs::remove(wav);
    return out;
}

// Runs a Python snippet with Debian's mutagen; `path` is sys.argv[1]. Returns its standard output.
inline std::string mutagen(const std::string& script, const fs::path& path) {
    return run({"/usr/bin/python3", "-c", "import sys, mutagen\n" + script, path.string()});
}

// MD5 of the decoded audio stream: unchanged by any tag write.
inline std::string audio_md5(const fs::path& p) {
    return run({"ffmpeg", "-v", "error", "-i", p.string(), "-map", "0:a", "-f", "md5", "-"});
}

inline std::string exiftool(const fs::path& p) { return run({"exiftool", "-a", "-G1", "-s", p.string()}); }

inline std::string ffprobe_tags(const fs::path& p) {
    return run({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "default=nw=1", p.string()});
}

// A tiny image of each kind (the bytes need not decode; readers copy them as they are).
inline const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR-png-cover", 17);
inline const std::string JPEG_BYTES = std::string("\xff\xd8\xff\xe0", 4) + "jpeg-cover-data" + std::string("\xff\xd9", 2);

}  // namespace korvane::tags::testing
