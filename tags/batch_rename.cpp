// Batch renames: token values, legacy-prefix cleaning, the new path of one track and the plan.
#include <cmath>
#include <functional>
#include <unordered_set>

#include <QRegularExpression>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"
#include "tags/errors.hpp"
#include "tags/metadata.hpp"
#include "tags/naming.hpp"
#include "tags/rename.hpp"
#include "tags/taglib_io.hpp"
#include "tags/text.hpp"

// Folds the text and number fields into one value in a fixed order, so the same text in `prefix`
// and in `suffix` normally hashes differently. A field that equality compares may be left out here
// at the cost of more collisions, but a field that equality ignores must not be added, or equal
// specs would land in different buckets.
size_t std::hash<korvane::tags::BatchRenameSpec>::operator()(const korvane::tags::BatchRenameSpec& s) const noexcept {
    size_t h = 0;
    // The shifts of `h` make the result depend on the order of the calls, and the added constant
    // keeps a zero hash from leaving `h` at zero.
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const std::string* t : {&s.mode, &s.prefix, &s.suffix, &s.find, &s.replace, &s.template_, &s.key_format})
        mix(std::hash<std::string>{}(*t));
    mix(std::hash<long long>{}(s.start_number));
    mix(std::hash<long long>{}(s.number_width));
    return h;
}

namespace korvane::tags {

using namespace naming;

namespace {

// Compared without regard to case. Any other value, the empty one included, leaves the Camelot
// code in the "key" token.
bool selects_key_names(std::string_view key_format) {
    const std::string f = casefold(key_format);
    return f == "musical_key" || f == "musical" || f == "note";
}

// Matches the whole text, not a part of it, and ignores case. With Unicode properties on, `\s`
// covers Unicode blanks and `\d` would accept digits of other scripts, so the patterns passed in
// spell out [0-9].
bool full_match(const char* pattern, std::string_view text) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re.match(qs(text)).hasMatch();
}

// Splits only at a hyphen with a blank on both sides, so "Jay-Z" stays whole. The result has at
// least one part, and parts may be empty: "A -  - B" gives "A", "" and "B".
std::vector<std::string> split_parts(std::string_view stem) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = stem.find(" - ", start);
        parts.push_back(strip(stem.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) break;
        start = at + 3;
    }
    return parts;
}

// Gives two spellings of one path the same text, so paths can be compared as strings.
// weakly_canonical resolves the part that exists and keeps the rest, which lets it work for a
// destination that is not there yet.
std::string path_key(const std::filesystem::path& p) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(p, ec);
    if (ec) throw FileError("Không xác định được đường dẫn: " + p.string());
    const auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) throw FileError("Không xác định được đường dẫn: " + p.string());
    return canonical.string();
}

// `find` must not be empty: an empty one matches at `start` without moving it, and the loop would
// not end. Inserted text is not searched again, so replacing "a" by "aa" in "aba" gives "aabaa".
std::string replace_all(const std::string& text, const std::string& find, const std::string& replacement) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(find, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out += replacement;
        start = at + find.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Tags and file names may hold control characters (C0, DEL and C1) that no new file name may: the
// white-space ones become a blank, the others go, so that every tag yields a name.
std::string without_controls(std::string_view text) {
    const QString in = qs(text);
    QString out;
    out.reserve(in.size());
    for (const QChar c : in) {
        // The test needs UTF-16 units, not UTF-8 bytes: bytes 0x80 to 0x9F also occur inside
        // ordinary letters, which a byte test would tear apart.
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            if (c.isSpace()) out += QLatin1Char(' ');
            continue;
        }
        out += c;
    }
    return utf8(out);
}

}  // namespace

// Collects the case-folded spellings under which this track's key may stand in a file name: the
// Camelot code, the stored key name and the name derived from the code. The set is empty when the
// track has neither.
std::set<std::string> _known_batch_key_values(const core::TrackResult& result) {
    std::set<std::string> keys;
    if (!result.camelot.empty()) keys.insert(casefold(strip(result.camelot)));
    if (!result.musical_key.empty()) keys.insert(casefold(strip(result.musical_key)));
    if (!result.camelot.empty()) {
        try {
            // A code that cannot be converted adds no derived name; its raw text is already in the
            // set.
            const auto [root, mode] = core::from_camelot(result.camelot);
            keys.insert(casefold(core::display_key(root, mode)));
        } catch (const core::ValueError&) {
        }
    }
    return keys;
}

// Both tempos are rounded before they are compared, so "127.6 BPM" fits a stored 128.2: each
// becomes 128. Without a finite stored tempo nothing matches.
bool _looks_like_batch_bpm(std::string_view value, const core::TrackResult& result) {
    if (!result.bpm || !std::isfinite(*result.bpm)) return false;
    const std::string part = strip(value);
    if (!full_match("[0-9]+(?:\\.[0-9]+)?(?:\\s*BPM)?", part)) return false;
    // The pattern above guarantees a plain number at the front. With no unit behind it `end` is
    // npos, and substr takes the whole part.
    const size_t end = part.find_first_not_of("0123456789.");
    const auto number = core::parse_double(part.substr(0, end));
    return number && std::nearbyint(*number) == std::nearbyint(*result.bpm);
}

// Accepts 1 to 10 with an optional "E", without comparing it to the track's stored energy. A bare
// "7" therefore passes, and the caller must judge it by its neighbours.
bool _looks_like_batch_energy(std::string_view value) { return full_match("(?:[1-9]|10)(?:\\s*E)?", strip(value)); }

// Removes leading key, tempo and energy parts when they fit this track. With key 8A and tempo 128,
// "8A - 128 - 7 - Artist - Title" becomes "Artist - Title". Key and tempo must stand side by side,
// in either order; a stem of fewer than three parts, or a track without a known key, comes back
// untouched.
std::string _strip_known_drellix_prefix(std::string_view stem, const core::TrackResult& result) {
    const std::vector<std::string> parts = split_parts(stem);
    const std::set<std::string> keys = _known_batch_key_values(result);
    if (parts.size() < 3 || keys.empty()) return std::string(stem);
    const auto is_key = [&](size_t i) { return keys.count(casefold(parts[i])) > 0; };
    const auto is_bpm = [&](size_t i) { return _looks_like_batch_bpm(parts[i], result); };
    const auto is_energy = [&](size_t i) { return _looks_like_batch_energy(parts[i]); };

    size_t pos = 0;
    int groups = 0;
    // Each round takes one group, so prefixes stacked by repeated renames go together: "8A - 128 -
    // 8A - 128 - Title" ends as "Title".
    while (pos < parts.size()) {
        const bool has_next = pos + 1 < parts.size();
        if (has_next && ((is_key(pos) && is_bpm(pos + 1)) || (is_bpm(pos) && is_key(pos + 1)))) {
            pos += 2;
            if (pos < parts.size() && is_energy(pos)) ++pos;
        } else if (is_energy(pos) && pos + 2 < parts.size()) {
            // A leading energy counts only with a key and tempo pair right behind it; otherwise a
            // title such as "7 - Rings - Live" would lose its number.
            if ((is_key(pos + 1) && is_bpm(pos + 2)) || (is_bpm(pos + 1) && is_key(pos + 2))) pos += 3;
            else break;
        } else {
            break;
        }
        ++groups;
        if (pos < parts.size() && !is_key(pos) && !is_bpm(pos) && !is_energy(pos)) break;
    }
    // If the groups used up every part, as in "8A - 128 - 7", nothing would be left for a name, so
    // the full stem is returned below.
    if (groups > 0 && pos < parts.size()) {
        std::string rest;
        for (size_t i = pos; i < parts.size(); ++i) rest += (i > pos ? " - " : "") + parts[i];
        rest = strip(rest);
        if (!rest.empty()) return rest;
    }
    return std::string(stem);
}

// Starts from the name the track had before an earlier rename when that differs by more than case.
// A file once "Song" and now "8A - Song" yields "Song", so repeated renames do not pile up
// prefixes.
std::string _clean_batch_filename(const core::TrackResult& result) {
    const std::string current = name_stem(result.path);
    if (result.original_path) {
        const std::string first = strip(name_stem(*result.original_path));
        if (!first.empty() && casefold(first) != casefold(current)) return _strip_known_drellix_prefix(first, result);
    }
    return _strip_known_drellix_prefix(current, result);
}

// Sets a value for each token even when it is empty, so later lookups of "filename" and "title"
// cannot miss. The file's tags are read only when the caller passes none.
core::OrderedMap<std::string> _batch_template_values(const core::TrackResult& result,
                                                     const std::optional<EditableMetadata>& metadata, long long number) {
    EditableMetadata tags;
    if (metadata) {
        tags = *metadata;
    } else {
        try {
            // A file whose tags cannot be read still gets a name: the tag tokens turn empty and
            // the title falls back to the file name.
            tags = read_editable_metadata(result.path);
        } catch (const std::exception&) {
            tags = EditableMetadata{};
        }
    }
    core::OrderedMap<std::string> values;
    const std::string filename = without_controls(_clean_batch_filename(result));
    values.set("filename", filename);
    const std::string title = strip(without_controls(tags.title));
    values.set("title", title.empty() ? filename : title);
    values.set("artist", strip(without_controls(tags.artist)));
    values.set("album", strip(without_controls(tags.album)));
    values.set("genre", strip(without_controls(tags.genre)));
    values.set("year", strip(without_controls(tags.year)));
    // A tempo that is no finite number (damaged history) has no text, like a missing one.
    values.set("bpm", result.bpm && std::isfinite(*result.bpm) ? core::format_bpm(result.bpm, "") : "");
    values.set("key", without_controls(result.camelot));
    values.set("energy", result.energy ? core::format_int(*result.energy) : "");
    values.set("number", core::format_int(number));
    return values;
}

// Replaces {name} tokens, ignoring case. A well-formed token with no value disappears, while
// braces around anything but ASCII letters and underscores stay as text: with a tempo of 128,
// "{BPM} {foo}{1}" gives "128 {1}".
std::string _expand_batch_tokens(std::optional<std::string_view> value, const core::OrderedMap<std::string>& values) {
    const std::string_view text = value.value_or("");
    const auto is_name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '{') {
            size_t j = i + 1;
            while (j < text.size() && is_name_char(text[j])) ++j;
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                std::string name(text.substr(i + 1, j - i - 1));
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (const std::string* v = values.find(name)) out += *v;  // inserted as it is, never expanded again
                i = j + 1;
                continue;
            }
        }
        // After a brace that opens no token only that one character is copied, so in "{{title}"
        // the second brace still starts a token.
        out += text[i++];
    }
    return out;
}

// Works out the new path without renaming anything; folder and extension stay those of the current
// file.
std::filesystem::path build_batch_rename_path(const core::TrackResult& result, const BatchRenameSpec& spec,
                                              long long number, const std::optional<EditableMetadata>& metadata) {
    core::OrderedMap<std::string> values = _batch_template_values(result, metadata, number);
    // The stored key name comes first, then one derived from the Camelot code. If neither yields a
    // name, the Camelot text set earlier stays.
    if (selects_key_names(spec.key_format)) {
        std::string name = result.musical_key;
        if (name.empty() && !result.camelot.empty()) {
            try {
                const auto [root, mode] = core::from_camelot(result.camelot);
                name = core::display_key(root, mode);
            } catch (const core::ValueError&) {
                name.clear();
            }
        }
        if (!name.empty()) values.set("key", without_controls(name));
    }
    // A reference into `values`, so it is taken after the last change to them.
    const std::string& filename = values.at("filename");
    std::string raw;
    if (spec.mode == "prefix") {
        const std::string expanded = _expand_batch_tokens(spec.prefix, values);
        // The unexpanded prefix is searched: one that places {filename} itself must not get the
        // name added again. For "Song" in 8A, "{key} - " gives "8A - Song" and "{filename} {key}"
        // gives "Song 8A".
        raw = casefold(spec.prefix).find("{filename}") != std::string::npos ? expanded : expanded + filename;
    } else if (spec.mode == "suffix") {
        const std::string expanded = _expand_batch_tokens(spec.suffix, values);
        raw = casefold(spec.suffix).find("{filename}") != std::string::npos ? expanded : filename + expanded;
    } else if (spec.mode == "replace") {
        // The check for an empty search text keeps replace_all from looping without end. Tokens
        // are not expanded in this mode.
        raw = spec.find.empty() ? filename : replace_all(filename, spec.find, spec.replace);
    } else if (spec.mode == "number") {
        // Width 0 stands for 3, and other widths are held between 1 and 6. Number 7 becomes "007",
        // while 1234 keeps its four digits, since padding never cuts.
        long long width = spec.number_width == 0 ? 3 : spec.number_width;
        width = std::clamp(width, 1LL, 6LL);
        std::string digits = core::format_int(number);
        if (static_cast<long long>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
        raw = digits + " - " + values.at("title");
    } else {
        std::string templ = strip(spec.template_);
        if (templ.empty()) templ = "{title}";
        // Drops a separator that an empty token left before another separator or at the end: "A -
        // - T" becomes "A - T". It must run after the expansion, when empty values are known. The
        // pattern is built once per thread.
        thread_local const QRegularExpression dangling(QString::fromUtf8("\\s*[-\u2013\u2014|]\\s*(?=[-\u2013\u2014|]|$)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
        raw = utf8(qs(_expand_batch_tokens(templ, values)).replace(dangling, QStringLiteral(" ")));
    }

    const std::string extension = name_suffix(result.path);
    if (!extension.empty()) {
        const QString folded_raw = qs(raw).toCaseFolded();
        const QString folded_ext = qs(extension).toCaseFolded();
        // Keeps a name that already ends in the extension, in any case, from getting it twice. The
        // length is counted in UTF-16 units because the cut is made on a QString.
        if (folded_raw.endsWith(folded_ext)) raw = utf8(qs(raw).chopped(qs(extension).size()));
    }
    const std::string stem = _sanitize_filename_stem(raw, name_stem(result.path));
    const std::string name = stem + extension;
    require_plain_file_name(name);
    return result.path.parent_path() / name;
}

// Gives each track a destination that is neither another track's current file nor one planned
// earlier. All current paths are reserved first, so even a name that its owner is about to leave
// is not handed out. Nothing is moved here, and the pointers must not be null.
BatchRenamePlan plan_batch_rename(const std::vector<core::TrackResult*>& results, const BatchRenameSpec& spec) {
    std::unordered_set<std::string> occupied;
    for (const core::TrackResult* r : results) occupied.insert(path_key(r->path));
    const long long first = spec.start_number < 1 ? 1 : spec.start_number;

    BatchRenamePlan plan;
    for (size_t i = 0; i < results.size(); ++i) {
        core::TrackResult* r = results[i];
        // The number follows the position in the list, so a track whose name does not change still
        // uses one up.
        std::filesystem::path destination = build_batch_rename_path(*r, spec, first + static_cast<long long>(i));
        const std::string source_key = path_key(r->path);
        if (path_key(destination) != source_key) {
            std::filesystem::path candidate = destination;
            long long counter = 2;
            for (;;) {
                const std::string key = path_key(candidate);
                // The track's own current file is free for it.
                if (key == source_key || (!occupied.count(key) && !exists_at(candidate))) break;
                // Each try starts from `destination`, not the last candidate, so counters do not
                // stack. The first clash gets 2.
                candidate = numbered(destination, counter++);
            }
            destination = candidate;
        }
        // Planned names are not on disk yet, so exists_at cannot see them; this entry is what
        // keeps a later track off this one.
        occupied.insert(path_key(destination));
        plan.emplace_back(r, destination);
    }
    return plan;
}

}  // namespace korvane::tags
