#pragma once
// Cover images picked from disk: the checks both cover-editing dialogs apply before they accept one,
// and the picture fitted into a preview label.
#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "tags/records.hpp"

namespace korvane::dialogs {

// The largest image file accepted as a cover: 15 MB (15 × 1024 × 1024 bytes).
inline constexpr long long COVER_LIMIT_BYTES = 15LL * 1024 * 1024;

// The type of an image by its first bytes: the PNG signature gives "image/png", the JPEG
// start-of-image marker "image/jpeg"; anything else none, whatever the file was called.
std::optional<std::string> cover_mime_from_bytes(std::string_view bytes);

struct CoverFile {
    enum class Outcome {
        Accepted,    // data, mime and picture are set
        TooLarge,    // larger than the limit; not read
        Invalid,     // not a PNG or JPEG picture the toolkit can decode
        Unreadable,  // the file system refused (vanished, no access)
    };
    Outcome outcome = Outcome::Unreadable;
    tags::Bytes data;
    std::string mime;
    QPixmap picture;
};

// Checks and reads one image file: the size first (a file of exactly `max_bytes` passes), then the
// whole content, which must decode and carry a PNG or JPEG signature.
CoverFile load_cover_file(const QString& file, long long max_bytes);

// The picture enlarged or reduced to the largest size inside `box` with its proportions kept.
QPixmap fit_cover(const QPixmap& picture, QSize box);

}  // namespace korvane::dialogs
