/*
 * Decides whether a file from disk can serve as a cover and scales pictures for preview.
 * load_cover_file() goes from size to reading, signature and decoding, and fills data, mime and
 * picture only when all of them succeed.
 */
#include "ui/dialogs/cover.hpp"

#include <QFile>
#include <QFileInfo>

namespace korvane::dialogs {

std::optional<std::string> cover_mime_from_bytes(std::string_view bytes) {
    static constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    static constexpr std::string_view JPEG_START("\xff\xd8\xff", 3);  // start of image, then the next marker
    // substr() stops at the end of short input, so a file of fewer than eight bytes, even an empty
    // one, simply compares unequal.
    if (bytes.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE) return "image/png";
    if (bytes.substr(0, JPEG_START.size()) == JPEG_START) return "image/jpeg";
    return std::nullopt;
}

CoverFile load_cover_file(const QString& file, long long max_bytes) {
    CoverFile result;
    QFile input(file);
    const QFileInfo info(file);
    // The outcome starts as Unreadable, so a bare return reports that.
    if (!info.exists() || !info.isFile()) return result;  // Unreadable
    if (info.size() > max_bytes) {
        result.outcome = CoverFile::Outcome::TooLarge;
        return result;
    }
    if (!input.open(QIODevice::ReadOnly)) return result;
    const QByteArray bytes = input.readAll();
    // readAll() may return part of a file when reading fails, so the error state is checked before
    // the bytes are used.
    if (input.error() != QFileDevice::NoError) return result;
    if (bytes.size() > max_bytes) {  // grew after the size was taken
        result.outcome = CoverFile::Outcome::TooLarge;
        return result;
    }
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    const auto mime = cover_mime_from_bytes(view);
    QPixmap picture;
    if (!mime || !picture.loadFromData(bytes)) {
        result.outcome = CoverFile::Outcome::Invalid;
        return result;
    }
    result.outcome = CoverFile::Outcome::Accepted;
    result.data.assign(view);
    result.mime = *mime;
    result.picture = picture;
    return result;
}

QPixmap fit_cover(const QPixmap& picture, QSize box) {
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace korvane::dialogs
