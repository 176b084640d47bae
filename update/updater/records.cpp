// What the updater leaves for the user and support: the lines of its log, the status records and
// the place of the error file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "update/updater/file_steps.hpp"
#include "update/updater/records.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

// Zeros go in on the left up to `width`, so 7 at width 2 gives "07"; text already that long stays
// whole, never cut.
std::string padded(long long value, size_t width) {
    std::string text = core::format_int(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::string utc_text(std::chrono::system_clock::time_point t, bool with_micro) {
    using namespace std::chrono;
    // Floor, not a cast that rounds toward zero: for a time before 1970 the day must be the one
    // already begun, or the time of day below would come out negative.
    const auto micro = floor<microseconds>(t);
    const auto day = floor<days>(micro);
    const year_month_day ymd{day};
    const hh_mm_ss hms{micro - day};
    std::string text = padded(static_cast<int>(ymd.year()), 4) + "-" +
                       padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
                       padded(static_cast<unsigned>(ymd.day()), 2) + "T" + padded(hms.hours().count(), 2) + ":" +
                       padded(hms.minutes().count(), 2) + ":" + padded(hms.seconds().count(), 2);
    // A whole second gets no fraction even when microseconds are asked for; otherwise six digits,
    // so 1500 µs gives ".001500".
    if (with_micro && hms.subseconds().count() != 0) text += "." + padded(hms.subseconds().count(), 6);
    return text + "+00:00";
}

}  // namespace

std::string utc_text_seconds(std::chrono::system_clock::time_point t) { return utc_text(t, false); }
std::string utc_text_micro(std::chrono::system_clock::time_point t) { return utc_text(t, true); }

// Without a path this does nothing; any failure throws, so callers that must carry on go through
// note() instead.
void append_log(const OptionalPath& log_path, std::string_view message) {
    if (!log_path) return;
    std::error_code ec;
    // A bare file name has no parent to create; `ec` then stays clear and the check below passes.
    if (log_path->has_parent_path()) fs::create_directories(log_path->parent_path(), ec);
    if (ec) fs_fail("Không tạo được thư mục nhật ký", log_path->parent_path(), ec.value());
    const std::string line = utc_text_seconds(std::chrono::system_clock::now()) + " " + std::string(message) + "\n";
    // Not through a link, and never waiting for the reader of a FIFO.
    platform::Descriptor fd(
        ::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd.valid()) fs_fail("Không mở được file nhật ký", *log_path, errno);
    // Asked of the open descriptor, not the name, so the answer holds for the very file written to
    // below, whatever happens to the name meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileSystemError("File nhật ký không phải là file thường: " + log_path->string());
    if (const int err = platform::write_all(fd.get(), line); err != 0)
        fs_fail("Không ghi được file nhật ký", *log_path, err);
    // Closed by hand because some file systems report a failed write only here, and a destructor
    // could not pass that on.
    if (!fd.close()) fs_fail("Không ghi được file nhật ký", *log_path, errno);
}

void write_status(const OptionalPath& status_path, std::string_view status, const core::Json::Object& extra) {
    if (!status_path) return;
    core::Json::Object record;
    record.set("status", core::Json(status));
    record.set("updated_at", core::Json(utc_text_micro(std::chrono::system_clock::now())));
    for (const auto& [key, value] : extra) record.set(key, value);
    std::error_code ec;
    if (status_path->has_parent_path()) fs::create_directories(status_path->parent_path(), ec);
    if (ec) fs_fail("Không tạo được thư mục trạng thái", status_path->parent_path(), ec.value());
    platform::write_file_atomic(*status_path, core::to_json(core::Json(std::move(record)), {.ensure_ascii = false}));
}

// The catch must take everything: an exception leaving a noexcept function ends the process, here
// possibly between two renames of a swap.
void note(const OptionalPath& log_path, std::string_view message) noexcept {
    try {
        append_log(log_path, message);
    } catch (...) {
    }
}

// Goes by the running executable, not the working directory or argv: a program at /opt/a/updater
// gets its error file in /opt/a.
OptionalPath error_file_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self.parent_path() / std::string(ERROR_FILE_NAME);
}

}  // namespace korvane::update::updater
