/*
 * Decides by suffix whether a file name counts as audio, and defines the longer interface texts
 * that the header only declares.
 */
#include "ui/mainwindow/shell/constants.hpp"

namespace korvane::mainwindow {

bool is_audio_file_name(const QString& file_name) {
    // The suffix of a name: from its last dot, when that dot is neither the first nor the last
    // character (".mp3" is a hidden file without a suffix, "a." has none either).
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot gives -1 and is turned away here too.
    if (dot <= 0 || dot == file_name.size() - 1) return false;
    // The dot stays in the suffix, as in AUDIO_EXTENSIONS: "Mix.v2.FLAC" gives ".flac" and
    // matches.
    const QString suffix = file_name.mid(dot).toLower();
    for (std::string_view extension : AUDIO_EXTENSIONS)
        if (suffix == QLatin1String(extension.data(), static_cast<qsizetype>(extension.size()))) return true;
    return false;
}

// The position is the logical column index, so the order must follow TABLE_COLUMN_KEYS. An entry
// too many does not compile, but a missing one would go unnoticed and leave the last tooltip
// empty.
const std::array<QString, TABLE_COLUMN_COUNT> TABLE_COLUMN_TOOLTIPS = {
    QStringLiteral(u"Trạng thái xử lý của track. Cột này được ẩn khỏi bảng chính."),
    QStringLiteral(u"Tên file nhạc. Tên dài có thể hiện …; rê chuột để xem tên và đường dẫn đầy đủ."),
    QStringLiteral(u"Tiến độ phân tích của track."),
    QStringLiteral(u"BPM được phát hiện hoặc chỉnh thủ công; giao diện hiển thị số nguyên đã làm tròn. Rê chuột để xem ghi chú beatgrid."),
    QStringLiteral(u"Musical Key của track, ví dụ A Minor hoặc C Major."),
    QStringLiteral(u"DJ Key tương ứng, dùng để phối các track hòa âm; ví dụ 8A."),
    QStringLiteral(u"Độ tin cậy của kết quả Key/DJ Key."),
    QStringLiteral(u"Korva Energy từ 1 đến 10: A- · LOWEST (1–3), A+ · LOW (4–5), AA · HIGH (6–8), AAA · VERY HIGH (9–10)."),
    QStringLiteral(u"Thời lượng track theo phút:giây."),
    QStringLiteral(u"Quality đo từ phổ PCM ở sample rate gốc; rê chuột để xem dải tần và lý do."),
};

// The four level ranges also stand in the energy column's tooltip above (index 7); change both
// together.
const QString ENERGY_HELP_TEXT = QStringLiteral(
    u"Korva Energy gồm A- · LOWEST (1–3), A+ · LOW (4–5), AA · HIGH (6–8) và AAA · VERY HIGH (9–10). "
    u"Giúp DJ nhận biết độ mạnh của track để sắp xếp set nhạc hợp lý hơn. "
    u"Gợi ý thể loại và không khí chỉ dùng để tham khảo. Chỉ là gợi ý tham khảo, không bắt buộc.");

}  // namespace korvane::mainwindow
