// Tracks whose files were moved or deleted: marking them, the guard of the file actions, the
// relocation offer, the manual relocation, the folder relink and the re-keying of a track under
// its new path.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include <exception>
#include <system_error>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace fs = std::filesystem;

namespace korvane::mainwindow {

namespace {

// _mark_missing appends the track's old path to this text and stores the result as the track's
// error.
const char* const MISSING_ERROR_PREFIX = "File không còn ở vị trí cũ: ";

// Below this confidence the folder relink passes a match over, while the manual relocation asks
// the user first. The unrounded value is compared, so 0.699 falls below it although percent()
// shows 70%.
constexpr double RELINK_DROP_BELOW = 0.7;
constexpr double RELINK_ASK_BELOW = 0.9;
// Caps the repaired and the refused lines of the report separately, so both together can reach
// sixteen.
constexpr std::size_t REPORTED_PAIRS = 8;

const QString AUDIO_FILE_FILTER = QStringLiteral(
    u"Audio (*.mp3 *.wav *.flac *.m4a *.mp4 *.aac *.ogg *.oga *.opus *.aiff *.aif);;Tất cả file (*)");

QString file_name(const fs::path& path) { return path_key(path.filename()); }

QString music_folder() { return QDir(QDir::homePath()).filePath(QStringLiteral("Music")); }

// The confidence as a whole percentage, halves to the even neighbour.
QString percent(double confidence) {
    return QString::fromStdString(core::format_int(core::round_to_int(confidence * 100.0))) + QLatin1Char('%');
}

// The error_code overload reports an unreachable or unreadable path as "not a folder" instead of
// throwing.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Gives the track its new file and moves it to the new key with `rekey`. When the move is refused,
// the record is put back as it was, so that its path always matches the key it is listed under.
template <typename Rekey>
void move_track_to(Rekey&& rekey, const TrackPtr& track, const QString& old_key, const fs::path& new_path) {
    // All four fields that change below are copied first, because a refused move has to restore
    // them together.
    const fs::path old_path = track->path;
    const std::optional<fs::path> old_original = track->original_path;
    const core::Status old_status = track->status;
    const std::string old_error = track->error;
    // The new path has to be in the record before `rekey` runs, since _replace_result_key derives
    // the new key from it.
    track->path = new_path;
    track->original_path = new_path;
    // Missing no longer applies once a file is attached. A track with an analysis goes back to
    // Found, one without it to Pending.
    track->status = track->analyzed() ? core::TrackStatus::Found : core::TrackStatus::Pending;
    track->error.clear();
    try {
        rekey(old_key, track);
    } catch (...) {
        track->path = old_path;
        track->original_path = old_original;
        track->status = old_status;
        track->error = old_error;
        // The caller has to learn of the refusal, otherwise it would go on to report the track as
        // found.
        throw;
    }
}

}  // namespace

// ---- matching over the window's list ------------------------------------------------------------

double MainWindow::_relink_confidence(const core::TrackResult& result, const fs::path& candidate) const {
    // The namespace qualifier selects the free function. Without it the name would resolve to this
    // member.
    return mainwindow::_relink_confidence(result, candidate);
}

RelinkMatches MainWindow::_find_relink_matches(const std::vector<TrackPtr>& missing_results,
                                               const std::vector<fs::path>& candidates,
                                               const RelinkProgress& progress) const {
    // Passes the live list along so that files already used by other tracks can be left out of the
    // candidates.
    return mainwindow::_find_relink_matches(tracks_.records(), missing_results, candidates, progress);
}

// ---- re-keying ----------------------------------------------------------------------------------

TrackPtr MainWindow::_track_using_file(const fs::path& path, const core::TrackResult& result) const {
    // The key lookup comes first because it needs no disk access, and it also finds an owner whose
    // own file is gone. The record being relocated never counts as its own rival.
    if (TrackPtr owner = tracks_.find(path_key(path)); owner && owner.get() != &result) return owner;
    // The search below compares files under their resolved paths, which only helps when there is a
    // file at `path`.
    if (!names_regular_file(path)) return nullptr;
    const QString resolved = path_key(resolved_path(path));
    // A link or another spelling of the path gives a different key for the same file, so every
    // other track with a live file is compared by its resolved path. This touches the disk for
    // each of them.
    for (const auto& [key, track] : tracks_.records()) {
        if (!track || track.get() == &result || !names_regular_file(track->path)) continue;
        if (path_key(resolved_path(track->path)) == resolved) return track;
    }
    return nullptr;
}

// Expects result->path to hold the new path already, while the list still has the track under
// `old_key`. It throws core::Error when the track is not listed or the new key belongs to another
// track.
void MainWindow::_replace_result_key(const QString& old_key, const TrackPtr& result) {
    const QString new_key = path_key(result->path);
    // Both checks come before anything moves: the track must be listed under its old key, and no
    // other track may hold the new one.
    if (!tracks_.row_of(old_key)) throw core::Error("Track không còn trong danh sách: " + old_key.toStdString());
    if (const TrackPtr owner = tracks_.find(new_key); owner && owner != result && new_key != old_key)
        throw core::Error("File đã thuộc một track khác trong danh sách: " + result->path.string());

    // The returned row is dereferenced without a test, so the checks above must stay ahead of this
    // call.
    const int row = *tracks_.rekey(old_key, new_key, result);
    // Pending changes are stored under the same key as the track and would be orphaned if they
    // stayed under the old one.
    pending_changes_.rekey(old_key, new_key);
    _render_row(row, *result);
    // Inside a HistorySaveBatch the history is on hold, and finish() picks up a save that is still
    // owed. Many re-keyed tracks therefore need not mean as many writes.
    if (history_.save_or_owe()) _save_history();
}

// Opens the batch on the track list and puts the history on hold. Both last until finish() runs,
// through save(), end() or the destructor.
MainWindow::HistorySaveBatch::HistorySaveBatch(MainWindow& window) : window_(window), batch_(window.tracks_) {
    window_.history_.hold();
}

// Covers early returns and exceptions. After save() or end() the call does nothing, because done_
// is set.
MainWindow::HistorySaveBatch::~HistorySaveBatch() {
    try {
        finish(false);
    } catch (...) {
        // A failed write is already reported on the status line by the save; a failed filter
        // leaves the rows as they are. Neither may leave a destructor.
    }
}

void MainWindow::HistorySaveBatch::save() { finish(true); }

void MainWindow::HistorySaveBatch::end() { finish(false); }

// `always` is handed to release(): save() passes true, while end() and the destructor pass false.
void MainWindow::HistorySaveBatch::finish(bool always) {
    if (done_) return;
    // Set before the work starts, so that an exception from the steps below does not make the
    // destructor run them a second time.
    done_ = true;
    batch_.end();
    // When release() answers false, neither the save nor the refiltering happens here.
    if (!window_.history_.release(always)) return;
    if (window_.history_.take_owed()) window_._save_history();
    window_._row_set_changed();
    window_._refilter_after_render();
}

// ---- missing files ------------------------------------------------------------------------------

void MainWindow::_mark_missing(core::TrackResult& result) {
    // Only the status and the error change. The path stays as it was, because the track's key is
    // formed from it and a later relink compares candidates with the old name.
    result.status = core::TrackStatus::Missing;
    result.error = MISSING_ERROR_PREFIX + result.path.string();
    _render_listed_row(result);
}

// Returns the tracks the action may work on: the whole selection when every file exists, otherwise
// those with a live file, or an empty list. With five tracks selected and two of them missing,
// both are marked, the user is told about two and three are returned.
std::vector<TrackPtr> MainWindow::_resolve_missing_selection(const std::vector<TrackPtr>& selected,
                                                             const QString& action_label) {
    std::vector<TrackPtr> missing;
    for (const TrackPtr& track : selected)
        if (!names_regular_file(track->path)) missing.push_back(track);
    if (missing.empty()) return selected;

    for (const TrackPtr& track : missing) _mark_missing(*track);
    // The offer is made only for a single missing track. After a successful relocation the
    // original selection can be returned unchanged, because its pointers share the record that now
    // has the new path.
    if (missing.size() == 1 && _offer_relocate(*missing.front()) && names_regular_file(missing.front()->path))
        return selected;

    // The files are tested again instead of subtracting `missing`, since the offer above may have
    // changed a path.
    std::vector<TrackPtr> live;
    for (const TrackPtr& track : selected)
        if (names_regular_file(track->path)) live.push_back(track);
    if (live.empty()) {
        status_label->setText(action_label + QStringLiteral(u": không có file còn tồn tại"));
        return {};
    }
    prompts().information(this, action_label,
                          QStringLiteral(u"Đã bỏ qua ") + QString::number(static_cast<qulonglong>(missing.size())) +
                              QStringLiteral(u" file không còn ở vị trí cũ. Bạn có thể chọn từng file để Tìm lại file…"));
    return live;
}

// Returns whether a file was attached. Both searches work on the window's current selection and
// not on `result`, so the track has to be selected for them to reach it.
bool MainWindow::_offer_relocate(core::TrackResult& result) {
    const std::optional<int> pressed =
        prompts().choice(this, QMessageBox::Warning, QStringLiteral(u"Không tìm thấy file gốc"),
                         QStringLiteral(u"Không tìm thấy file gốc:\n") + path_key(result.path),
                         QStringLiteral(u"Bạn có thể chọn lại file hoặc quét một thư mục để tự tìm."),
                         {{QStringLiteral(u"Tìm file"), QMessageBox::AcceptRole},
                          {QStringLiteral(u"Tự động tìm"), QMessageBox::ActionRole},
                          {QStringLiteral(u"Hủy"), QMessageBox::RejectRole}});
    // `pressed` is compared by button position, so these numbers depend on the order of the list
    // above. An empty optional equals neither and ends as a cancel.
    if (pressed == 0) return relocate_selected_missing_file();
    if (pressed == 1) {
        relink_selected_missing_files();
        // The folder relink returns nothing, so its success for this track is read from the disk.
        return names_regular_file(result.path);
    }
    return false;
}

// Gives an action that handles one file its track, or null after the user has been told why or has
// turned down the relocation.
TrackPtr MainWindow::_single_selected_file(const QString& title, const QString& one_at_a_time) {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) {
        prompts().information(this, title, QStringLiteral(u"Hãy chọn một bài nhạc."));
        return nullptr;
    }
    if (selected.size() > 1) {
        prompts().information(this, title, one_at_a_time);
        return nullptr;
    }
    TrackPtr track = selected.front();
    if (!names_regular_file(track->path)) {
        _mark_missing(*track);
        if (!_offer_relocate(*track) || !names_regular_file(track->path)) return nullptr;
    }
    // The key is formed after a possible relocation, so the wait concerns the file the track has
    // now.
    _wait_for_quality_scans({path_key(track->path)});
    return track;
}

// Lets the user pick the new file by hand. Returns true only after the track has been moved to it.
bool MainWindow::relocate_selected_missing_file() {
    std::vector<TrackPtr> missing;
    for (const TrackPtr& track : _selected_results())
        if (!names_regular_file(track->path)) missing.push_back(track);
    // Only missing tracks are counted, so a selection of three tracks with one file lost is
    // accepted.
    if (missing.size() != 1) {
        prompts().information(this, QStringLiteral(u"Tìm lại file"),
                              QStringLiteral(u"Hãy chọn đúng một track đang mất file."));
        return false;
    }
    const TrackPtr track = missing.front();

    const QString chosen =
        prompts().open_file_name(this, QStringLiteral(u"Chọn file mới cho track"), music_folder(), AUDIO_FILE_FILTER);
    if (chosen.isEmpty()) return false;
    // Resolved before use because the track's new key comes from this path and intake keys its
    // tracks in the same form.
    const fs::path candidate = resolved_path(path_from_text(chosen));
    if (!names_regular_file(candidate)) {
        prompts().warning(this, QStringLiteral(u"File không hợp lệ"), QStringLiteral(u"File đã chọn không còn tồn tại."));
        return false;
    }
    // Two tracks never share one file: the other track keeps it.
    if (const TrackPtr owner = _track_using_file(candidate, *track)) {
        prompts().warning(this, QStringLiteral(u"File đã có trong danh sách"),
                          QStringLiteral(u"File đã chọn đang thuộc một track khác trong danh sách:\n") +
                              path_key(owner->path) +
                              QStringLiteral(u"\n\nMỗi file chỉ gắn được với một track. Hãy chọn file khác."));
        return false;
    }

    // The user picked this file, so a poor match leads to a question and not to a refusal. The
    // default answer is No.
    const double confidence = _relink_confidence(*track, candidate);
    if (confidence < RELINK_DROP_BELOW) {
        const QMessageBox::StandardButton answer = prompts().warning_question(
            this, QStringLiteral(u"File có vẻ không khớp"),
            QStringLiteral(u"Tên hoặc thời lượng không giống file cũ (confidence ") + percent(confidence) +
                QStringLiteral(u").\nBạn vẫn muốn thay đường dẫn thủ công không?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }

    // Taken before the move, which overwrites the path the old key is formed from.
    const QString old_key = path_key(track->path);
    // Opened before the move so that the save falls to the batch. If the move throws, the
    // destructor closes the batch.
    HistorySaveBatch history_save(*this);
    move_track_to([this](const QString& key, const TrackPtr& moved) { _replace_result_key(key, moved); }, track, old_key,
                  candidate);
    _schedule_quality_scan(*track);
    history_save.save();
    _render_listed_row(*track);
    _show_status_after_save(QStringLiteral(u"Đã tìm lại: ") + file_name(track->path));
    return true;
}

// Works on the first selected track only, and on its folder, which may still exist when the file
// does not.
void MainWindow::open_old_selected_folder() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    const fs::path folder = selected.front()->path.parent_path();
    if (!is_folder(folder)) {
        prompts().information(this, QStringLiteral(u"Thư mục cũ không còn"),
                              QStringLiteral(u"Không còn thư mục:\n") + path_key(folder));
        return;
    }
    try {
        // fromLocalFile escapes characters such as '#' and '%', which would be misread if the path
        // were parsed as a URL.
        QDesktopServices::openUrl(QUrl::fromLocalFile(path_key(folder)));
    } catch (const std::exception& error) {
        prompts().warning(this, QStringLiteral(u"Không mở được thư mục cũ"), QString::fromStdString(error.what()));
    }
}

// ---- folder relink ------------------------------------------------------------------------------

void MainWindow::relink_selected_missing_files() {
    if (relink_run_.running()) {
        // The previous run is still walking or matching; its events reached this entry.
        status_label->setText(QStringLiteral(u"Đang tìm lại file, hãy chờ lượt hiện tại xong."));
        return;
    }

    std::vector<TrackPtr> missing;
    for (const TrackPtr& track : _selected_results())
        if (!names_regular_file(track->path)) missing.push_back(track);
    if (missing.empty()) {
        prompts().information(this, QStringLiteral(u"Tìm lại file"),
                              QStringLiteral(u"Các file đang chọn vẫn tồn tại ở vị trí cũ."));
        return;
    }

    // The dialog starts in the first old folder that still exists, since renamed files often
    // remain there. When none is left it starts in the music folder.
    QString start = music_folder();
    for (const TrackPtr& track : missing) {
        if (is_folder(track->path.parent_path())) {
            start = path_key(track->path.parent_path());
            break;
        }
    }
    const QString folder =
        prompts().existing_directory(this, QStringLiteral(u"Chọn thư mục để tìm lại file nhạc"), start);
    if (folder.isEmpty()) return;

    // Marks the run as active until the function is left by any route. It must be held before the
    // first processEvents call, which can deliver another request for this function.
    const auto running = relink_run_.hold();

    const std::size_t missing_count = missing.size();
    const QString count_text = QString::number(static_cast<qulonglong>(missing_count));
    status_label->setText(QStringLiteral(u"Đang tìm lại ") + count_text + QStringLiteral(u" file…"));

    const std::vector<fs::path> candidates = _expand_paths({path_from_text(folder)});
    // Reading candidates' durations can take a while over thousands of files: the status line
    // follows the matching and the window keeps answering in between.
    const RelinkMatches matches = _find_relink_matches(missing, candidates, [&](std::size_t done, std::size_t total) {
        // Ticks with a count of zero come while the candidates are being prepared. They only let
        // events through and leave the searching text in place.
        if (done > 0)
            status_label->setText(QStringLiteral(u"Đang so khớp file ") + QString::number(static_cast<qulonglong>(done)) +
                                  QLatin1Char('/') + QString::number(static_cast<qulonglong>(total)) +
                                  QStringLiteral(u"…"));
        QApplication::processEvents();
    });

    std::vector<std::pair<QString, QString>> repaired;
    QStringList refused;
    HistorySaveBatch history_save(*this);
    for (std::size_t index = 0; index < missing_count; ++index) {
        // `missing` holds shared pointers, so the record stays valid even when the user removes
        // the track from the list during the loop.
        const TrackPtr& track = missing[index];
        status_label->setText(QStringLiteral(u"Đang ghép file ") + QString::number(static_cast<qulonglong>(index + 1)) +
                              QLatin1Char('/') + count_text + QStringLiteral(u"…"));
        QApplication::processEvents();

        const QString old_key = path_key(track->path);
        const std::optional<fs::path> found_path = matches.find(old_key);
        if (!found_path) continue;
        // The user may have removed the track while events were handled.
        if (tracks_.find(old_key) != track || !tracks_.row_of(old_key)) continue;

        // Scored again because the matching accepts a unique identical name without looking at the
        // duration. Such a name with a duration far off gives 0.72 * 1.0 + 0.28 * 0.0 = 0.72,
        // which leads to the question below.
        const double confidence = _relink_confidence(*track, *found_path);
        if (confidence < RELINK_DROP_BELOW) continue;
        const QString old_name = file_name(track->path);
        if (confidence < RELINK_ASK_BELOW) {
            const QMessageBox::StandardButton answer = prompts().question(
                this, QStringLiteral(u"Xác nhận file tìm thấy"),
                QStringLiteral(u"Ứng viên cho ") + old_name + QStringLiteral(u":\n") + file_name(*found_path) +
                    QStringLiteral(u"\nConfidence: ") + percent(confidence) +
                    QStringLiteral(u"\n\nGắn file này vào track?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) continue;
        }

        // The match holds the path as the folder scan gave it. The key comparison below and the
        // re-keying need the resolved form.
        const fs::path new_path = resolved_path(*found_path);
        // Files of listed tracks were left out of the matching; a track added since (intake keys
        // tracks by their resolved path) is caught by its key.
        if (const TrackPtr owner = tracks_.find(path_key(new_path)); owner && owner != track) {
            refused.push_back(QStringLiteral(u"✗ ") + old_name + QStringLiteral(u": ") + file_name(new_path) +
                              QStringLiteral(u" đã thuộc một track khác trong danh sách"));
            continue;
        }
        // The batch opened before the loop covers every move, so the rows are refiltered and the
        // history written after the last one.
        move_track_to([this](const QString& key, const TrackPtr& moved) { _replace_result_key(key, moved); }, track,
                      old_key, new_path);
        repaired.emplace_back(old_name, file_name(track->path));
    }

    // Judged by the state after the loop, so declined, refused and unmatched tracks count here,
    // and so do those removed from the list meanwhile.
    std::size_t unresolved = 0;
    for (const TrackPtr& track : missing)
        if (!tracks_.contains(path_key(track->path)) || !names_regular_file(track->path)) ++unresolved;

    // Closes the batch before the results are shown, so the status text below is set after the
    // save.
    history_save.save();
    _show_status_after_save(QStringLiteral(u"Đã tìm lại ") + QString::number(static_cast<qulonglong>(repaired.size())) +
                            QLatin1Char('/') + count_text + QStringLiteral(u" file"));

    QStringList lines;
    for (std::size_t n = 0; n < repaired.size() && n < REPORTED_PAIRS; ++n)
        lines.push_back(QStringLiteral(u"✓ ") + repaired[n].first + QStringLiteral(u"  →  ") + repaired[n].second);
    for (qsizetype n = 0; n < refused.size() && n < static_cast<qsizetype>(REPORTED_PAIRS); ++n)
        lines.push_back(refused[n]);
    // The leading line break adds to the one from join() and leaves a blank line before this note.
    if (unresolved > 0)
        lines.push_back(QStringLiteral(u"\nChưa tìm thấy ") + QString::number(static_cast<qulonglong>(unresolved)) +
                        QStringLiteral(u" file. Có thể chọn lại một thư mục khác."));
    QString report = lines.join(QLatin1Char('\n'));
    // Reached only when nothing was repaired or refused and each missing track has a file at its
    // old path again. Any other outcome has added a line above.
    if (report.isEmpty()) report = QStringLiteral(u"Không tìm thấy file phù hợp.");
    prompts().information(this, QStringLiteral(u"Kết quả tìm lại file"), report);
}

}  // namespace korvane::mainwindow
