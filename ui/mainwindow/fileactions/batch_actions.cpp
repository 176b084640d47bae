// The window's batch actions over the selection: ticked tag fields, key, BPM and energy and a cover
// for many files at once, the cover alone, and a batch rename by one rule. The dialogs only collect
// the user's choices; the writes, renames, record updates and the report happen here, one file
// after another, each file on its own (a failing file is reported and the others go on).
#include <QComboBox>
#include <QDialog>

#include <algorithm>
#include <exception>
#include <map>
#include <string>

#include "platform/atomic_file.hpp"
#include "tags/metadata.hpp"
#include "ui/dialogs/bulkdesk.hpp"
#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/relink/relink_match.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

namespace fs = std::filesystem;

namespace {

const QString TAG_TITLE = QStringLiteral(u"Sửa TAG hàng loạt");
const QString COVER_TITLE = QStringLiteral(u"Thay Cover hàng loạt");
const QString RENAME_TITLE = QStringLiteral(u"Đổi tên hàng loạt");
const QString NOTHING_SELECTED = QStringLiteral(u"Hãy chọn ít nhất một track.");
const std::string INCOMPLETE_ANALYSIS =
    "Key/BPM/Korva Energy chưa đủ để ghi. Hãy phân tích trước hoặc tick đủ cả ba trường.";
// The number of tracks the rename dialog previews, however many are selected.
constexpr size_t PREVIEW_TRACKS = 5;

std::vector<QString> keys_of(const std::vector<TrackPtr>& tracks) {
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const TrackPtr& track : tracks) keys.push_back(path_key(track->path));
    return keys;
}

// Copies the dialog's ordered changes into the sorted map that write_metadata_patch is given; the
// order in which the fields were collected is lost.
std::map<std::string, std::string> plain_changes(const core::OrderedMap<std::string>& changes) {
    std::map<std::string, std::string> out;
    for (const auto& [field, value] : changes) out[field] = value;
    return out;
}

}  // namespace

// Runs in a fixed order: refuse while the queue is busy, settle which files take part, collect the
// choices, ask once, then write file by file. Nothing is written before the confirmation, so each
// early return leaves the tags as they were.
void MainWindow::batch_edit_tags() {
    if (queue_.busy()) {
        prompts().information(this, TAG_TITLE, QStringLiteral(u"Hãy chờ phân tích xong trước khi sửa hàng loạt."));
        return;
    }
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) {
        prompts().information(this, TAG_TITLE, NOTHING_SELECTED);
        return;
    }
    // From here on only the resolved batch counts, for the number in the question as well as for
    // the writes; it may differ from the selection. An empty batch ends the action without a
    // further message.
    const std::vector<TrackPtr> batch = _resolve_missing_selection(selected, TAG_TITLE);
    if (batch.empty()) return;
    _wait_for_quality_scans(keys_of(batch));

    // The first track only supplies the values the dialog starts with. The "8A" for a track
    // without a key is such a start value too: the write loop falls back on each track's own key,
    // not on this one.
    const core::TrackResult& first = *batch.front();
    const QString target_label = energy_target_combo->currentText();
    dialogs::BatchTagDialog::Options options;
    options.bpm = first.bpm;
    options.camelot = first.camelot.empty() ? "8A" : first.camelot;
    options.energy = first.energy;
    options.energy_target_label = target_label;
    options.parent = this;
    dialogs::BatchTagDialog dialog(static_cast<int>(batch.size()), options);
    if (prompts().run_dialog(dialog) != QDialog::Accepted) return;

    const std::map<std::string, std::string> changes = plain_changes(dialog.changes());
    const dialogs::AnalysisChanges analysis = dialog.analysis_changes();
    const bool cover_changed = dialog.cover_changed;
    if (changes.empty() && analysis.empty() && !cover_changed) {
        prompts().information(this, TAG_TITLE,
                              QStringLiteral(u"Chưa chọn trường TAG, Key/BPM/Korva Energy hoặc Cover nào để lưu."));
        return;
    }
    const QString question = QStringLiteral(u"Áp dụng thay đổi cho ") + QString::number(batch.size()) +
                             QStringLiteral(u" track đã chọn?\n\nChỉ các trường được tick mới bị ghi; audio stream "
                                            u"không bị encode lại.\nKorva Energy (nếu chọn) sẽ ghi vào: ") +
                             target_label + QStringLiteral(".");
    // No is the default button, so a stray Enter does not start a write to many files.
    if (prompts().question(this, QStringLiteral(u"Xác nhận sửa TAG hàng loạt"), question,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    // An untouched cover is passed as the explicit _NO_COVER_CHANGE value and not as the dialog's
    // cover_data, so the writer can tell "leave the cover alone" from a cover the user changed.
    const tags::PatchCover cover =
        cover_changed ? tags::PatchCover(dialog.cover_data) : tags::PatchCover(tags::_NO_COVER_CHANGE);
    const std::string cover_mime = cover_changed ? dialog.cover_mime : std::string();
    int done = 0;
    QStringList errors;
    for (const TrackPtr& track : batch) {
        try {
            // Skipped when only key, BPM or energy were chosen, so such a run makes no patch
            // write.
            if (!changes.empty() || cover_changed) tags::write_metadata_patch(track->path, changes, cover, cover_mime);
            if (!analysis.empty()) {
                // Each value the user did not choose comes from the track itself, and a missing
                // one becomes 0 or an empty key, which the check below rejects. If only the key is
                // chosen for a track with BPM 128 and no energy, energy becomes 0 and the track is
                // reported as incomplete; with energy 6 it passes.
                const double bpm = analysis.bpm ? *analysis.bpm : track->bpm.value_or(0.0);
                const std::string key = analysis.key ? *analysis.key : track->camelot;
                const int energy = analysis.energy ? *analysis.energy : track->energy.value_or(0);
                // The BPM range is written as a negated "inside" test so that NaN, for which every
                // comparison is false, is rejected too. Both ends count as valid: 40 and 260 BPM,
                // energy 1 and 10.
                if (key.empty() || !(bpm >= 40.0 && bpm <= 260.0) || energy < 1 || energy > 10)
                    throw core::ValueError(INCOMPLETE_ANALYSIS);
                // The record is changed first because write_tags takes what it writes from the
                // record. If that write then fails, the record is ahead of the file, which is why
                // the handler below marks it as pending.
                _apply_manual_tag(*track, bpm, key, energy);
                tags::write_tags(*track, _energy_target().toStdString());
            }
            track->status = core::TrackStatus::BatchTagsEdited;
            track->error.clear();
            // Only a file that now holds the record's key, BPM and energy has nothing unsaved; a
            // text or cover edit leaves an earlier mark standing.
            if (!analysis.empty()) _clear_pending_file_change(*track);
            _render_listed_row(*track);
            ++done;
        } catch (...) {
            // Catching everything inside the loop keeps one bad file from ending the batch; it is
            // missing from the count and gets its own line in the report.
            _mark_pending_file_change(*track);
            errors << error_line(*track, std::current_exception());
        }
    }
    // One save after the loop covers the whole batch, including the marks left on tracks that
    // failed.
    _save_history();
    _finish_file_action(analysis.empty() ? QStringLiteral(u"Đã sửa TAG hàng loạt cho")
                                         : QStringLiteral(u"Đã sửa TAG + phân tích hàng loạt cho"),
                        done, errors);
}

// Uses the same dialog as batch_edit_tags in its cover-only form and follows the same steps, but
// touches no text field and no analysis value.
void MainWindow::batch_change_cover() {
    if (queue_.busy()) {
        prompts().information(this, COVER_TITLE, QStringLiteral(u"Hãy chờ phân tích xong trước khi thay Cover."));
        return;
    }
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) {
        prompts().information(this, COVER_TITLE, NOTHING_SELECTED);
        return;
    }
    const std::vector<TrackPtr> batch = _resolve_missing_selection(selected, COVER_TITLE);
    if (batch.empty()) return;
    _wait_for_quality_scans(keys_of(batch));

    dialogs::BatchTagDialog::Options options;
    options.cover_only = true;
    options.parent = this;
    dialogs::BatchTagDialog dialog(static_cast<int>(batch.size()), options);
    if (prompts().run_dialog(dialog) != QDialog::Accepted) return;
    // Accepting the dialog without touching the cover is no request to remove it, so the action
    // stops here instead of writing the dialog's cover_data to every file.
    if (!dialog.cover_changed) {
        prompts().information(this, COVER_TITLE, QStringLiteral(u"Hãy chọn ảnh mới hoặc bấm Xóa cover."));
        return;
    }
    const QString question = QStringLiteral(u"Bạn muốn thay Cover cho ") + QString::number(batch.size()) +
                             QStringLiteral(u" track đã chọn?\n\nAudio stream sẽ được giữ nguyên.");
    if (prompts().question(this, QStringLiteral(u"Xác nhận thay Cover"), question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;

    const tags::PatchCover cover(dialog.cover_data);
    int done = 0;
    QStringList errors;
    for (const TrackPtr& track : batch) {
        try {
            // The empty map means that no text field changes. The status is set only after this
            // call returns, so a file that could not be written keeps its earlier status.
            tags::write_metadata_patch(track->path, {}, cover, dialog.cover_mime);
            track->status = core::TrackStatus::BatchCoverChanged;
            track->error.clear();
            _render_listed_row(*track);
            ++done;
        } catch (...) {
            // No pending mark is set here, unlike in batch_edit_tags, because this action changes
            // no key, BPM or energy in the record.
            errors << error_line(*track, std::current_exception());
        }
    }
    _save_history();
    _finish_file_action(QStringLiteral(u"Đã thay Cover cho"), done, errors);
}

// Returns pairs of old and new file name for the rename dialog. It plans with the same function as
// the real run, but over the head of the batch only; batch_rename plans again over all tracks once
// the dialog is accepted.
std::vector<std::pair<QString, QString>> MainWindow::_batch_rename_preview(const std::vector<TrackPtr>& batch,
                                                                          const tags::BatchRenameSpec& spec) {
    // Only the first tracks are shown, so only they are planned: the cost of a preview does not
    // grow with the selection.
    std::vector<core::TrackResult*> head;
    // Stops at the shorter of the two: 200 tracks give 5 entries, 3 tracks give 3. The raw
    // pointers stay valid because the batch owns the records during the call.
    for (size_t i = 0; i < batch.size() && i < PREVIEW_TRACKS; ++i) head.push_back(batch[i].get());
    std::vector<std::pair<QString, QString>> pairs;
    for (const auto& [track, destination] : tags::plan_batch_rename(head, spec))
        pairs.emplace_back(file_name_text(track->path), file_name_text(destination));
    return pairs;
}

void MainWindow::batch_rename() {
    if (queue_.busy()) {
        prompts().information(this, RENAME_TITLE, QStringLiteral(u"Hãy chờ phân tích xong trước khi đổi tên."));
        return;
    }
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) {
        prompts().information(this, RENAME_TITLE, NOTHING_SELECTED);
        return;
    }
    const std::vector<TrackPtr> batch = _resolve_missing_selection(selected, RENAME_TITLE);
    if (batch.empty()) return;
    _wait_for_quality_scans(keys_of(batch));

    // The builder holds its own references to the records, so a preview never reads a record
    // the list has let go of.
    dialogs::BatchRenameDialog dialog(static_cast<int>(batch.size()), this,
                                      [batch](const tags::BatchRenameSpec& spec) { return _batch_rename_preview(batch, spec); });
    if (prompts().run_dialog(dialog) != QDialog::Accepted) return;

    std::vector<core::TrackResult*> records;
    records.reserve(batch.size());
    for (const TrackPtr& track : batch) records.push_back(track.get());
    // The whole plan is made before the first file moves, so no name in it depends on how an
    // earlier rename in the loop went.
    const tags::BatchRenamePlan plan = tags::plan_batch_rename(records, dialog.spec());

    QStringList gone;
    // A check over the whole plan before anything is renamed: a single lost file stops the action
    // with every name still unchanged.
    for (const auto& [track, destination] : plan)
        if (!names_regular_file(track->path)) gone << file_name_text(track->path) + QStringLiteral(u": không tìm thấy file");
    if (!gone.isEmpty()) {
        prompts().warning(this, QStringLiteral(u"Không thể đổi tên"),
                          QStringLiteral(u"Một số file không còn tồn tại:\n") + first_lines(gone));
        return;
    }

    // The plan carries raw pointers, while _replace_result_key is given the shared one; this map
    // leads from one to the other.
    std::map<core::TrackResult*, TrackPtr> owners;
    for (const TrackPtr& track : batch) owners[track.get()] = track;
    int renamed = 0;
    QStringList errors;
    HistorySaveBatch history_save(*this);
    for (const auto& [record, destination] : plan) {
        const TrackPtr& track = owners.at(record);
        // Path and key are copied now because track->path changes below, and both the refiling and
        // the way back need the old values.
        const fs::path old_path = track->path;
        const QString old_key = path_key(old_path);
        try {
            // Checked again for each file, since one may have vanished after the check over the
            // whole plan.
            if (!names_regular_file(old_path)) throw core::Error("Không tìm thấy file");
            // A track whose name already fits the rule is neither renamed, counted nor reported:
            // if 3 of 10 fit, the report says 7. The test comes before the player is released, so
            // such a track keeps playing.
            if (path_key(destination) == old_key) continue;
            // The player must let go of the file first, as a file held open can block the rename
            // on some systems.
            _release_player_from(old_key, /*unload=*/true);
            std::error_code probe;
            // symlink_status does not follow links, so a link whose target is gone also counts as
            // a taken name.
            if (fs::exists(fs::symlink_status(destination, probe)))
                throw core::Error("Đã có file trùng tên: " + destination.filename().string());
            // The name can still be taken between the check above and this call, so a refusal here
            // is reported in the same way.
            if (!platform::rename_no_replace(old_path, destination))
                throw core::Error("Đã có file trùng tên: " + destination.filename().string());
            const core::Status old_status = track->status;
            const std::string old_error = track->error;
            try {
                track->path = resolved_path(destination);
                track->status = core::TrackStatus::BatchRenamed;
                track->error.clear();
                // The old key has to be passed along, because the record already carries its new
                // path.
                _replace_result_key(old_key, track);
            } catch (...) {
                // The record stays filed under its old key, so the file goes back to its old name
                // rather than leaving a record that names a file it is not filed under.
                track->path = old_path;
                track->status = old_status;
                track->error = old_error;
                try {
                    platform::rename_no_replace(destination, old_path);
                } catch (...) {
                }
                // A failure to move the file back was swallowed by the inner handler, so this
                // passes on the first error, the one that explains what went wrong. The outer
                // handler reports it and the loop goes on.
                throw;
            }
            ++renamed;
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    history_save.save();
    _finish_file_action(QStringLiteral(u"Đã đổi tên"), renamed, errors);
}

}  // namespace korvane::mainwindow
