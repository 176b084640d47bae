// Tag actions of the selection: writing key, BPM and energy, the manual correction, and the
// single-track tag editor.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>

#include <exception>
#include <memory>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "tags/metadata.hpp"
#include "ui/dialogs/analysis_editors.hpp"
#include "ui/dialogs/tagdesk.hpp"
#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

namespace {

const QString EDITOR_TITLE = QStringLiteral(u"Chỉnh sửa bài nhạc");
const QString TAG_TITLE = QStringLiteral(u"Ghi tag");

}  // namespace

// Sets all three values at once, so the tempo, key and energy checks all apply and one bad value
// refuses the whole correction.
void MainWindow::_apply_manual_tag(core::TrackResult& result, double bpm, const std::string& camelot, int energy) {
    dialogs::AnalysisChanges changes;
    changes.bpm = bpm;
    changes.key = camelot;
    changes.energy = energy;
    _apply_manual_changes(result, changes);
}

// Works in two phases: range checks and key conversion first, then the assignments. The BPM test
// is written as a negated range so that NaN, which fails every comparison, is refused too; 40 and
// 260 themselves pass. Only the record in memory changes here; writing the file and marking it
// pending are left to the caller.
void MainWindow::_apply_manual_changes(core::TrackResult& result, const dialogs::AnalysisChanges& changes) {
    // Every check first, so that a refused correction changes nothing.
    if (changes.bpm && !(*changes.bpm >= 40.0 && *changes.bpm <= 260.0))
        throw core::ValueError("BPM phải nằm trong khoảng 40–260.");
    if (changes.energy && (*changes.energy < 1 || *changes.energy > 10))
        throw core::ValueError("Korva Energy phải nằm trong khoảng 1–10.");
    // The converted key is held in locals until all checks are done, because a throw during
    // conversion must not leave a half-changed record.
    std::string camelot;
    std::string musical_key;
    if (changes.key) {
        const auto [root, mode] = core::from_camelot(*changes.key);
        camelot = dialogs::normalise_camelot(*changes.key);
        musical_key = core::display_key(root, mode);
    }
    // With nothing changed the record keeps its status and error; going on would mark an untouched
    // track as edited.
    if (changes.empty()) return;

    // A typed tempo is one fixed value, so minimum and maximum both take it: 128 gives a range of
    // 128 to 128. The transition point, grid confidence and time signature described the earlier
    // tempo and are cleared with it.
    if (changes.bpm) {
        result.bpm = *changes.bpm;
        result.bpm_type = "Manual";
        result.bpm_min = *changes.bpm;
        result.bpm_max = *changes.bpm;
        result.bpm_transition_at.reset();
        result.grid_confidence.reset();
        result.time_signature.clear();
        result.bpm_note = "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.";
    }
    if (changes.key) {
        result.camelot = camelot;
        result.musical_key = musical_key;
    }
    if (changes.energy) result.energy = *changes.energy;
    result.status = core::TrackStatus::TagsEdited;
    result.error.clear();
}

// Writes the analysis values of the selected tracks to their files after one confirmation. Missing
// files are dropped before the question, so the count the user confirms is the number of files
// that will be attempted.
void MainWindow::tag_selected() {
    const std::vector<TrackPtr> selected = _selected_results(true);
    if (selected.empty()) {
        prompts().information(this, TAG_TITLE, QStringLiteral(u"Hãy chọn ít nhất một bài đã phân tích."));
        return;
    }
    const std::vector<TrackPtr> tracks = _resolve_missing_selection(selected, TAG_TITLE);
    // _resolve_missing_selection has already told the user why nothing is left.
    if (tracks.empty()) return;
    const QString question = QStringLiteral(u"Ghi Key/BPM và Korva Energy vào ") + energy_target_combo->currentText() +
                             QStringLiteral(u" của ") + QString::number(static_cast<qulonglong>(tracks.size())) +
                             QStringLiteral(u" file?");
    if (prompts().question(this, QStringLiteral(u"Xác nhận ghi tag"), question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    QStringList errors;
    // Each track has its own try block, so one failing file does not stop the rest. A failed track
    // is marked pending, which keeps its unwritten values known to the window.
    for (const TrackPtr& track : tracks) {
        try {
            tags::write_tags(*track, _energy_target().toStdString());
            _render_listed_row(*track);
            _clear_pending_file_change(*track);
        } catch (...) {
            _mark_pending_file_change(*track);
            errors << error_line(*track, std::current_exception());
        }
    }
    _save_history();
    // A track adds at most one error line, so the difference is the number of successes: 5 tracks
    // with 2 errors report 3.
    _finish_file_action(QStringLiteral(u"Đã ghi tag"), static_cast<int>(tracks.size()) - static_cast<int>(errors.size()),
                        errors);
}

// Edits one track in a modal dialog, then runs up to three independent steps: the editable
// metadata, the corrected analysis values in the record, and the analysis tags in the file. Each
// step collects its own error, so a failure in one does not prevent the next.
void MainWindow::edit_selected_tag() {
    TrackPtr track =
        _single_selected_file(EDITOR_TITLE, QStringLiteral(u"Mỗi lần hãy chọn một bài để tránh ghi nhầm metadata."));
    if (!track) return;
    // Taken before the dialog opens, because the record is looked up again by this key afterwards.
    const QString key = path_key(track->path);

    // Declared outside the try block because the dialog's values are still read long after it has
    // closed.
    std::unique_ptr<dialogs::TrackMetadataDialog> editor;
    try {
        dialogs::TrackMetadataDialog::Options options;
        options.bpm = track->bpm;
        options.camelot = track->camelot;
        options.energy = track->energy;
        options.energy_target_label = energy_target_combo->currentText();
        options.parent = this;
        options.prompts.open_file = [this](QWidget* parent, const QString& caption, const QString& folder,
                                           const QString& filter) {
            return prompts().open_file_name(parent, caption, folder, filter);
        };
        options.prompts.warning = [this](QWidget* parent, const QString& title, const QString& text) {
            prompts().warning(parent, title, text);
        };
        // Building the dialog can throw, for instance when the file's metadata cannot be read; the
        // user is then warned and nothing has been changed.
        editor = std::make_unique<dialogs::TrackMetadataDialog>(track->path, std::move(options));
    } catch (...) {
        prompts().warning(this, QStringLiteral(u"Không đọc được metadata"), failure_text(std::current_exception()));
        return;
    }
    if (prompts().run_dialog(*editor) != QDialog::Accepted) return;
    // The dialog ran the event loop: an analysis may have replaced the record, or the track may
    // have left the list meanwhile.
    track = tracks_.find(key);
    if (!track) return;

    QStringList errors;
    if (editor->has_tag_changes()) {
        try {
            tags::write_editable_metadata(track->path, editor->values(), editor->cover_changed, editor->changed_fields());
        } catch (...) {
            errors << QStringLiteral("Metadata/Cover: ") + failure_text(std::current_exception());
        }
    }
    // Only what the user changed on the analysis tab: the tab's starting values for a track that
    // was never analysed are placeholders, not results.
    const dialogs::AnalysisChanges changes = editor->analysis_changes();
    // Stays false when the correction is refused or empty, so it means that the record now holds
    // values the user typed.
    bool corrected = false;
    try {
        _apply_manual_changes(*track, changes);
        corrected = !changes.empty();
    } catch (...) {
        errors << QStringLiteral("BPM/Key/Korva Energy: ") + failure_text(std::current_exception());
    }
    const bool write_analysis = editor->write_analysis_check->isChecked();
    bool analysis_written = false;
    // Comes after the correction so that the tags are written from the updated record.
    if (write_analysis) {
        try {
            tags::write_tags(*track, _energy_target().toStdString());
            analysis_written = true;
        } catch (...) {
            errors << QStringLiteral("BPM/Key/Korva Energy: ") + failure_text(std::current_exception());
        }
    }
    // Any error, or a correction that stayed in memory, marks the track pending: a new BPM with
    // the write box unticked ends up here. A clean analysis write clears the mark. If only the
    // editable metadata was saved, neither branch runs and an earlier mark stays, since the
    // analysis values were not written.
    if (!errors.isEmpty() || (corrected && !analysis_written))
        _mark_pending_file_change(*track);
    else if (analysis_written)
        _clear_pending_file_change(*track);

    // Done even after errors, because some of the steps may have succeeded and changed the record.
    _render_listed_row(*track);
    _save_history();
    show_selected_details();
    _show_status_after_save(QStringLiteral(u"Đã cập nhật metadata: ") + file_name_text(track->path));
    if (!errors.isEmpty())
        prompts().warning(this, QStringLiteral(u"Có mục chưa lưu được"), errors.join(QLatin1Char('\n')));
}

}  // namespace korvane::mainwindow
