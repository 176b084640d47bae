// Copies of the selected tracks' files: one copy under a name the user picks, copies into a
// folder, and moves into a folder that the track records follow.
#include <QLabel>

#include <exception>

#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/fileactions/file_transfer.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

namespace fs = std::filesystem;

namespace {

const QString SAVE_COPY_TITLE = QStringLiteral(u"Lưu bản sao");

QString folder_text(const fs::path& file) { return QString::fromStdString(file.parent_path().native()); }

// The error_code overload keeps a path that cannot be looked at from throwing out of the action.
// Such a path reads as free, and save_copy then runs without replacing.
bool exists_at(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

}  // namespace

fs::path MainWindow::_available_copy_destination(const fs::path& destination) {
    return available_copy_destination(destination);
}

// Works on exactly one track, since the dialog asks for one name. The track record is not touched:
// the list goes on pointing at the source, and the copy is not added to it.
void MainWindow::save_selected_copy_as() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    if (selected.size() > 1) {
        prompts().information(this, SAVE_COPY_TITLE, QStringLiteral(u"Hãy chọn một bài để dùng Lưu bản sao thành…"));
        return;
    }
    const fs::path source = selected.front()->path;
    const QString filter = QStringLiteral("Audio (*") + QString::fromStdString(source.extension().string()) +
                           QStringLiteral(u");;Tất cả file (*)");
    const QString answer = prompts().save_file_name(this, QStringLiteral(u"Lưu bản sao bài nhạc"), path_key(source), filter);
    if (answer.isEmpty()) return;
    const fs::path target = path_from_text(answer);
    // Comes before the overwrite question because the source exists: picking it again would
    // otherwise offer to overwrite the file with itself.
    if (same_resolved_path(target, source)) {
        prompts().warning(this, SAVE_COPY_TITLE, QStringLiteral(u"Hãy chọn tên hoặc vị trí khác file gốc."));
        return;
    }
    // The answer is taken once and handed to save_copy as its replace flag. A target that was free
    // here but appears before the copy is placed is therefore refused, not overwritten without a
    // question.
    const bool taken = exists_at(target);
    if (taken && prompts().question(this, QStringLiteral(u"Ghi đè file?"),
                                    file_name_text(target) + QStringLiteral(u" đã tồn tại. Ghi đè?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    try {
        save_copy(source, target, taken);
        status_label->setText(QStringLiteral(u"Đã lưu bản sao: ") + file_name_text(target));
    } catch (...) {
        prompts().critical(this, QStringLiteral(u"Không lưu được bản sao"), failure_text(std::current_exception()));
    }
}

void MainWindow::copy_selected_to_folder() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    const QString folder = prompts().existing_directory(this, QStringLiteral(u"Chọn thư mục nhận bản sao"),
                                                        folder_text(selected.front()->path));
    if (folder.isEmpty()) return;
    const fs::path destination = path_from_text(folder);
    int copied = 0;
    QStringList errors;
    // Each file stands alone: a failure becomes one error line and the loop goes on, so copied
    // plus the number of errors equals the selection size.
    for (const TrackPtr& track : selected) {
        try {
            // With song.mp3 already in the folder the copy becomes "song (2).mp3". Choosing the
            // source's own folder works the same way.
            copy_to_free_name(track->path, destination / track->path.filename());
            ++copied;
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    _finish_file_action(QStringLiteral(u"Đã sao chép"), copied, errors);
}

void MainWindow::move_selected_to_folder() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    const QString folder =
        prompts().existing_directory(this, QStringLiteral(u"Chọn thư mục đích"), folder_text(selected.front()->path));
    if (folder.isEmpty()) return;
    const fs::path destination = path_from_text(folder);
    int moved = 0;
    QStringList errors;
    HistorySaveBatch history_save(*this);
    for (const TrackPtr& track : selected) {
        try {
            // Taken before the move, because the record is still filed under this key when
            // _replace_result_key looks for it, while track->path already names the new place.
            const QString old_key = path_key(track->path);
            // A track already in the chosen folder is left alone. Without this its own file would
            // count as taken and it would be renamed to "name (2)". It adds to neither the moved
            // count nor the errors.
            if (same_resolved_path(destination, track->path.parent_path())) continue;
            _release_player_from(old_key);
            const fs::path placed = move_to_free_name(
                track->path, destination / track->path.filename(), {},
                [this, &track](const fs::path& candidate) { return listed_by_another(tracks_.records(), candidate, *track); });
            std::error_code ignored;
            // Links are resolved so that the stored path has one settled form. If that fails the
            // result is empty, and the name the file was really given is used instead.
            fs::path resolved = fs::weakly_canonical(fs::absolute(placed), ignored);
            if (resolved.empty()) resolved = placed;
            // The record follows its file; the place it came from is no longer remembered.
            track->path = resolved;
            track->original_path = resolved;
            track->status = core::TrackStatus::Moved;
            _replace_result_key(old_key, track);
            ++moved;
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    history_save.end();
    _finish_file_action(QStringLiteral(u"Đã di chuyển"), moved, errors);
}

}  // namespace korvane::mainwindow
