// korvane_package_zip OUTPUT.zip TREE: packs the tree of an update package into the zip that the
// update unpacks. Entries are relative to TREE, folders before what they hold, in name order;
// each carries its Unix mode (0755 for folders and executable files, 0644 for other files), so the
// programs stay executable once unpacked. Written with libzip, the library that reads packages, so
// that every size stands in the local headers too. Links and other special files are refused: the
// update would unpack a link as a file holding its text.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "korvane_package_zip: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: korvane_package_zip OUTPUT.zip TREE");
    const fs::path output = argv[1];
    const fs::path tree = argv[2];
    std::error_code ec;
    if (!fs::is_directory(tree, ec)) return fail("no folder " + tree.string());

    struct Entry {
        std::string name;  // relative, "/"-separated; a folder's ends in "/"
        fs::path file;
        bool folder;
        bool executable;
    };
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        const std::string name = it->path().lexically_relative(tree).generic_string();
        if (fs::is_directory(status)) {
            entries.push_back({name + "/", it->path(), true, true});
        } else if (fs::is_regular_file(status)) {
            const bool exec = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            entries.push_back({name, it->path(), false, exec});
        } else {
            return fail(it->path().string() + " is neither a file nor a folder");
        }
    }
    if (ec) return fail("cannot read " + tree.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    fs::remove(output, ec);
    int error = 0;
    zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) return fail("cannot create " + output.string());
    for (const Entry& entry : entries) {
        zip_int64_t index;
        if (entry.folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_file(archive, entry.file.c_str(), 0, -1);
            index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (source && index < 0) zip_source_free(source);
        }
        const unsigned mode = entry.folder ? (S_IFDIR | 0755) : (S_IFREG | (entry.executable ? 0755 : 0644));
        if (index < 0 ||
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(mode) << 16) != 0) {
            const std::string reason = zip_strerror(archive);
            zip_discard(archive);
            fs::remove(output, ec);
            return fail("cannot add " + entry.name + ": " + reason);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        fs::remove(output, ec);
        return fail("cannot write " + output.string() + ": " + reason);
    }
    return 0;
}
