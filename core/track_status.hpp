#pragma once
// The status of a track in the list: what the program last did with it or found out about it.
// Every status the program sets is a value here with one text, the text the list shows and the
// history file stores; nothing outside this table spells a status or compares status texts.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::core {

enum class TrackStatus : unsigned char {
    New,                // "Cho phan tich": a record made from its path alone (no diacritics)
    Pending,            // "Chờ phân tích": waits for its analysis again (history, relocation)
    Analyzing,          // "Đang phân tích…"
    Analyzed,           // "Đã phân tích"
    Reanalyze,          // "Chờ phân tích lại": analysed, queued for a new analysis
    Failed,             // "Lỗi": the analysis of a track without one failed
    ReanalyzeFailed,    // "Lỗi phân tích lại": the new analysis of an analysed track failed
    AutoFixDone,        // "Đã tự sửa tag + tên file"
    AutoFixPartial,     // "Đã phân tích · Tự động sửa chưa đủ"
    TagsWritten,        // "Da ghi tag": key, BPM and energy written into the file
    Renamed,            // "Da doi ten": renamed by pattern
    NameEdited,         // "Đã sửa tên": renamed to a typed name
    NameRestored,       // "Da khoi phuc ten": the first name given back
    KeyOutdated,        // "Cần phân tích lại key": a key of an engine before the present notation
    EngineOutdated,     // "Có engine mới · nên phân tích lại"
    Missing,            // "Không tìm thấy file"
    Found,              // "Đã tìm lại file": an analysed track relocated
    TagsEdited,         // "Đã sửa Tag": the tag editor or a manual correction
    TagsRemoved,        // "Đã xóa toàn bộ tag"
    BatchTagsEdited,    // "Đã sửa TAG hàng loạt"
    BatchCoverChanged,  // "Đã thay Cover hàng loạt"
    BatchRenamed,       // "Đã đổi tên hàng loạt"
    Moved,              // "Đã di chuyển"
    Stored,             // a text this version does not name (an older program's), kept as read
};

// The text of a value, exactly as shown and stored; empty for Stored, whose text is its own.
std::string_view status_text(TrackStatus value) noexcept;
// The value whose text is exactly `text` (byte for byte); none for any other text.
std::optional<TrackStatus> status_from_text(std::string_view text) noexcept;

// A record's status: its value and, for a text this version does not name, that text as read, so
// that it is shown and written back byte for byte.
class Status {
public:
    // Any named value (a Stored one made this way has the empty text).
    constexpr Status(TrackStatus value = TrackStatus::New) noexcept : value_(value) {}
    // The status a stored text stands for: its value when the text is named, else Stored with it.
    static Status from_text(std::string text);

    constexpr TrackStatus value() const noexcept { return value_; }
    // The text to show and to store.
    std::string_view text() const noexcept { return value_ == TrackStatus::Stored ? kept_ : status_text(value_); }

    bool operator==(const Status&) const = default;
    friend constexpr bool operator==(const Status& status, TrackStatus value) noexcept { return status.value_ == value; }

private:
    TrackStatus value_;
    std::string kept_;  // only for Stored
};

// The text, for messages and test reports.
std::ostream& operator<<(std::ostream& out, TrackStatus value);
std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace korvane::core
