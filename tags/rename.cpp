// Renaming one track: by pattern, to a typed name, and back to its first name.
#include "tags/rename.hpp"

#include <unistd.h>

#include <cmath>

#include <QRegularExpression>
#include <QString>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "tags/errors.hpp"
#include "tags/naming.hpp"
#include "tags/taglib_io.hpp"
#include "tags/text.hpp"

namespace korvane::tags {

// Entries are upper case, with the digits 1 to 9 after COM and LPT. Lookups must upper-case the
// name first, as is_reserved does.
const std::set<std::string, std::less<>> WINDOWS_RESERVED_NAMES = [] {
    std::set<std::string, std::less<>> names = {"CON", "PRN", "AUX", "NUL"};
    for (char d = '1'; d <= '9'; ++d) {
        names.insert(std::string("COM") + d);
        names.insert(std::string("LPT") + d);
    }
    return names;
}();

namespace naming {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

std::string casefold(std::string_view s) { return utf8(qs(s).toCaseFolded()); }
std::string upper(std::string_view s) { return utf8(qs(s).toUpper()); }

// A run of forbidden characters gives one underscore: "a<>b" becomes "a_b". Going byte by byte is
// enough for UTF-8, because the forbidden characters are ASCII and bytes of longer sequences are
// 0x80 or above.
std::string replace_forbidden_runs(std::string_view value) {
    std::string out;
    bool in_run = false;
    for (char c : value) {
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            if (!in_run) out += '_';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    return out;
}

// Only the ends are trimmed, in any mix of spaces and dots; a text made of nothing else gives an
// empty string, which callers must expect.
std::string strip_spaces_and_dots(std::string_view value) {
    const size_t begin = value.find_first_not_of(" .");
    if (begin == std::string_view::npos) return "";
    const size_t end = value.find_last_not_of(" .");
    return std::string(value.substr(begin, end - begin + 1));
}

bool is_reserved(std::string_view stem) { return WINDOWS_RESERVED_NAMES.count(upper(stem)) > 0; }

// The last check on a finished name before it is joined to a folder: it must be a single path
// component, so that the file stays in that folder. A colon is refused only after a leading
// letter, as in "C:".
void require_plain_file_name(const std::string& name) {
    bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                 name.find('\\') == std::string::npos;
    // A drive prefix such as "C:".
    if (plain && name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) plain = false;
    if (plain) {
        for (QChar c : qs(name)) {
            // Refuses control characters: below 0x20, DEL, and the range 0x80 to 0x9F. It tests
            // decoded characters, since those last values also occur as ordinary bytes inside
            // UTF-8 sequences.
            const auto u = c.unicode();
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) plain = false;
        }
    }
    if (!plain) throw core::ValueError("Tên file không hợp lệ: " + name);
}

// Compares the text of the paths without asking the file system, so two links to one file, or
// names differing in case, count as different.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// What the file system allows at `p`'s folder: the longest name, or with `whole_path` the longest
// path, in bytes; the usual Linux limits when it does not say.
long name_limit(const std::filesystem::path& p, bool whole_path) {
    // A bare file name has an empty parent, which pathconf cannot look up, so the current folder
    // stands in.
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    const long limit = ::pathconf(folder.c_str(), whole_path ? _PC_PATH_MAX : _PC_NAME_MAX);
    // pathconf gives -1 both on failure and when there is no fixed limit.
    return limit > 0 ? limit : (whole_path ? 4096 : 255);
}

// Finds which limit was broken: if the name alone fits, the whole path must be the cause. With a
// limit of 255, a 300-byte name is reported as the name. Sizes are in bytes, so accented letters
// count more than once.
[[noreturn]] void throw_name_too_long(const std::filesystem::path& p) {
    const auto name_bytes = static_cast<long>(p.filename().native().size());
    const long name_max = name_limit(p, false);
    const bool whole_path = name_bytes <= name_max;
    const long bytes = whole_path ? static_cast<long>(p.native().size()) : name_bytes;
    throw NameTooLongError(std::string(whole_path ? "Đường dẫn mới" : "Tên file mới") + " dài " + core::format_int(bytes) +
                           " byte, quá giới hạn " + core::format_int(whole_path ? name_limit(p, true) : name_max) +
                           " byte của hệ thống file (ENAMETOOLONG)");
}

// Does not follow symbolic links, so a dangling link still counts as a taken name. A missing file
// or folder means "free"; other errors throw, so that an unreadable place is not mistaken for a
// free one.
bool exists_at(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(p, ec);
    if (ec == std::errc::filename_too_long) throw_name_too_long(p);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw FileError("Không kiểm tra được đường dẫn: " + p.string());
    return std::filesystem::exists(st);
}

// Puts the number before the suffix: "Song.mp3" with 2 becomes "Song (2).mp3".
std::filesystem::path numbered(const std::filesystem::path& destination, long long n) {
    return destination.parent_path() / (name_stem(destination) + " (" + core::format_int(n) + ")" + name_suffix(destination));
}

// Callers look for a taken name beforehand, but a file can appear between that look and the move,
// so a refused move is reported as a taken name too.
void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& taken_message) {
    if (!platform::rename_no_replace(from, to)) throw FileExistsError(taken_message);
}

}  // namespace naming

using namespace naming;

namespace {

bool selects_key_names(std::string_view key_format) {
    const std::string f = casefold(key_format);
    return f == "musical_key" || f == "musical" || f == "note";
}

// An unknown pattern name falls back to the first pattern, so the result is never null. It points
// into PATTERNS.
const std::string_view* find_template(std::string_view pattern_name) {
    for (const auto& [name, templ] : PATTERNS)
        if (name == pattern_name) return &templ;
    return &PATTERNS.front().second;
}

}  // namespace

// Only computes the new path; nothing on disk is looked at or moved. The result may already be
// taken, which _available_destination settles.
std::filesystem::path build_renamed_path(const core::TrackResult& result, std::string_view pattern_name,
                                         const RenameOptions& options) {
    if (!result.analyzed()) throw core::ValueError("Bai nhac chua duoc phan tich.");
    const std::string_view templ = *find_template(pattern_name);

    std::string key = result.camelot;
    // The stored key name comes first; when it is empty, one is derived from the Camelot code, and
    // a code that cannot be parsed is used as it stands.
    if (selects_key_names(options.key_format)) {
        key = result.musical_key;
        if (key.empty() && !result.camelot.empty()) {
            try {
                const auto [root, mode] = core::from_camelot(result.camelot);
                key = core::display_key(root, mode);
            } catch (const core::ValueError&) {
                key = result.camelot;
            }
        }
    }
    // Pads only when everything before the last character is a digit: "8A" becomes "08A", "12B"
    // stays, and "F#m" is left alone because it starts with a letter.
    if (options.zero_pad) {
        const QString k = qs(key);
        bool digits = k.size() >= 2;
        for (qsizetype i = 0; digits && i + 1 < k.size(); ++i) digits = k[i].isDigit();
        if (digits) {
            long long n = 0;
            for (qsizetype i = 0; i + 1 < k.size(); ++i) n = n * 10 + k[i].digitValue();
            std::string number = core::format_int(n);
            if (number.size() < 2) number = "0" + number;
            key = number + utf8(k.right(1));
        }
    }
    const std::string filename =
        strip_spaces_and_dots(replace_forbidden_runs(options.base_stem ? *options.base_stem : name_stem(result.path)));
    // A missing tempo is written as 0, while a missing energy leaves its place empty.
    const std::string bpm = core::format_int(core::round_to_int(result.bpm.value_or(0.0)));
    const std::string energy = result.energy ? core::format_int(*result.energy) : "";

    // Fills the template in one pass and never rescans inserted text, so a file whose own name
    // contains "{bpm}" keeps those characters.
    std::string filled;
    for (size_t i = 0; i < templ.size();) {
        bool replaced = false;
        for (const auto& [token, value] : {std::pair<std::string_view, const std::string*>{"{filename}", &filename},
                                           {"{key}", &key}, {"{bpm}", &bpm}, {"{energy}", &energy}}) {
            if (templ.substr(i, token.size()) == token) {
                filled += *value;
                i += token.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) filled += templ[i++];
    }
    const std::string name = filled + name_suffix(result.path);
    require_plain_file_name(name);
    return result.path.parent_path() / name;
}

// Tries the plain name, then numbers from 2 upwards. The source's own path is accepted without a
// look at the disk; otherwise the file would block itself.
std::filesystem::path _available_destination(const std::filesystem::path& destination,
                                             const std::optional<std::filesystem::path>& source) {
    if ((source && same_path(destination, *source)) || !exists_at(destination)) return destination;
    for (long long n = 2;; ++n) {
        const auto candidate = numbered(destination, n);
        // The file's own numbered name is free for it: a second rename keeps it where it is.
        if ((source && same_path(candidate, *source)) || !exists_at(candidate)) return candidate;
    }
}

std::filesystem::path rename_track(core::TrackResult& result, std::string_view pattern_name, const RenameOptions& options) {
    const std::filesystem::path source = result.path;
    const std::filesystem::path destination = _available_destination(build_renamed_path(result, pattern_name, options), source);
    // When the name is already right, neither the file nor the status changes. The record is
    // updated only after the move succeeds, so a throw leaves it pointing at the real file.
    if (!same_path(destination, source)) {
        move_no_replace(source, destination, "Đã có file trùng tên: " + destination.filename().string());
        result.path = destination;
        result.status = core::TrackStatus::Renamed;
    }
    return destination;
}

// A typed name is refused rather than cleaned up or numbered, unlike rename by pattern. The suffix
// is always kept from the current file.
std::filesystem::path rename_track_to(core::TrackResult& result, std::string_view new_stem) {
    const std::string clean = strip(new_stem);
    if (clean.empty()) throw core::ValueError("Tên bài nhạc không được để trống.");
    if (clean.back() == '.' || clean.back() == ' ' || clean.find_first_of("<>:\"/\\|?*") != std::string::npos)
        throw core::ValueError("Tên file không được chứa < > : \" / \\ | ? * hoặc kết thúc bằng dấu chấm.");
    if (is_reserved(clean)) throw core::ValueError("Tên này được Windows dành riêng, vui lòng chọn tên khác.");
    const std::filesystem::path source = result.path;
    const std::string name = clean + name_suffix(source);
    require_plain_file_name(name);
    const std::filesystem::path destination = source.parent_path() / name;
    // Must come before the check for a taken name, which would otherwise find the file itself.
    if (same_path(destination, source)) return source;
    const std::string taken = "Đã có file trùng tên: " + destination.filename().string();
    if (exists_at(destination)) throw FileExistsError(taken);
    move_no_replace(source, destination, taken);
    result.path = destination;
    result.status = core::TrackStatus::NameEdited;
    return destination;
}

// Does nothing when no first path is recorded or the file is already there. The first path stays
// in the record afterwards, and a taken name is an error, not a reason to number.
std::filesystem::path undo_rename(core::TrackResult& result) {
    if (!result.original_path || same_path(*result.original_path, result.path)) return result.path;
    const std::filesystem::path first = *result.original_path;
    require_plain_file_name(first.filename().string());
    const std::string taken = "Khong the khoi phuc vi file da ton tai: " + first.filename().string();
    if (exists_at(first)) throw FileExistsError(taken);
    move_no_replace(result.path, first, taken);
    result.path = first;
    result.status = core::TrackStatus::NameRestored;
    return first;
}

// The ends are stripped again after whitespace is collapsed: a leading tab passes the first strip,
// turns into a space, and goes in the second. The fallback is only stripped, so it must hold no
// forbidden characters.
std::string _sanitize_filename_stem(std::string_view value, std::string_view fallback) {
    std::string s = strip_spaces_and_dots(replace_forbidden_runs(value));
    // Compiled once per thread. The Unicode option makes \s match spaces outside ASCII too, such
    // as the no-break space.
    thread_local const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    s = strip_spaces_and_dots(utf8(qs(s).replace(whitespace, QStringLiteral(" "))));
    if (s.empty()) s = strip_spaces_and_dots(fallback);
    if (s.empty()) s = "Track";
    // Checked last so that a reserved fallback is caught as well; "con" becomes "_con".
    if (is_reserved(s)) s = "_" + s;
    return s;
}

}  // namespace korvane::tags
