// The updater's command line: its usage text and the parse of its options.
#include <climits>
#include <optional>

#include "core/numbers.hpp"
#include "update/updater/updater_helper.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

// Turns the updater's arguments into a ParsedCommandLine whose kind is Help, Rejected or Run. The
// position of a name in this table is also its slot in the parser's `values`, and the first four
// are the mandatory options, so reordering the table means changing the indexes at the end of
// parse_command_line too. Paths are stored as typed; nothing here resolves them or looks at the
// disk.
constexpr std::array<std::string_view, 6> OPTION_NAMES = {"--parent-pid", "--staging",  "--install-dir",
                                                          "--backup-dir", "--log-path", "--status-path"};

}  // namespace

std::string usage_text() {
    // The option list is written by hand, so a change to OPTION_NAMES has to be repeated here.
    return "Cách dùng: KORVANEUpdater --parent-pid PID --staging THƯ_MỤC --install-dir THƯ_MỤC\n"
           "                      --backup-dir THƯ_MỤC [--log-path FILE] [--status-path FILE]\n"
           "\n"
           "Cài bản cập nhật KORVANE đã tải và xác minh: chờ KORVANE thoát, thay thư mục cài đặt,\n"
           "khôi phục bản cũ khi có lỗi rồi mở lại KORVANE.\n"
           "\n"
           "Tùy chọn:\n"
           "  -h, --help             hiện hướng dẫn này rồi thoát\n"
           "  --parent-pid PID       mã tiến trình KORVANE cần chờ thoát\n"
           "  --staging THƯ_MỤC      thư mục chứa bản mới đã xác minh\n"
           "  --install-dir THƯ_MỤC  thư mục KORVANE đang cài\n"
           "  --backup-dir THƯ_MỤC   nơi giữ bản cũ, luôn là <install-dir>.backup\n"
           "  --log-path FILE        file nhật ký (không bắt buộc)\n"
           "  --status-path FILE     file trạng thái JSON (không bắt buộc)\n"
           "Giá trị của một tùy chọn là tham số kế tiếp, hoặc viết liền: --tùy-chọn=giá-trị.\n";
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    // Options read before the failure may already be filled in, so a caller must look at `kind`
    // before using them.
    auto reject = [&](std::string reason) {
        result.kind = ParsedCommandLine::Kind::Rejected;
        result.reason = std::move(reason);
        return result;
    };
    // An empty slot means that the option was not given. When an option is repeated, the last
    // value wins.
    std::optional<std::string> values[OPTION_NAMES.size()];
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parse at once, even if mandatory options are missing, but an error in an
        // earlier argument is reported first.
        if (arg == "-h" || arg == "--help") {
            result.kind = ParsedCommandLine::Kind::Help;
            return result;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Only the first "=" separates: "--log-path=/tmp/a=b" gives the value "/tmp/a=b".
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }
        size_t index = OPTION_NAMES.size();
        for (size_t k = 0; k < OPTION_NAMES.size(); ++k)
            if (name == OPTION_NAMES[k]) index = k;
        if (index == OPTION_NAMES.size()) return reject("tham số không được hỗ trợ: " + arg);
        if (!value) {
            if (i + 1 >= args.size()) return reject(name + " cần một giá trị");
            // The next argument is taken whatever it looks like, so in "--staging --help" the
            // second word is the value of the first.
            value = args[++i];
        }
        // Catches both "--staging=" and an empty argument after the name.
        if (value->empty()) return reject(name + " cần một giá trị");
        if (name == "--parent-pid") {
            const auto pid = core::parse_int(*value);
            // The upper bound keeps the cast to pid_t from changing the number; 4294967297 would
            // otherwise become 1 in 32 bits.
            if (!pid || *pid <= 0 || *pid > INT_MAX) return reject("--parent-pid phải là một số nguyên dương: " + *value);
            result.options.parent_pid = static_cast<pid_t>(*pid);
        }
        values[index] = std::move(value);
    }
    std::string missing;
    // All missing options are gathered into one message: with only --parent-pid given, it names
    // --staging, --install-dir and --backup-dir.
    for (size_t k = 0; k < 4; ++k)
        if (!values[k]) missing += (missing.empty() ? "" : ", ") + std::string(OPTION_NAMES[k]);
    if (!missing.empty()) return reject("thiếu tùy chọn bắt buộc: " + missing);
    result.options.staging = *values[1];
    result.options.install_dir = *values[2];
    result.options.backup_dir = *values[3];
    if (values[4]) result.options.log_path = fs::path(*values[4]);
    if (values[5]) result.options.status_path = fs::path(*values[5]);
    result.kind = ParsedCommandLine::Kind::Run;
    return result;
}

}  // namespace korvane::update::updater
