#include "store/history.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "core/revision.hpp"
#include "platform/atomic_file.hpp"
#include "quality/quality.hpp"

namespace korvane::store {

namespace fs = std::filesystem;
using core::Json;

namespace {

core::JsonWriteOptions file_form() {
    core::JsonWriteOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return options;
}

std::string two(long long v) { return (v < 10 ? "0" : "") + core::format_int(v); }

// 2025-03-01T18:04:05.123456+00:00, without the fraction when it is zero.
std::string utc_now_text() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    std::string year = core::format_int(static_cast<int>(ymd.year()));
    while (year.size() < 4) year = "0" + year;
    std::string text = year + "-" + two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day())) +
                       "T" + two(hms.hours().count()) + ":" + two(hms.minutes().count()) + ":" +
                       two(hms.seconds().count());
    const long long micro = hms.subseconds().count();
    if (micro != 0) {
        std::string frac = core::format_int(micro);
        while (frac.size() < 6) frac = "0" + frac;
        text += "." + frac;
    }
    return text + "+00:00";
}

// "20261219T030501Z" for the name of a file kept aside.
std::string utc_stamp() {
    std::string t = utc_now_text();
    std::string out;
    for (char c : t.substr(0, 19))
        if (c != '-' && c != ':') out += c;
    return out + "Z";
}

// The text form of a non-text value, as the application's own older files wrote it.
std::string text_form(const Json& v) {
    switch (v.type()) {
        case Json::Type::String: return v.as_string();
        case Json::Type::Bool: return v.as_bool() ? "True" : "False";
        case Json::Type::Int: return core::format_int(v.as_int());
        case Json::Type::Double: return core::format_repr(v.as_double());
        case Json::Type::Null: return "None";
        default: return core::to_json(v, {.ensure_ascii = false});
    }
}

bool flag(const Json* v) { return !core::is_empty_value(v); }

// A stored real outside what the application itself can produce (a negative tempo, a
// confidence of 11, a NaN duration) is damage: it loads as none rather than reaching the
// table, the tags or the number formatting. The comparisons are false for NaN.
std::optional<double> within(std::optional<double> v, double low, double high) {
    if (v && !(*v >= low && *v <= high)) return std::nullopt;
    return v;
}

// No tempo above this is a track's: the estimator folds into 70-180 BPM and a grid drifts far
// less. A bound well above it keeps a stored value sane without judging the music.
constexpr double MAX_STORED_BPM = 1000.0;

std::optional<double> stored_bpm(const Json* v) { return within(_optional_float(v), 0.0, MAX_STORED_BPM); }
std::optional<double> stored_confidence(const Json* v) { return within(_optional_float(v), 0.0, 1.0); }
// A track's length and the moment of its tempo change: no recording a DJ loads lasts a week (a
// 4 GB WAVE holds under seven hours, a day-long mix fits easily).
constexpr double MAX_STORED_SECONDS = 7 * 24 * 3600.0;
// A cutoff and a Nyquist frequency: at most half the highest sample rate the measurement accepts.
constexpr double MAX_STORED_HERTZ = quality::MAX_AUDIO_SAMPLE_RATE / 2.0;

std::optional<double> stored_seconds(const Json* v) { return within(_optional_float(v), 0.0, MAX_STORED_SECONDS); }
std::optional<double> stored_hertz(const Json* v) { return within(_optional_float(v), 0.0, MAX_STORED_HERTZ); }

// When a track was added: a moment of this program's clock, so after the epoch and not later than
// `now`, the time of the load (a day of slack for a clock set right since). Anything else is no
// moment.
std::optional<double> stored_added_at(const Json* v, double now) {
    const std::optional<double> added = within(_optional_float(v), 0.0, now + 24 * 3600.0);
    return added && *added > 0.0 ? added : std::nullopt;
}

}  // namespace

fs::path default_history_path() {
    fs::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "Vantorix Zede" / "history.json";
}

Json _serialize_track(const core::TrackResult& r) {
    Json o = Json::object();
    o["path"] = r.path.string();
    o["original_path"] = (r.original_path ? *r.original_path : r.path).string();
    o["status"] = r.status.text();
    o["bpm"] = r.bpm;
    o["bpm_type"] = r.bpm_type;
    o["bpm_min"] = r.bpm_min;
    o["bpm_max"] = r.bpm_max;
    o["bpm_transition_at"] = r.bpm_transition_at;
    o["grid_confidence"] = r.grid_confidence;
    o["time_signature"] = r.time_signature;
    o["bpm_note"] = r.bpm_note;
    o["musical_key"] = r.musical_key;
    o["camelot"] = r.camelot;
    o["energy"] = r.energy;
    o["duration"] = r.duration;
    o["confidence"] = r.confidence;
    o["key_ambiguous"] = r.key_ambiguous;
    o["analysis_revision"] = r.analysis_revision;
    o["error"] = r.error;
    o["added_at"] = r.added_at;
    Json features = Json::object();
    for (const auto& [key, value] : r.features) features[key] = value;
    o["features"] = features;
    o["quality"] = r.quality.to_json();
    return o;
}

namespace {

bool encodable(const Json& v) {
    switch (v.type()) {
        case Json::Type::String: return core::is_valid_utf8(v.as_string());
        case Json::Type::Array:
            for (const auto& item : v.as_array())
                if (!encodable(item)) return false;
            return true;
        case Json::Type::Object:
            for (const auto& [k, item] : v.as_object())
                if (!core::is_valid_utf8(k) || !encodable(item)) return false;
            return true;
        default: return true;
    }
}

}  // namespace

void save_history(const fs::path& path, const std::vector<core::TrackResult>& results) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw core::Error("Không tạo được thư mục lịch sử: " + path.parent_path().string() + " (" + ec.message() + ")");
    }
    Json doc = Json::object();
    doc["version"] = HISTORY_VERSION;
    doc["saved_at"] = utc_now_text();
    Json tracks = Json::array();
    for (const auto& r : results) {
        Json entry = _serialize_track(r);
        if (!encodable(entry)) {
            std::cerr << "KORVANE: history entry skipped, its text is not valid UTF-8: " << r.path.string() << "\n";
            continue;
        }
        tracks.push_back(std::move(entry));
    }
    doc["tracks"] = std::move(tracks);
    const std::string text = core::to_json(doc, file_form());

    // The fixed ".tmp" name beside the target: one writer per history file (the single-instance
    // guard sees to that), and a leftover from a failed save is simply replaced.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw core::Error("Không ghi được file lịch sử: " + temporary.string());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            throw core::Error("Không ghi được file lịch sử: " + temporary.string());
        }
    }
    platform::replace_file_atomic(temporary, path);
}

std::optional<double> _optional_float(const Json* v) {
    if (!v) return std::nullopt;
    switch (v->type()) {
        case Json::Type::Int: return static_cast<double>(v->as_int());
        case Json::Type::Double: return v->as_double();
        case Json::Type::Bool: return v->as_bool() ? 1.0 : 0.0;
        case Json::Type::String: return core::parse_double(v->as_string());
        default: return std::nullopt;
    }
}

std::optional<long long> _optional_int(const Json* v) {
    if (!v) return std::nullopt;
    switch (v->type()) {
        case Json::Type::Int: return v->as_int();
        case Json::Type::Bool: return v->as_bool() ? 1 : 0;
        case Json::Type::Double: {
            const double d = v->as_double();
            // Not-a-number and infinities have no whole value; neither do reals beyond 64 bits.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
            return static_cast<long long>(std::trunc(d));
        }
        case Json::Type::String: return core::parse_int(v->as_string());
        default: return std::nullopt;
    }
}

std::string normal_path_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (!text.empty() && text.front() == '/') out += '/';
    bool first = true;
    for (size_t start = 0; start <= text.size();) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        const std::string_view part = text.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!first) out += '/';
            out.append(part);
            first = false;
        }
        start = slash + 1;
    }
    if (out.empty()) out = ".";
    return out;
}

namespace {

// The members of a stored object, found in one walk over it (its keys all differ: the reader
// merged repeated ones). `names` is in the order the writer writes them, so a file of ours costs
// one comparison per member; members in any other order are found all the same, unknown ones
// are passed over. A value that is no object has none.
template <std::size_t N>
std::array<Json*, N> members_of(Json* object, const std::array<std::string_view, N>& names) {
    std::array<Json*, N> found{};
    if (!object || !object->is_object()) return found;
    std::size_t next = 0;
    for (auto& [key, value] : object->as_object()) {
        std::size_t index = next;
        if (index >= N || names[index] != key)
            index = static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
        if (index == N) continue;
        found[index] = &value;
        next = index + 1;
    }
    return found;
}

// The members of a track entry and of its quality object, by their place in the saved form.
struct Entry {
    enum : std::size_t { path, original_path, status, bpm, bpm_type, bpm_min, bpm_max, bpm_transition_at,
                         grid_confidence, time_signature, bpm_note, musical_key, camelot, energy, duration, confidence,
                         key_ambiguous, analysis_revision, error, added_at, features, quality, count };
};
constexpr std::array<std::string_view, Entry::count> ENTRY_NAMES = {
    "path", "original_path", "status", "bpm", "bpm_type", "bpm_min", "bpm_max", "bpm_transition_at",
    "grid_confidence", "time_signature", "bpm_note", "musical_key", "camelot", "energy", "duration", "confidence",
    "key_ambiguous", "analysis_revision", "error", "added_at", "features", "quality"};

struct Quality {
    enum : std::size_t { codec, bitrate, sample_rate, bit_depth, channels, duration, lossless, state, error,
                         spectral_cutoff_hz, nyquist_hz, high_band_energy_db, cutoff_confidence, analyzed_frames,
                         valid_frames, quality_analysis_version, source_size, source_mtime_ns, reason, count };
};
constexpr std::array<std::string_view, Quality::count> QUALITY_NAMES = {
    "codec", "bitrate", "sample_rate", "bit_depth", "channels", "duration", "lossless", "state", "error",
    "spectral_cutoff_hz", "nyquist_hz", "high_band_energy_db", "cutoff_confidence", "analyzed_frames",
    "valid_frames", "quality_analysis_version", "source_size", "source_mtime_ns", "reason"};

// Text with a default: an empty value gives the default, text itself, any other value its text
// form. A stored text is moved out of the parse tree, which is read once and then dropped.
std::string take_text(Json* v, std::string_view fallback) {
    if (core::is_empty_value(v)) return std::string(fallback);
    if (v->is_string()) return std::move(v->as_string());
    return text_form(*v);
}

core::AudioQuality restore_quality(Json* raw) {
    const auto q = members_of(raw, QUALITY_NAMES);
    const auto cutoff = stored_hertz(q[Quality::spectral_cutoff_hz]);
    const std::string state_text = take_text(q[Quality::state], "unknown");
    std::string state = "unknown";
    if (state_text == "valid" && cutoff) state = "valid";
    else if (state_text == "error") state = "error";
    else if (state_text == "pending") state = "pending";
    core::AudioQualityInit in;
    in.codec = take_text(q[Quality::codec], "");
    in.bitrate = _optional_int(q[Quality::bitrate]);
    in.sample_rate = _optional_int(q[Quality::sample_rate]);
    in.bit_depth = _optional_int(q[Quality::bit_depth]);
    in.channels = _optional_int(q[Quality::channels]);
    in.duration = stored_seconds(q[Quality::duration]);
    in.lossless = flag(q[Quality::lossless]);
    in.state = std::move(state);
    in.error = take_text(q[Quality::error], "");
    in.spectral_cutoff_hz = Json(cutoff);
    in.nyquist_hz = Json(stored_hertz(q[Quality::nyquist_hz]));
    in.high_band_energy_db = Json(_optional_float(q[Quality::high_band_energy_db]));
    in.cutoff_confidence = Json(stored_confidence(q[Quality::cutoff_confidence]));
    in.analyzed_frames = _optional_int(q[Quality::analyzed_frames]).value_or(0);
    in.valid_frames = _optional_int(q[Quality::valid_frames]).value_or(0);
    in.quality_analysis_version = _optional_int(q[Quality::quality_analysis_version]).value_or(0);
    in.source_size = _optional_int(q[Quality::source_size]);
    in.source_mtime_ns = _optional_int(q[Quality::source_mtime_ns]);
    in.reason = take_text(q[Quality::reason], "");
    return core::AudioQuality(in);
}

// One look at the path; true when nothing is there. A look that fails otherwise (access denied,
// ...) cannot tell, and does not call the file missing.
bool missing_at(const fs::path& p, FileSeen& seen) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    seen.signature = platform::signature_of(st);
    seen.regular = S_ISREG(st.st_mode);
    return false;
}

// The whole file: one read of the size it has, then whatever it grew by meanwhile. None when it
// cannot be opened or a read fails.
std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::streamoff size = in.tellg();
    if (size < 0) {
        in.clear();
        size = 0;
    }
    in.seekg(0);
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    if (in.good()) bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

HistoryLoad damaged(const fs::path& path) {
    HistoryLoad out;
    fs::path aside = path.string() + ".corrupt-" + utc_stamp();
    for (int n = 2; n < 100 && !out.set_aside; ++n) {
        try {
            if (platform::rename_no_replace(path, aside)) out.set_aside = aside;
            else aside = path.string() + ".corrupt-" + utc_stamp() + "-" + core::format_int(n);
        } catch (const core::Error&) {
            break;
        }
    }
    if (out.set_aside) {
        out.notice = "Không đọc được lịch sử phân tích. File cũ được giữ lại tại: " + out.set_aside->string();
    } else {
        out.notice = "Không đọc được lịch sử phân tích: " + path.string();
    }
    return out;
}

}  // namespace

HistoryLoad load_history_file(const fs::path& path) {
    HistoryLoad out;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return out;

    Json doc;
    {
        const std::optional<std::string> bytes = read_whole_file(path);
        if (!bytes || !core::is_valid_utf8(*bytes)) return damaged(path);
        // A file with nothing in it holds no list to lose: an empty history, said nowhere.
        if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return out;
        try {
            doc = core::parse_json(*bytes);  // a byte-order mark is no JSON
        } catch (const core::Error&) {
            return damaged(path);
        }
    }
    if (!doc.is_object()) return damaged(path);
    Json* tracks = doc.find("tracks");
    if (!tracks || !tracks->is_array()) return damaged(path);

    long long stored_version = 0;
    if (const Json* v = doc.find("version")) stored_version = _optional_int(v).value_or(0);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    auto& entries = tracks->as_array();
    // Room for every entry at once, so the records never move: `seen` looks at their path texts.
    out.tracks.reserve(entries.size());
    out.files.reserve(entries.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (size_t position = 0; position < entries.size(); ++position) {
        Json& e = entries[position];
        if (!e.is_object()) continue;
        const auto f = members_of(&e, ENTRY_NAMES);
        if (core::is_empty_value(f[Entry::path])) continue;
        core::TrackResult& r = out.tracks.emplace_back(fs::path(normal_path_text(take_text(f[Entry::path], ""))));
        if (!seen.insert(r.path.native()).second) {
            out.tracks.pop_back();
            continue;
        }
        FileSeen& file = out.files.emplace_back();
        const fs::path& track_path = r.path;

        if (Json* stored = f[Entry::features]; stored && stored->is_object()) {
            std::vector<std::pair<std::string, double>> features;
            features.reserve(stored->size());
            for (auto& [key, value] : stored->as_object())
                if (const auto d = _optional_float(&value)) features.emplace_back(std::move(key), *d);
            r.features = core::OrderedMap<double>::from_distinct(std::move(features));
        }

        // A status this version does not name (an older program's) is kept as it was read.
        r.status = core::is_empty_value(f[Entry::status]) ? core::Status(core::TrackStatus::Pending)
                                                           : core::Status::from_text(take_text(f[Entry::status], ""));
        r.bpm = stored_bpm(f[Entry::bpm]);
        r.musical_key = take_text(f[Entry::musical_key], "");
        r.camelot = take_text(f[Entry::camelot], "");
        if (const auto energy = _optional_int(f[Entry::energy]); energy && *energy >= 1 && *energy <= 10)
            r.energy = static_cast<int>(*energy);
        r.confidence = stored_confidence(f[Entry::confidence]);
        r.analysis_revision = take_text(f[Entry::analysis_revision], "2.4.x");

        if (stored_version < 2 && !r.camelot.empty()) {
            r.status = core::TrackStatus::KeyOutdated;
            r.musical_key.clear();
            r.camelot.clear();
            r.confidence.reset();
        } else if (!r.camelot.empty() && r.analysis_revision != core::ANALYSIS_REVISION) {
            r.status = core::TrackStatus::EngineOutdated;
        }

        if (missing_at(track_path, file)) r.status = core::TrackStatus::Missing;
        else if (r.status == core::TrackStatus::Analyzing) r.status = core::TrackStatus::Pending;

        r.bpm_type = take_text(f[Entry::bpm_type], "");
        r.bpm_min = stored_bpm(f[Entry::bpm_min]);
        r.bpm_max = stored_bpm(f[Entry::bpm_max]);
        r.bpm_transition_at = stored_seconds(f[Entry::bpm_transition_at]);
        r.grid_confidence = stored_confidence(f[Entry::grid_confidence]);
        r.time_signature = take_text(f[Entry::time_signature], "");
        r.bpm_note = take_text(f[Entry::bpm_note], "");
        r.duration = stored_seconds(f[Entry::duration]);
        r.key_ambiguous = flag(f[Entry::key_ambiguous]);
        r.error = take_text(f[Entry::error], "");
        Json* original = f[Entry::original_path];
        r.original_path = core::is_empty_value(original) ? track_path : fs::path(normal_path_text(take_text(original, "")));
        r.added_at = stored_added_at(f[Entry::added_at], now).value_or(static_cast<double>(position));
        r.quality = restore_quality(f[Entry::quality]);
        e = Json();  // dropped while its memory is still at hand, for the next records to reuse
    }
    return out;
}

std::vector<core::TrackResult> load_history(const fs::path& path) { return load_history_file(path).tracks; }

}  // namespace korvane::store
