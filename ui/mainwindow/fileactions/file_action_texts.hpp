#pragma once
// Small shared pieces of the window's file actions: the file name of a track as error lines show
// it, a failure's text, and the preview list of names that confirmations show.
#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>

#include "core/error.hpp"
#include "core/models.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/track_list.hpp"

namespace korvane::mainwindow {

inline QString file_name_text(const std::filesystem::path& path) {
    return QString::fromStdString(path.filename().string());
}

// The message of a caught failure, trimmed; a failure of no known kind gets a plain text.
inline QString failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what()).trimmed();
    } catch (...) {
        return QStringLiteral(u"Lỗi không xác định");
    }
}

// "<file name>: <message>".
inline QString error_line(const core::TrackResult& track, const std::exception_ptr& failure) {
    return file_name_text(track.path) + QStringLiteral(": ") + failure_text(failure);
}

// One "• name" line per name of the first `shown`, then "… và N file khác" for the rest.
inline QString bullet_preview(const QStringList& names, int total, int shown) {
    QStringList lines;
    for (int i = 0; i < names.size() && i < shown; ++i) lines << QStringLiteral(u"• ") + names[i];
    QString text = lines.join(QLatin1Char('\n'));
    if (total > shown)
        text += QStringLiteral(u"\n… và ") + QString::number(total - shown) + QStringLiteral(u" file khác");
    return text;
}

// Whether another listed track is filed under the key of `path` (its file may be gone from the
// disk, so the name looks free there): the track list never holds two records under one key.
inline bool listed_by_another(const TrackList& list, const std::filesystem::path& path, const core::TrackResult& self) {
    const TrackPtr holder = list.find(path_key(path));
    return holder && holder.get() != &self;
}

// Refuses a destination that another listed track is filed under.
inline void require_not_listed(const TrackList& list, const std::filesystem::path& path, const core::TrackResult& self) {
    if (listed_by_another(list, path, self))
        throw core::Error("Đã có bài khác trong danh sách dùng tên " + path.filename().string() + ".");
}

}  // namespace korvane::mainwindow
