// Removing every tag of the selected files after a warning; the audio and the analysis results
// held for the tracks stay as they are.
#include <exception>

#include "tags/metadata.hpp"
#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

// Asks once for the whole selection, with No as the default button, then handles each file
// separately so that one failure does not stop the rest.
void MainWindow::remove_all_tags_selected() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    const QString text = QStringLiteral(u"Xóa toàn bộ metadata (Title, Artist, Artwork, Key, BPM, Korva Energy…) khỏi ") +
                         QString::number(static_cast<qulonglong>(selected.size())) +
                         QStringLiteral(u" file?\nWaveform không bị thay đổi.");
    if (prompts().warning_question(this, QStringLiteral(u"Xóa toàn bộ tag?"), text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) != QMessageBox::Yes)
        return;
    int done = 0;
    QStringList errors;
    for (const TrackPtr& track : selected) {
        try {
            tags::remove_all_tags(track->path);
            // Reached only when the tags were removed without an exception, so a failed track
            // keeps its former status. The path stays the same, so the record needs no new key,
            // only a redrawn row.
            track->status = core::TrackStatus::TagsRemoved;
            _render_listed_row(*track);
            ++done;
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    // One save after the loop covers all the status changes, also when some files failed.
    _save_history();
    _finish_file_action(QStringLiteral(u"Đã xóa tag"), done, errors);
}

}  // namespace korvane::mainwindow
