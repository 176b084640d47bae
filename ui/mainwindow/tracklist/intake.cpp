#include "ui/mainwindow/tracklist/intake.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/error.hpp"
#include "core/shares.hpp"
#include "tags/atomic_edit.hpp"
#include "ui/mainwindow/shell/constants.hpp"

namespace korvane::mainwindow {

namespace fs = std::filesystem;

QString path_key(const fs::path& path) { return QString::fromStdString(path.native()); }

fs::path path_from_text(const QString& text) { return fs::path(text.toStdString()); }

bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<bool> names_regular_files(const std::vector<const fs::path*>& paths) {
    std::vector<unsigned char> regular(paths.size(), 0);
    constexpr std::size_t HELPERS = 3;
    constexpr std::size_t ALONE_BELOW = 512;
    core::run_in_shares(paths.size(), ALONE_BELOW, HELPERS, [&paths, &regular](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) regular[i] = names_regular_file(*paths[i]);
    });
    return {regular.begin(), regular.end()};
}

bool is_temporary_copy_name(const QString& file_name) {
    return file_name.startsWith(QLatin1Char('.')) && file_name.contains(QLatin1String(".quarne-"));
}

namespace {

bool accepted_name(const fs::path& path) {
    const QString name = QString::fromStdString(path.filename().native());
    return is_audio_file_name(name) && !is_temporary_copy_name(name);
}

[[noreturn]] void fail(const fs::path& path, const std::error_code& error) {
    throw core::Error("Không đọc được thư mục: " + path.string() + " (" + error.message() + ")");
}

// True when the error only says the entry is gone or may not be looked at.
bool passable(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::permission_denied ||
           error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels;
}

// A file the intake collected, and whether it was seen as a plain file (a regular file that is no
// link): the folder walk tells that from the listing itself.
struct Collected {
    fs::path path;
    bool plain_file = false;
};

// Folder by folder, each listed on its own: a folder that cannot be opened or read any more (it
// vanished, or was replaced by a file, under the walk) ends the walk of that branch only, and the
// walk goes on with the folders it still has.
void walk_folder(const fs::path& root, std::vector<Collected>& found) {
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) {
            if (passable(error)) continue;
            fail(folder, error);
        }
        for (const fs::directory_iterator end; it != end;) {
            const fs::directory_entry& entry = *it;
            std::error_code kind_error;
            // Links to folders are not followed; links to files count.
            if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error)) {
                folders.push_back(entry.path());
            } else if (accepted_name(entry.path()) && entry.is_regular_file(kind_error)) {
                std::error_code link_error;
                const bool link = entry.is_symlink(link_error);
                found.push_back({entry.path(), !link && !link_error});
            }
            it.increment(error);
            if (!error) continue;
            if (!passable(error)) fail(folder, error);
            break;
        }
    }
}

// The resolved path of a file (absolute, links followed), as fs::canonical gives it, with each
// folder resolved once: a file that is no link itself is its resolved folder joined with its name.
// A file the walk saw as a plain file is not looked at again; another is looked at once.
class FolderResolver {
public:
    std::optional<fs::path> resolve(const fs::path& path, bool plain_file) {
        std::error_code error;
        struct stat st {};
        if (path.has_parent_path() && (plain_file || (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)))) {
            fs::path folder = path.parent_path();
            auto it = folders_.find(folder.native());
            if (it == folders_.end()) {
                fs::path resolved = fs::canonical(folder, error);
                it = folders_.emplace(folder.native(), std::move(resolved)).first;
            }
            if (!it->second.empty()) return it->second / path.filename();
        }
        fs::path resolved = fs::canonical(path, error);
        if (error) return std::nullopt;
        return resolved;
    }

private:
    std::unordered_map<std::string, fs::path> folders_;  // empty: the folder could not be resolved
};

}  // namespace

std::vector<fs::path> expand_audio_paths(const std::vector<fs::path>& paths) {
    std::vector<Collected> collected;
    for (const fs::path& input : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (error) continue;  // names nothing, or cannot be looked at
        if (fs::is_directory(status)) {
            const size_t first = collected.size();
            walk_folder(input, collected);
            // A tag write killed before its end leaves a hidden copy beside its file: the folders
            // taken in lose theirs.
            std::set<fs::path> folders;
            for (size_t i = first; i < collected.size(); ++i) folders.insert(collected[i].path.parent_path());
            for (const fs::path& folder : folders) tags::remove_leftover_copies(folder);
        } else if (fs::is_regular_file(status) && accepted_name(input)) {
            collected.push_back({input, false});
        }
    }

    struct Entry {
        std::u32string order;
        fs::path path;
    };
    std::vector<Entry> entries;
    entries.reserve(collected.size());
    std::set<std::string> seen;
    FolderResolver resolver;
    for (const Collected& file : collected) {
        const std::optional<fs::path> found = resolver.resolve(file.path, file.plain_file);
        if (!found) continue;  // gone meanwhile
        fs::path resolved = *found;
        if (!seen.insert(resolved.native()).second) continue;
        const QList<uint> lowered = QString::fromStdString(resolved.filename().native()).toLower().toUcs4();
        entries.push_back({std::u32string(lowered.begin(), lowered.end()), std::move(resolved)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });

    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (Entry& entry : entries) out.push_back(std::move(entry.path));
    return out;
}

}  // namespace korvane::mainwindow
