// Renaming the selected tracks' files: by the sidebar's pattern, to a typed name, and back to
// their first names. Every rename uses the no-replace rename of the tag layer's renaming, and the
// preview player lets go of a file before it is renamed.
#include <QLabel>

#include <exception>

#include "tags/metadata.hpp"
#include "tags/rename.hpp"
#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"

#include <QComboBox>

namespace korvane::mainwindow {

namespace {

const QString RENAME_TITLE = QStringLiteral(u"Đổi tên");
const QString EDIT_NAME_TITLE = QStringLiteral(u"Sửa tên bài");
constexpr int RENAME_PREVIEW_NAMES = 5;

}  // namespace

// Shows the planned names first, then renames track by track. Nothing is changed on the disk by
// this loop until the question is answered with Yes.
void MainWindow::rename_selected() {
    const std::vector<TrackPtr> selected = _selected_results(true);
    if (selected.empty()) {
        prompts().information(this, RENAME_TITLE, QStringLiteral(u"Hãy chọn ít nhất một bài đã phân tích."));
        return;
    }
    const std::vector<TrackPtr> tracks = _resolve_missing_selection(selected, RENAME_TITLE);
    if (tracks.empty()) return;

    // Reads the controls anew on each call, so the preview, the check for listed names and the
    // rename itself build their options in the same way.
    const auto options = [this] {
        tags::RenameOptions rename_options;
        rename_options.zero_pad = zero_pad_check->isChecked();
        rename_options.key_format = _rename_key_format().toStdString();
        return rename_options;
    };
    QStringList names;
    for (std::size_t i = 0; i < tracks.size() && i < RENAME_PREVIEW_NAMES; ++i) {
        try {
            names << file_name_text(tags::build_renamed_path(*tracks[i], pattern_combo->currentText().toStdString(), options()));
        } catch (...) {
            // A name that cannot be built takes its place in the preview with the reason and does
            // not block the others; the same track may then fail in the loop below.
            names << file_name_text(tracks[i]->path) + QStringLiteral(": ") + failure_text(std::current_exception());
        }
    }
    // With tags written as well, the question names where the energy goes, as every write's does.
    const QString text = QStringLiteral(u"Tên mới dự kiến:\n\n") +
                         bullet_preview(names, static_cast<int>(tracks.size()), RENAME_PREVIEW_NAMES) +
                         (write_tags_check->isChecked()
                              ? QStringLiteral("\n\n") + energy_target_line(energy_target_combo->currentText())
                              : QString()) +
                         QStringLiteral(u"\n\nKhông ghi đè file trùng tên. Tiếp tục?");
    if (prompts().question(this, QStringLiteral(u"Xác nhận đổi tên"), text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    QStringList errors;
    HistorySaveBatch history_save(*this);
    for (const TrackPtr& track : tracks) {
        // Must be read before rename_track changes the path, since the record is filed under the
        // old key until _replace_result_key runs.
        const QString old_key = path_key(track->path);
        const bool write_tags = write_tags_check->isChecked();
        try {
            // Tags are written while the file still has its old name. If that throws, the rename
            // is skipped and the track gets an error line.
            if (write_tags) tags::write_tags(*track, _energy_target().toStdString());
            const std::string pattern = pattern_combo->currentText().toStdString();
            // Tests the destination the rename is expected to take, built from the same pattern
            // and options. It stands before the release and the rename, so a refusal leaves the
            // file's name and the player alone.
            require_not_listed(tracks_.records(), tags::_available_destination(tags::build_renamed_path(*track, pattern, options()), track->path), *track);
            _release_player_from(old_key);
            tags::rename_track(*track, pattern, options());
            _replace_result_key(old_key, track);
            // With the tags written there is nothing left to write, so the pending mark goes; it
            // is looked up by the old key because the path has changed by now. A rename alone
            // leaves the track marked.
            if (write_tags)
                _clear_pending_file_change(*track, old_key);
            else
                _mark_pending_file_change(*track);
        } catch (...) {
            // The failure may have come before or after the tags were written, so the track is
            // marked as pending in either case.
            _mark_pending_file_change(*track);
            errors << error_line(*track, std::current_exception());
        }
    }
    history_save.end();
    // Each failed track adds exactly one error line, so the rest succeeded: 5 tracks with 2 errors
    // count as 3 renamed.
    _finish_file_action(QStringLiteral(u"Đã đổi tên"), static_cast<int>(tracks.size()) - static_cast<int>(errors.size()),
                        errors);
}

void MainWindow::edit_selected_filename() {
    TrackPtr track =
        _single_selected_file(EDIT_NAME_TITLE, QStringLiteral(u"Mỗi lần chỉ sửa tên một bài để tránh nhầm file."));
    if (!track) return;
    // Kept across the dialog to find the record again, and later used as the old key when the
    // record is filed under its new name.
    const QString key = path_key(track->path);

    const std::string extension = track->path.extension().string();
    const std::optional<QString> typed =
        prompts().text(this, QStringLiteral(u"Sửa tên bài nhạc"),
                       QStringLiteral(u"Tên file mới (giữ nguyên ") + QString::fromStdString(extension) + QStringLiteral("):"),
                       QString::fromStdString(track->path.stem().string()));
    if (!typed) return;
    // The input dialog ran the event loop: take the record that the key names now.
    track = tracks_.find(key);
    // The track may have left the list while the dialog was open; then there is nothing to rename.
    if (!track) return;

    try {
        _release_player_from(key, true);
        // Typed text is trimmed and the old extension put back, so " Song " for an .mp3 file is
        // checked as "Song.mp3" in the same folder. The check comes before the rename, so a
        // refusal changes no file.
        require_not_listed(tracks_.records(), track->path.parent_path() / (typed->trimmed().toStdString() + extension), *track);
        tags::rename_track_to(*track, typed->toStdString());
        _replace_result_key(key, track);
        track_title->setText(file_name_text(track->path));
        _show_status_after_save(QStringLiteral(u"Đã sửa tên: ") + file_name_text(track->path));
    } catch (...) {
        prompts().warning(this, QStringLiteral(u"Không sửa được tên"), failure_text(std::current_exception()));
    }
}

// Works through the whole selection and counts only files whose path really changed; tracks
// already at their first name pass without an error.
void MainWindow::undo_selected() {
    int restored = 0;
    QStringList errors;
    HistorySaveBatch history_save(*this);
    for (const TrackPtr& track : _selected_results()) {
        const QString old_key = path_key(track->path);
        const std::filesystem::path before = track->path;
        try {
            // Without a first name, or when the file already has it, there is no destination to
            // check and the preview may keep playing.
            if (track->original_path && *track->original_path != before) {
                require_not_listed(tracks_.records(), *track->original_path, *track);
                _release_player_from(old_key);
            }
            tags::undo_rename(*track);
            // Comparing with the path from before tells a real restore from a call that changed
            // nothing; only a real one needs a new key.
            if (track->path != before) {
                ++restored;
                _replace_result_key(old_key, track);
            }
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    history_save.end();
    _finish_file_action(QStringLiteral(u"Đã khôi phục"), restored, errors);
}

}  // namespace korvane::mainwindow
