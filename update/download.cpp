// Downloading an update package into a part file (resumed with a range request), checking it and
// staging it for the updater program.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "online/courier.hpp"
#include "online/curl_easy.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "update/dotted_version.hpp"
#include "update/upkeep.hpp"

namespace korvane::update {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1048576;
constexpr long kTimeoutSeconds = 30;
const char* kTransferFailed = "Tải bản cập nhật thất bại; dữ liệu đã tải được giữ lại để tiếp tục.";
const char* kSizeMismatch = "Kích thước gói cập nhật không khớp manifest.";
const char* kDigestMismatch = "Không thể xác minh gói cập nhật: SHA-256 không khớp.";

std::string errno_text(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Opening, writing or removing the part file during a transfer: a failed transfer.
class PartFileError : public core::Error {
public:
    using core::Error::Error;
};

void check(const std::error_code& ec, const std::string& what, const fs::path& path) {
    if (ec) throw core::Error(what + " " + path.string() + ": " + ec.message());
}

long long file_size_or_zero(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw PartFileError(errno_text("Không xoá được", path, errno));
}

// One transfer: the answer's body into the part file, in chunks of at most 1 MiB, one progress call
// per chunk written.
class Transfer {
public:
    Transfer(const fs::path& partial, long long start, long long expected_size, const ProgressCallback& progress,
             std::function<double()> clock, double started_at)
        : partial_(partial),
          start_(start),
          expected_size_(expected_size),
          progress_(progress),
          clock_(std::move(clock)),
          started_at_(started_at) {
        buffer_.reserve(kChunk);
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        try {
            self->accept(data, n);
            return n;
        } catch (...) {
            self->failure_ = std::current_exception();
            return 0;  // ends the transfer
        }
    }

    // The status is known once the body starts, or when the answer had no body at all.
    void open(long status) {
        if (opened_) return;
        opened_ = true;
        status_ = status;
        if (status < 200 || status > 299) return;  // a failed transfer; the part file is left alone
        if (start_ > 0 && status != 206) {
            // The server sends the whole package again: the kept bytes would be doubled.
            remove_file(partial_);
            start_ = 0;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (start_ > 0 ? O_APPEND : O_TRUNC);
        platform::Descriptor fd(::open(partial_.c_str(), flags, 0644));
        if (!fd.valid()) throw PartFileError(errno_text("Không mở được", partial_, errno));
        fd_ = std::move(fd);
        downloaded_ = start_;
    }

    // Writes what is buffered; `report` makes it a chunk of the progress report.
    void flush(bool report) {
        if (buffer_.empty() || !fd_.valid()) return;
        if (const int err = platform::write_all(fd_.get(), buffer_.data(), buffer_.size()); err != 0)
            throw PartFileError(errno_text("Không ghi được", partial_, err));
        downloaded_ += static_cast<long long>(buffer_.size());
        buffer_.clear();
        if (report && progress_) {
            const double elapsed = std::max(clock_() - started_at_, 0.001);
            progress_(downloaded_, expected_size_, static_cast<double>(std::max(downloaded_ - start_, 0LL)) / elapsed);
        }
    }

    void close() {
        if (!fd_.close()) throw PartFileError(errno_text("Không ghi được", partial_, errno));
    }

    bool opened() const { return opened_; }
    long status() const { return status_; }
    bool overflowed() const { return overflowed_; }
    std::exception_ptr failure() const { return failure_; }
    long long start() const { return start_; }
    CURL* handle = nullptr;

private:
    void accept(const char* data, size_t n) {
        if (!opened_) {
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            open(status);
        }
        if (!fd_.valid()) return;
        const long long total = downloaded_ + static_cast<long long>(buffer_.size()) + static_cast<long long>(n);
        if (total > expected_size_) {
            // More than the package can hold: nothing of it is trusted.
            overflowed_ = true;
            throw core::ValueError(kSizeMismatch);
        }
        while (n > 0) {
            const size_t take = std::min(n, kChunk - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            n -= take;
            if (buffer_.size() == kChunk) flush(true);
        }
    }

    fs::path partial_;
    long long start_;
    long long expected_size_;
    const ProgressCallback& progress_;
    std::function<double()> clock_;
    double started_at_;
    std::vector<char> buffer_;
    platform::Descriptor fd_;
    bool opened_ = false;
    bool overflowed_ = false;
    long status_ = 0;
    long long downloaded_ = 0;
    std::exception_ptr failure_;
};

enum class Outcome { Done, RangeRefused };

// Sends the request from `start` and writes the body. RangeRefused: a 416 answer to a range that
// did not begin at 0.
Outcome transfer(const std::string& url, const fs::path& partial, long long start, long long expected_size,
                 const ProgressCallback& progress, const std::function<double()>& clock,
                 const online::TlsSettings& tls) {
    online::curl_global_once();
    online::CurlEasy easy;
    if (!easy.handle) throw online::NetworkUnavailable(kTransferFailed, "curl_easy_init");
    CURL* h = easy.handle;
    const std::string range = "Range: bytes=" + core::format_int(start) + "-";
    easy.headers = curl_slist_append(easy.headers, range.c_str());
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "KORVANEUpdater");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    online::apply_transport(h, tls, kTimeoutSeconds);

    Transfer t(partial, start, expected_size, progress, clock, clock());
    t.handle = h;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (const std::exception_ptr failure = t.failure()) {
        // The bytes that arrived before the failure are kept, unless they overflowed the package.
        if (t.overflowed()) {
            t.close();
            remove_file(partial);
        } else {
            try {
                t.flush(false);
                t.close();
            } catch (const PartFileError&) {
            }
        }
        try {
            std::rethrow_exception(failure);
        } catch (const PartFileError& e) {
            throw online::NetworkUnavailable(kTransferFailed, e.what());
        }
        // Anything else (the size check, an error of the progress callback) passes unchanged.
    }
    if (rc != CURLE_OK) {
        try {
            t.flush(false);
            t.close();
        } catch (const PartFileError&) {
        }
        std::string cause = curl_easy_strerror(rc);
        if (error_text[0]) cause += std::string(": ") + error_text;
        throw online::NetworkUnavailable(kTransferFailed, cause);
    }
    if (status == 416 && start > 0) return Outcome::RangeRefused;
    if (status < 200 || status > 299)
        throw online::NetworkUnavailable(kTransferFailed, "HTTP " + core::format_int(status));
    try {
        t.open(status);  // an answer without a body still makes (or keeps) the part file
        t.flush(true);
        t.close();
    } catch (const PartFileError& e) {
        throw online::NetworkUnavailable(kTransferFailed, e.what());
    }
    return Outcome::Done;
}

// The first name of `names` that is a regular file directly in `folder`.
std::optional<fs::path> first_file(const fs::path& folder, const auto& names) {
    for (std::string_view name : names) {
        std::error_code ec;
        const fs::path candidate = folder / std::string(name);
        if (fs::is_regular_file(fs::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
}

}  // namespace

void UpdateService::stage_package(const UpdateManifest& manifest, const fs::path& package, const fs::path& staging,
                                  const UnpackCallback& unpacking) const {
    safe_extract_zip(package, staging, environment_.unpack_limits, unpacking);

    if (platform_name_ == "macos") {
        std::optional<fs::path> mac_app;
        for (std::string_view name : MACOS_APP_BUNDLES) {
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(staging / std::string(name), ec))) {
                mac_app = staging / std::string(name);
                break;
            }
        }
        if (!mac_app || !first_file(*mac_app / "Contents" / "MacOS", MACOS_APP_EXECUTABLES))
            throw core::ValueError("Gói cập nhật không chứa KORVANE.app hợp lệ.");
        if (!manifest.signer_thumbprint.empty()) verify_macos_signature(*mac_app);
    } else if (platform_name_ == "linux") {
        if (!first_file(staging, LINUX_APP_EXECUTABLES))
            throw core::ValueError("Gói cập nhật không chứa KORVANE hoặc tên tương thích ở thư mục gốc.");
        // Linux has no code-signing check for the program: a manifest that asks for one cannot be
        // honoured, and the package is refused rather than trusted without it.
        if (!manifest.signer_thumbprint.empty())
            throw core::ValueError("Không thể kiểm tra chữ ký số của KORVANE trên Linux.");
    } else {
        const std::optional<fs::path> app_exe = first_file(staging, WINDOWS_APP_EXECUTABLES);
        if (!app_exe) throw core::ValueError("Gói cập nhật không chứa KORVANE.exe hoặc tên tương thích ở thư mục gốc.");
        if (!manifest.signer_thumbprint.empty()) verify_authenticode(*app_exe, manifest.signer_thumbprint);
    }

    core::Json::Object marker;
    marker.set("version", core::Json(manifest.latest_version));
    marker.set("sha256", core::Json(manifest.sha256));
    platform::write_file_atomic(staging / std::string(UPDATE_MARKER_NAME), core::to_json(core::Json(std::move(marker))));
}

fs::path UpdateService::download_and_stage(const UpdateManifest& manifest, const ProgressCallback& progress,
                                          const UnpackCallback& unpacking) const {
    const std::string& v = manifest.latest_version;
    check_version_for_paths(v);  // before it becomes part of any name
    // Never a downgrade, nor the running version again, even when a decision forces an update.
    if (!(DottedVersion::parse(current_version_) < DottedVersion::parse(v)))
        throw core::ValueError("Phiên bản " + v + " không mới hơn phiên bản đang chạy " + current_version_ +
                               "; không cài đặt.");
    // The signed size is the only bound on the download: without one the body could grow forever.
    if (manifest.size <= 0) throw core::ValueError("Manifest thiếu kích thước gói cập nhật hợp lệ.");

    std::error_code ec;
    fs::create_directories(update_root_, ec);
    check(ec, "Không tạo được thư mục", update_root_);
    fs::path partial = update_root_ / ("KORVANE-" + v + ".zip.part");
    const fs::path legacy_partial = update_root_ / ("DRELLIX-" + v + ".zip.part");
    if (!present(partial) && present(legacy_partial)) partial = legacy_partial;
    const fs::path package = fs::path(partial).replace_extension();

    long long start = present(partial) ? file_size_or_zero(partial) : 0;
    if (start > manifest.size) {
        // Longer than the package: resuming could never give a matching file.
        fs::remove(partial, ec);
        check(ec, "Không xoá được", partial);
        start = 0;
    }
    // A package that is refused is not kept in any form: the next call downloads it afresh. A
    // transfer that merely broke off keeps its part file; an answer that disagrees with the
    // manifest is no beginning of the package to resume from.
    const auto discard_package = [&] {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(package, ignored);
    };
    const auto clock = [this] { return monotonic_now(); };
    const online::TlsSettings tls = api_.ssl_context();
    try {
        if (transfer(manifest.download_url, partial, start, manifest.size, progress, clock, tls) ==
            Outcome::RangeRefused) {
            // The server holds nothing past the kept bytes: they are not a prefix of this package.
            fs::remove(partial, ec);
            check(ec, "Không xoá được", partial);
            transfer(manifest.download_url, partial, 0, manifest.size, progress, clock, tls);
        }
    } catch (const core::ValueError&) {
        discard_package();  // an answer longer than the package
        throw;
    }

    if (file_size_or_zero(partial) != manifest.size) {
        discard_package();
        throw core::ValueError(kSizeMismatch);
    }
    if (file_sha256(partial) != manifest.sha256) {
        discard_package();
        throw core::ValueError(kDigestMismatch);
    }
    fs::rename(partial, package, ec);  // replaces an earlier package file of this name
    check(ec, "Không đổi tên được", partial);

    const fs::path staging = update_root_ / ("stage-" + v);
    fs::remove_all(staging, ec);
    check(ec, "Không xoá được", staging);
    try {
        fs::create_directories(staging, ec);
        check(ec, "Không tạo được thư mục", staging);
        stage_package(manifest, package, staging, unpacking);
    } catch (const core::ValueError&) {
        // Refused by the checks of its contents: neither the staging folder nor the package stays.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        discard_package();
        throw;
    } catch (...) {
        // A partly written staging folder is never left for the updater or the next run; the
        // verified package stays until the next call replaces it.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    return staging;
}

}  // namespace korvane::update
