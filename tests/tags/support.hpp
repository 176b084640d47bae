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

#include "core/json.hpp"
#include "hex.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace korvane::tags::testing {

namespace fs = std::filesystem;

class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("korvane-tags") {}
    // Every entry of the folder, names only.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Runs a program that the tests need; a missing program or a failure fails the test loudly.
inline std::string run(const std::vector<std::string>& argv) {
    const auto r = platform::run_process(argv, {.timeout_seconds = 120});
    if (!r.started) throw std::runtime_error("cannot start " + argv[0] + " (install it: bash scripts/setup.sh): " + r.start_error);
    if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.stderr_data);
    return r.stdout_data;
}

// Runs the test `test_name` of this program again as the user nobody, and expects it to pass: for
// checks that rest on an ordinary user's rights while the tests run as root. The child runs a copy
// of the program from a 0755 folder of its own under /tmp, which that user can reach.
inline void run_again_as_nobody(const std::string& test_name) {
    const fs::path setpriv = "/usr/bin/setpriv";
    ASSERT_TRUE(fs::exists(setpriv)) << "setpriv (util-linux) is needed to run this check as an ordinary user";
    const test_support::SharedTempDir home("korvane-as-nobody");
    const fs::path program = home / "tests";
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms(0755));
    const fs::path scratch = home / "tmp";
    fs::create_directory(scratch);
    fs::permissions(scratch, fs::perms::all);
    // The child's own temporary folders go beside it: TMPDIR may name a folder nobody cannot enter.
    const auto r = platform::run_process({setpriv.string(), "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          "/usr/bin/env", "TMPDIR=" + scratch.string(), program.string(),
                                          "--gtest_filter=" + test_name},
                                         {.timeout_seconds = 120, .working_directory = home.path()});
    EXPECT_TRUE(r.ok()) << r.start_error << r.stdout_data << r.stderr_data;
    EXPECT_NE(r.stdout_data.find("[  PASSED  ] 1 test."), std::string::npos) << r.stdout_data;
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

// Runs a Python snippet with Debian's mutagen; `path` is sys.argv[1], `args` follow. Returns its
// standard output.
inline std::string mutagen(const std::string& script, const fs::path& path, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", "import sys, mutagen\n" + script, path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

using test_support::hex;

// Python helpers put before a seeding script (see `seed`): `p` is the file, `png` the cover bytes
// given in hex after it (empty without), `ext` the container.
inline const std::string SEED_HELPERS = R"PY(
from mutagen.id3 import ID3, TIT2, TPE1, TPE4, TALB, TPE2, TCON, TPUB, COMM, TDRC, TRCK, APIC, TXXX
from mutagen.flac import Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
import base64
p = sys.argv[1]; png = bytes.fromhex(sys.argv[2]) if len(sys.argv) > 2 else b''
ext = p.rsplit('.', 1)[-1].lower()
def id3_open():
    # An MP3 gets an ID3 block of its own; WAV and AIFF carry theirs inside the container.
    if ext == 'mp3':
        return None, ID3()
    f = mutagen.File(p); f.add_tags()
    return f, f.tags
def id3_save(f, t):
    if f is None: t.save(p, v2_version=4)
    else: f.save()
def mp4_open():
    f = MP4(p); f.add_tags() if f.tags is None else None
    return f
def vorbis_open():
    f = mutagen.File(p)
    if f.tags is None: f.add_tags()
    return f
def vorbis_save_with_cover(f):
    pic = Picture(); pic.type = 3; pic.mime = 'image/png'; pic.desc = 'Front'; pic.data = png
    if ext == 'flac': f.add_picture(pic)
    else: f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(pic.write()).decode('ascii')]
    f.save()
)PY";

// Runs a seeding script written with SEED_HELPERS on `path`, with `cover` (if any) as the PNG.
inline void seed(const std::string& script, const fs::path& path, const std::string& cover = {}) {
    std::vector<std::string> args;
    if (!cover.empty()) args.push_back(hex(cover));
    mutagen(SEED_HELPERS + script, path, args);
}

// Pristine fixtures, made once per test program and copied for each test.
inline fs::path fixture_copy(const TempDir& into, const std::string& name, const std::string& suffix) {
    static TempDir cache;
    const fs::path pristine = cache / ("pristine" + suffix);
    if (!fs::exists(pristine)) make_audio(cache, "pristine", suffix);
    const fs::path out = into / (name + suffix);
    fs::copy_file(pristine, out, fs::copy_options::overwrite_existing);
    return out;
}

// A JSON dump of a file's tags as mutagen sees them: per field the list of values (null when
// absent), the covers as [mime or image format, hex], and for ID3 the version and comment frames.
inline const char* DUMP_TAGS = R"PY(
import json, base64
from mutagen.flac import Picture
p = sys.argv[1]
f = mutagen.File(p)
ext = p.rsplit('.', 1)[-1].lower()
out = {}
if ext in ('mp3', 'wav', 'aiff', 'aif'):
    t = f.tags
    out['version'] = t.version[1] if t is not None else None
    for fid, key in [('TIT2','title'),('TPE1','artist'),('TPE4','remixer'),('TALB','album'),('TPE2','album_artist'),
                     ('TCON','genre'),('TPUB','label'),('TDRC','year'),('TRCK','track_number')]:
        fr = t.getall(fid) if t is not None else []
        out[key] = [str(x) for x in fr[0].text] if fr else None
    out['comm'] = [[c.desc, c.lang, [str(x) for x in c.text]] for c in t.getall('COMM')] if t is not None else []
    out['covers'] = [[a.mime, a.type, a.desc, a.data.hex()] for a in t.getall('APIC')] if t is not None else []
    out['other'] = sorted(k for k in (t.keys() if t is not None else []) if not k.startswith(('TIT2','TPE1','TPE4','TALB','TPE2','TCON','TPUB','TDRC','TRCK','COMM','APIC')))
elif ext == 'm4a':
    t = f.tags or {}
    for atom, key in [('©nam','title'),('©ART','artist'),('©alb','album'),('aART','album_artist'),
                      ('©gen','genre'),('©cmt','comment'),('©day','year')]:
        out[key] = list(t[atom]) if atom in t else None
    for atom, key in [('----:com.apple.iTunes:REMIXER','remixer'),('----:com.apple.iTunes:LABEL','label')]:
        out[key] = [bytes(v).decode('utf-8') for v in t[atom]] if atom in t else None
    out['track_number'] = [list(x) for x in t['trkn']] if 'trkn' in t else None
    out['covers'] = [[int(c.imageformat), bytes(c).hex()] for c in t.get('covr', [])]
else:
    t = f.tags
    for k, key in [('TITLE','title'),('ARTIST','artist'),('REMIXER','remixer'),('ALBUM','album'),('ALBUMARTIST','album_artist'),
                   ('GENRE','genre'),('LABEL','label'),('COMMENT','comment'),('DATE','year'),('TRACKNUMBER','track_number')]:
        out[key] = list(t[k]) if t is not None and k in t else None
    pics = list(f.pictures) if ext == 'flac' else [Picture(base64.b64decode(v)) for v in (t.get('METADATA_BLOCK_PICTURE', []) if t is not None else [])]
    out['covers'] = [[pc.mime, pc.type, pc.desc, pc.data.hex()] for pc in pics]
    out['other'] = sorted(set(k.upper() for k in (t.keys() if t is not None else [])) - {'TITLE','ARTIST','REMIXER','ALBUM','ALBUMARTIST','GENRE','LABEL','COMMENT','DATE','TRACKNUMBER','METADATA_BLOCK_PICTURE'})
print(json.dumps(out, sort_keys=True))
)PY";

// DUMP_TAGS's reading of `p`.
inline core::Json dump(const fs::path& p) { return core::parse_json(mutagen(DUMP_TAGS, p)); }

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
