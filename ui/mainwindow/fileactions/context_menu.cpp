// The track table's context menu, opening a track's folder, re-analysis of the selection, and
// letting the preview player go of a file before an action renames, moves or deletes it.
#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QUrl>

#include <exception>
#include <set>

#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/fileactions/reveal.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/danger_menu.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The entry's name, kept on the action (the delete entry's object name is the style sheet's).
const char* const ENTRY_PROPERTY = "entry";

}  // namespace

// Stops the player only if it holds the file named by the key, and returns true only then. No
// player, an empty key or an empty source all give false, and playback of another track goes on
// undisturbed.
bool MainWindow::_release_player_from(const QString& key, bool unload) {
    QMediaPlayer* player = preview_->existing();
    if (!player || key.isEmpty()) return false;
    const QString source = _player_source_key();
    // The key is passed through _media_path_key first, so that both sides are compared in the same
    // form.
    if (source.isEmpty() || source != _media_path_key(key)) return false;
    player->stop();
    // Stopping alone keeps the source set; an empty URL makes the player drop the file, which a
    // rename needs.
    if (unload) player->setSource(QUrl());
    return true;
}

QMenu* MainWindow::_build_track_context_menu() {
    // The delete entry is drawn in the danger colours; a plain menu cannot tell one entry apart.
    auto* menu = new widgets::DangerEntryMenu(this);
    menu->setToolTipsVisible(true);
    // The busy state is read once, while the menu is built. A disabled entry is therefore only a
    // first barrier, and handlers such as reanalyze_selected and the batch actions test the queue
    // again when they run.
    const bool busy = queue_.busy();
    const std::vector<TrackPtr> selected = _selected_results();
    bool missing_selected = false;
    // One missing file is enough for the recovery entries, so the search stops at the first and
    // spares further disk access.
    for (const TrackPtr& track : selected)
        if (!names_regular_file(track->path)) {
            missing_selected = true;
            break;
        }

    // Makes one entry and wires it to a member function. The connected lambda copies the entry
    // name and the member pointer, because the parameters of this helper are gone by the time the
    // user clicks; the name must be a string literal, as only its pointer is kept.
    const auto add = [this, menu](const QString& caption, const char* entry, bool enabled, void (MainWindow::*slot)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(entry));
        action->setProperty(ENTRY_PROPERTY, QString::fromLatin1(entry));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, entry, slot] { run_slot(entry, {}, [this, slot] { (this->*slot)(); }); });
        return action;
    };
    const auto relocate = [this] { relocate_selected_missing_file(); };
    add(QStringLiteral(u"Mở thư mục chứa bài"), "open_folder", true, &MainWindow::open_selected_folder);
    QAction* relink = menu->addAction(QStringLiteral(u"Tìm lại file…"));
    relink->setObjectName(QStringLiteral("relink_missing"));
    relink->setProperty(ENTRY_PROPERTY, QStringLiteral("relink_missing"));
    // With exactly one track selected, missing_selected can only mean that track. The automatic
    // search below has no such limit and is offered as soon as one of several selected files is
    // missing.
    relink->setEnabled(!busy && selected.size() == 1 && missing_selected);
    relink->setToolTip(QStringLiteral(u"Chọn đúng một file mới để thay cho file đang mất."));
    connect(relink, &QAction::triggered, this, [this, relocate] { run_slot("relink_missing", {}, relocate); });
    add(QStringLiteral(u"Tự động tìm file trong thư mục…"), "auto_relocate", !busy && missing_selected,
        &MainWindow::relink_selected_missing_files)
        ->setToolTip(QStringLiteral(u"Quét một thư mục, lập chỉ mục một lần rồi ghép các file đang mất."));
    add(QStringLiteral(u"Mở thư mục cũ"), "open_old_folder", missing_selected, &MainWindow::open_old_selected_folder);
    add(QStringLiteral(u"Lưu bản sao thành…"), "save_copy", !busy, &MainWindow::save_selected_copy_as);
    add(QStringLiteral(u"Sao chép bài tới thư mục…"), "copy_to", !busy, &MainWindow::copy_selected_to_folder);
    add(QStringLiteral(u"Di chuyển bài tới thư mục…"), "move_to", !busy, &MainWindow::move_selected_to_folder);
    menu->addSeparator();
    add(QStringLiteral(u"Phân tích lại nhạc"), "reanalyze", !busy, &MainWindow::reanalyze_selected);
    add(QStringLiteral(u"Sửa tên bài…"), "edit_filename", !busy, &MainWindow::edit_selected_filename);
    add(QStringLiteral(u"Sửa Key / BPM / Korva Energy…"), "edit_tag", !busy, &MainWindow::edit_selected_tag);
    add(QStringLiteral(u"Ghi lại tag (Re-tag)"), "retag", !busy, &MainWindow::tag_selected);
    menu->addSeparator();
    add(QStringLiteral(u"Sửa TAG hàng loạt…"), "batch_edit_tag", !busy, &MainWindow::batch_edit_tags);
    add(QStringLiteral(u"Thay Cover hàng loạt…"), "batch_edit_cover", !busy, &MainWindow::batch_change_cover);
    add(QStringLiteral(u"Đổi tên hàng loạt…"), "batch_edit_name", !busy, &MainWindow::batch_rename);
    menu->addSeparator();
    add(QStringLiteral(u"Xóa khỏi danh sách app"), "remove_from_app", !busy, &MainWindow::remove_selected_from_app);
    add(QStringLiteral(u"Xóa toàn bộ tag…"), "remove_tags", !busy, &MainWindow::remove_all_tags_selected);
    QAction* danger = add(QStringLiteral(u"Xóa hẳn file khỏi máy…"), "delete_file", !busy, &MainWindow::delete_selected_files);
    // Replaces the object name set by the helper, so that the menu recognises the entry to paint
    // in danger colours; the entry property still says "delete_file".
    danger->setObjectName(QString::fromLatin1(widgets::DangerEntryMenu::DANGER_ENTRY_NAME));
    danger->setToolTip(QStringLiteral(u"Xóa vĩnh viễn khỏi máy; thao tác này không thể hoàn tác."));
    return menu;
}

void MainWindow::show_track_context_menu(const QPoint& position) {
    const int row = table->rowAt(position.y());
    if (row < 0) return;
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.insert(index.row());
    // A right-click on a selected row keeps the whole selection, so the menu acts on all of it. A
    // click on another row selects that row alone: with rows 2 and 3 selected, a click on row 7
    // leaves only row 7.
    if (!rows.contains(row)) {
        table->clearSelection();
        table->selectRow(row);
    }
    // The window is the menu's parent and would keep every menu until it closes, so the unique_ptr
    // deletes this one at the end of the call. popup_menu must therefore not return before the
    // menu is finished with.
    std::unique_ptr<QMenu> menu(_build_track_context_menu());
    prompts().popup_menu(*menu, table->viewport()->mapToGlobal(position));
}

// Opens the folder of the first selected track only, however many are selected.
void MainWindow::open_selected_folder() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    const std::filesystem::path path = selected.front()->path;
    std::error_code ignored;
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // and is reported as not found.
    if (!std::filesystem::exists(path, ignored)) {
        prompts().warning(this, QStringLiteral(u"Không tìm thấy file"), path_key(path));
        return;
    }
    try {
        if (reveal_in_folder)
            reveal_in_folder(path);
        else
            reveal_file_in_folder(path);
    } catch (...) {
        prompts().warning(this, QStringLiteral(u"Không mở được thư mục"), failure_text(std::current_exception()));
    }
}

// Marks the present files for analysis and the absent ones as missing, then starts the queue. Of
// three tracks with one missing, a declined relocation still lets the other two be analysed; with
// two missing, no relocation is offered and the third goes ahead.
void MainWindow::reanalyze_selected() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty() || queue_.busy()) return;
    std::vector<TrackPtr> missing;
    for (const TrackPtr& track : selected) {
        if (!names_regular_file(track->path)) {
            _mark_missing(*track);
            missing.push_back(track);
            continue;
        }
        track->status = core::TrackStatus::Reanalyze;
        track->error.clear();
        _render_listed_row(*track);
    }
    _save_history();
    if (missing.size() == 1 && _offer_relocate(*missing.front())) {
        // Once the file is relocated, the selection is read afresh and handled from the start, so
        // the track found again is marked with the others. A further round needs another accepted
        // offer, so declining ends the repetition.
        reanalyze_selected();
        return;
    }
    // The selection is not empty at this point, so equal counts mean that no file is left to
    // analyse.
    if (missing.size() == selected.size()) {
        _show_status_after_save(QStringLiteral(u"Không thể phân tích lại: file đã bị di chuyển hoặc xóa"));
        return;
    }
    analyze_pending();
}

}  // namespace korvane::mainwindow
