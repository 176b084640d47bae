#include "core/track_status.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace korvane::core {

namespace {

constexpr std::size_t NAMED_COUNT = static_cast<std::size_t>(TrackStatus::Stored);

// In the order of the values. The four texts without diacritics ("Cho phan tich", "Da ghi tag",
// "Da doi ten", "Da khoi phuc ten") stay so: stored history files hold them as they are.
constexpr std::array<std::string_view, NAMED_COUNT> STATUS_TEXTS = {
    "Cho phan tich",
    "Chờ phân tích",
    "Đang phân tích\u2026",
    "Đã phân tích",
    "Chờ phân tích lại",
    "Lỗi",
    "Lỗi phân tích lại",
    "Đã tự sửa tag + tên file",
    "Đã phân tích · Tự động sửa chưa đủ",
    "Da ghi tag",
    "Da doi ten",
    "Đã sửa tên",
    "Da khoi phuc ten",
    "Cần phân tích lại key",
    "Có engine mới · nên phân tích lại",
    "Không tìm thấy file",
    "Đã tìm lại file",
    "Đã sửa Tag",
    "Đã xóa toàn bộ tag",
    "Đã sửa TAG hàng loạt",
    "Đã thay Cover hàng loạt",
    "Đã đổi tên hàng loạt",
    "Đã di chuyển",
};

}  // namespace

std::string_view status_text(TrackStatus value) noexcept {
    const auto index = static_cast<std::size_t>(value);
    return index < STATUS_TEXTS.size() ? STATUS_TEXTS[index] : std::string_view();
}

std::optional<TrackStatus> status_from_text(std::string_view text) noexcept {
    for (std::size_t index = 0; index < STATUS_TEXTS.size(); ++index)
        if (STATUS_TEXTS[index] == text) return static_cast<TrackStatus>(index);
    return std::nullopt;
}

Status Status::from_text(std::string text) {
    if (const std::optional<TrackStatus> value = status_from_text(text)) return *value;
    Status kept(TrackStatus::Stored);
    kept.kept_ = std::move(text);
    return kept;
}

std::ostream& operator<<(std::ostream& out, TrackStatus value) {
    if (value == TrackStatus::Stored) return out << "(stored text)";
    return out << status_text(value);
}

std::ostream& operator<<(std::ostream& out, const Status& status) { return out << status.text(); }

}  // namespace korvane::core
