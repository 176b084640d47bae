// Auto-fix after analysis with the real tag writer and renamer on files made for each test: the
// chosen energy target, the rename by pattern, a failure of either step reported while the other
// still runs, the base stem that keeps names from stacking, and auto-fix from the queue.
#include <QComboBox>
#include <QLabel>
#include <QMediaPlayer>
#include <QTableWidget>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

#include "queue_support.hpp"
#include "system_faults.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::QueueTest;
using support::wait_until;

core::TrackResult analysed(const fs::path& path, const std::string& camelot = "8A", double bpm = 128.0, int energy = 7) {
    core::TrackResult record(path);
    record.bpm = bpm;
    record.camelot = camelot;
    record.musical_key = camelot == "8A" ? "A Minor" : "C Minor";
    record.energy = energy;
    return record;
}

struct TargetCase {
    int combo_index;
    const char* frame;
    const char* text;
};

class AutoFixTarget : public QueueTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(AutoFixTarget, WritesTheTagsWithTheChosenTargetThenRenames) {
    const TargetCase c = GetParam();
    const fs::path file = support::mp3_copy(folder / "Song.mp3");
    window->energy_target_combo->setCurrentIndex(c.combo_index);
    core::TrackResult record = analysed(file);
    record.original_path = file;
    record.error = "earlier failure";

    const std::vector<QString> errors = internals(*window)._auto_fix_after_analysis(record, record);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
    const fs::path renamed = folder / "Song - 8A - 128.mp3";
    EXPECT_EQ(record.path, renamed);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_EQ(record.status, core::TrackStatus::AutoFixDone);
    EXPECT_EQ(record.error, "");
    EXPECT_EQ(support::id3_text(renamed, "TKEY"), "8A");
    EXPECT_EQ(support::id3_text(renamed, "TBPM"), "128");
    EXPECT_EQ(support::id3_text(renamed, c.frame), c.text);
}

INSTANTIATE_TEST_SUITE_P(Targets, AutoFixTarget,
                         ::testing::Values(TargetCase{0, "TXXX:ENERGY", "7"},
                                           TargetCase{1, "COMM:VantorixLiteEnergy:eng", "Energy: 7"},
                                           TargetCase{2, "TPE1", "Energy: 7"}, TargetCase{3, "TPUB", "Energy: 7"}));

// Either step may fail; the other is still tried and the record tells what failed.
TEST_F(QueueTest, AFailureOfEitherStepIsReportedAndTheOtherStillRuns) {
    // Not audio: the tag writer refuses it, the renamer does not care.
    const fs::path not_audio = folder / "Broken.mp3";
    support::touch_text(not_audio, "this is no MP3 at all");
    // A name so long that the pattern's name passes the file-name limit: the rename fails, the
    // tags are written.
    const fs::path long_name = support::mp3_copy(folder / (std::string(246, 'a') + ".mp3"));
    const fs::path long_broken = folder / (std::string(245, 'b') + ".mp3");
    support::touch_text(long_broken, "no audio either");

    {
        core::TrackResult record = analysed(not_audio);
        const std::vector<QString> errors = internals(*window)._auto_fix_after_analysis(record, record);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Tag: "))) << errors[0].toStdString();
        EXPECT_EQ(record.path, folder / "Broken - 8A - 128.mp3");
        EXPECT_TRUE(fs::exists(record.path));
        EXPECT_EQ(record.status, core::TrackStatus::AutoFixPartial);
        EXPECT_EQ(QString::fromStdString(record.error), errors[0]);
    }
    {
        core::TrackResult record = analysed(long_name);
        const std::vector<QString> errors = internals(*window)._auto_fix_after_analysis(record, record);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral(u"Tên file: "))) << errors[0].toStdString();
        EXPECT_EQ(record.path, long_name);
        EXPECT_EQ(support::id3_text(long_name, "TKEY"), "8A");
        EXPECT_EQ(record.status, core::TrackStatus::AutoFixPartial);
    }
    {
        core::TrackResult record = analysed(long_broken);
        const std::vector<QString> errors = internals(*window)._auto_fix_after_analysis(record, record);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Tag: ")));
        EXPECT_TRUE(errors[1].startsWith(QStringLiteral(u"Tên file: ")));
        EXPECT_EQ(QString::fromStdString(record.error), errors[0] + QStringLiteral("; ") + errors[1]);
    }
}

struct BaseCase {
    const char* current_stem;
    bool has_original;
    bool previously_analysed;
    const char* expected;
};

class AutoRenameBase : public QueueTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(AutoRenameBase, Table) {
    const BaseCase c = GetParam();
    core::TrackResult previous(folder / (std::string(c.current_stem) + ".mp3"));
    if (c.previously_analysed) previous = analysed(previous.path);
    if (c.has_original) previous.original_path = folder / "Song.mp3";
    EXPECT_EQ(internals(*window)._auto_rename_base(previous).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stems, AutoRenameBase,
    ::testing::Values(BaseCase{"Song - 8A - 128", true, true, "Song"},
                      BaseCase{"Song - 8A - 128 (2)", true, true, "Song"},
                      BaseCase{"Song - 8A - 128 (17)", true, true, "Song"},
                      BaseCase{"Song - A Minor - 128", true, true, "Song"},   // the other notation
                      BaseCase{"Song - 08A - 128", true, true, "Song"},       // zero-padded
                      BaseCase{"8A - 128 - 7 - Song", true, true, "Song"},    // another pattern
                      BaseCase{"Song - 8A - 128 (x)", true, true, "Song - 8A - 128 (x)"},
                      BaseCase{"Song - 8A - 128 (2) live", true, true, "Song - 8A - 128 (2) live"},
                      BaseCase{"Song - 8A - 128(2)", true, true, "Song - 8A - 128(2)"},
                      BaseCase{"Song - 8A - 128 ()", true, true, "Song - 8A - 128 ()"},
                      BaseCase{"Song - 5A - 128", true, true, "Song - 5A - 128"},  // other values
                      BaseCase{"Song - 8A - 128", false, true, "Song - 8A - 128"},
                      BaseCase{"Song - 8A - 128", true, false, "Song - 8A - 128"}));

TEST_F(QueueTest, ARenamedTrackAnalysedAgainGetsOneKeyGroup) {
    const fs::path file = support::mp3_copy(folder / "Song - 8A - 128.mp3");
    core::TrackResult previous = analysed(file);
    previous.original_path = folder / "Song.mp3";
    core::TrackResult fresh = analysed(file, "5A", 124.0, 4);
    const std::vector<QString> errors = internals(*window)._auto_fix_after_analysis(previous, fresh);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fresh.path, folder / "Song - 5A - 124.mp3");

    // A name that already matches the pattern stays as it is, without a numbered copy.
    core::TrackResult same = fresh;
    same.original_path = folder / "Song.mp3";
    EXPECT_TRUE(internals(*window)._auto_fix_after_analysis(same, same).empty());
    EXPECT_EQ(same.path, folder / "Song - 5A - 124.mp3");
    EXPECT_EQ(same.status, core::TrackStatus::AutoFixDone);
}

TEST_F(QueueTest, AutoFixFromTheQueueMovesTheRecordToItsNewKey) {
    const fs::path first = support::mp3_copy(folder / "Track.mp3");
    const fs::path other = support::mp3_copy(folder / "Other.mp3");
    add({first, other});
    window->auto_fix_check->setChecked(true);
    const int row = WindowAccess::rows(window->tracks()).at(path_key(first));
    window->pending_changes().insert(path_key(first));

    analysis->hold();
    window->analyze_pending();
    analysis->release("Track");
    ASSERT_TRUE(wait_until([&] { return window->queue().done() == 1; }));

    const fs::path renamed = folder / "Track - 8A - 128.mp3";
    const QString new_key = path_key(renamed);
    ASSERT_TRUE(window->tracks().records().contains(new_key));
    EXPECT_FALSE(window->tracks().records().contains(path_key(first)));
    EXPECT_EQ(window->tracks().records().at(window->tracks().records().size() - 1).first, new_key);  // now last in list order
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(new_key), row);                              // but in the same row
    EXPECT_EQ(WindowAccess::rows(window->tracks()).count(path_key(first)), 0u);
    const TrackPtr record = window->tracks().records().find(new_key);
    EXPECT_EQ(record->original_path, first);
    EXPECT_EQ(record->status, core::TrackStatus::AutoFixDone);
    EXPECT_FALSE(window->pending_changes().contains(new_key));
    EXPECT_FALSE(window->pending_changes().contains(path_key(first)));
    EXPECT_EQ(window->queue().jobs().count(path_key(first)), 0u);
    EXPECT_EQ(window->table->item(row, 1)->data(Qt::UserRole).toString(), new_key);
    EXPECT_EQ(support::id3_text(renamed, "TPE1"), "Energy: 7");  // the first start's target: artist

    analysis->release_all();
    ASSERT_TRUE(run_ended());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
}

TEST_F(QueueTest, AFailedAutoFixLeavesTheResultMarkedAsUnsaved) {
    const fs::path file = folder / "Broken.mp3";
    support::touch_text(file, "no audio");
    add({file});
    window->auto_fix_check->setChecked(true);
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    const fs::path renamed = folder / "Broken - 8A - 128.mp3";
    const TrackPtr record = window->tracks().records().find(path_key(renamed));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->analyzed());
    EXPECT_EQ(record->status, core::TrackStatus::AutoFixPartial);
    EXPECT_TRUE(window->pending_changes().contains(path_key(renamed)));
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
}

}  // namespace
}  // namespace korvane::mainwindow

namespace korvane::mainwindow {
namespace {

// Every rename that a save or an auto-fix makes first takes the file out of the preview player,
// whose source would otherwise name a path that no longer exists (and a later delete of the file
// under its new name would not stop it).
TEST_F(QueueTest, SavesAndAutoFixLetThePreviewPlayerGoOfTheFileTheyRename) {
    struct Case {
        const char* stem;
        std::function<void(const TrackPtr&)> save;
    };
    const Case cases[] = {
        {"Saved",
         [this](const TrackPtr& record) {
             support::set_analysis(*record);
             support::select_table_rows(*window->table, {WindowAccess::rows(window->tracks()).at(path_key(record->path))});
             prompts->question_answer = QMessageBox::Yes;
             window->save_all_changes();
         }},
        {"Fixed",
         [this](const TrackPtr&) {
             window->auto_fix_check->setChecked(true);
             window->analyze_pending();
             ASSERT_TRUE(run_ended());
         }},
        // Last: the window is gone afterwards.
        {"Closed",
         [this](const TrackPtr& record) {
             support::set_analysis(*record);
             internals(*window)._mark_pending_file_change(*record);
             prompts->question_answer = QMessageBox::Yes;
             ASSERT_TRUE(window->close());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const fs::path file = support::mp3_copy(folder / (std::string(c.stem) + ".mp3"));
        add({file});
        internals(*window)._preview_player()->setSource(QUrl::fromLocalFile(path_key(file)));
        c.save(track(file));
        EXPECT_TRUE(fs::exists(folder / (std::string(c.stem) + " - 8A - 128.mp3")));
        EXPECT_TRUE(internals(*window)._preview_player()->source().isEmpty()) << internals(*window)._preview_player()->source().toString().toStdString();
    }
}

// The pattern's name is free on disk but is the key of another listed track whose file has
// gone: the file keeps its name, the other track keeps its record, even where a rename back to
// the old name would fail.
TEST_F(QueueTest, ANameHeldByAnotherListedTrackIsNotTaken) {
    const fs::path song = support::mp3_copy(folder / "Song.mp3");
    const fs::path other = support::mp3_copy(folder / "Song - 8A - 128.mp3");
    add({song, other});
    fs::remove(other);
    support::SystemFaults faults;
    support::fail_renames_onto(song, EIO);
    const TrackPtr other_record = track(other);
    window->auto_fix_check->setChecked(true);
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    ASSERT_EQ(window->tracks().records().size(), 2u);
    EXPECT_EQ(track(other), other_record);
    EXPECT_FALSE(fs::exists(other));
    const TrackPtr record = track(song);
    ASSERT_TRUE(record);
    EXPECT_TRUE(fs::exists(song));
    EXPECT_TRUE(record->analyzed());
    EXPECT_EQ(record->status, core::TrackStatus::AutoFixPartial);
    EXPECT_EQ(record->error, "Tên file: Tên mới đã thuộc một bài khác trong danh sách: Song - 8A - 128.mp3");
    EXPECT_EQ(support::id3_text(song, "TKEY"), "8A");
    EXPECT_TRUE(window->pending_changes().contains(path_key(song)));
    EXPECT_NE(WindowAccess::rows(window->tracks()).at(path_key(song)), WindowAccess::rows(window->tracks()).at(path_key(other)));
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
}

// The plain name is free when auto-fix looks, but another program writes a file there just before
// the rename (here: as the preview player lets go of the file), so the rename lands on the next
// free name, which is the key of another listed track whose file has gone. The file cannot be
// renamed back either: the record stays under its own key, the other track keeps its record, and
// the error tells where the file now is.
TEST_F(QueueTest, AFileThatCannotGoBackLeavesEveryTrackOnItsOwnKey) {
    const fs::path song = support::mp3_copy(folder / "Song.mp3");
    const fs::path plain = folder / "Song - 8A - 128.mp3";
    const fs::path numbered = support::mp3_copy(folder / "Song - 8A - 128 (2).mp3");
    add({song, numbered});
    fs::remove(numbered);
    const TrackPtr other_record = track(numbered);
    QMediaPlayer* player = internals(*window)._preview_player();
    player->setSource(QUrl::fromLocalFile(path_key(song)));
    const QMetaObject::Connection race = QObject::connect(player, &QMediaPlayer::sourceChanged, [&](const QUrl& source) {
        if (source.isEmpty() && !fs::exists(plain)) support::mp3_copy(plain);
    });
    support::SystemFaults faults;
    support::fail_renames_onto(song, EIO);
    window->auto_fix_check->setChecked(true);
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    QObject::disconnect(race);

    EXPECT_TRUE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(numbered));
    EXPECT_FALSE(fs::exists(song));
    ASSERT_EQ(window->tracks().records().size(), 2u);
    EXPECT_EQ(track(numbered), other_record);
    EXPECT_EQ(other_record->path, numbered);
    const TrackPtr record = track(song);
    ASSERT_TRUE(record);
    EXPECT_NE(record, other_record);
    EXPECT_EQ(record->path, song);
    EXPECT_TRUE(record->analyzed());
    EXPECT_EQ(record->status, core::TrackStatus::AutoFixPartial);
    EXPECT_EQ(record->error, "Tên file: Tên mới đã thuộc một bài khác trong danh sách; không đổi lại được tên cũ, "
                             "file đang ở: " + numbered.string());
    EXPECT_NE(WindowAccess::rows(window->tracks()).at(path_key(song)), WindowAccess::rows(window->tracks()).at(path_key(numbered)));
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
}

// A long Vietnamese title whose new name would pass the file system's 255 bytes: the save writes
// the tags, says that the name stayed and why, and keeps the track unsaved under its own name.
TEST_F(QueueTest, ASaveWhoseNewNameIsTooLongWritesTheTagsAndSaysWhyTheNameStayed) {
    std::string stem;
    while (stem.size() < 236) stem += "Đêm nhạc sàn ";
    stem.pop_back();
    const fs::path file = support::mp3_copy(folder / (stem + ".mp3"));
    add({file});
    const TrackPtr record = track(file);
    support::set_analysis(*record, 100.0, "7B", 6);
    internals(*window)._mark_pending_file_change(*record);
    support::select_table_rows(*window->table, {WindowAccess::rows(window->tracks()).at(path_key(file))});
    prompts->question_answer = QMessageBox::Yes;
    window->save_all_changes();

    const std::string new_name = stem + " - 7B - 100.mp3";
    ASSERT_GT(new_name.size(), 255u);
    const std::string why = "Tên file: Đã ghi tag nhưng chưa đổi tên: Tên file mới dài " + std::to_string(new_name.size()) +
                            " byte, quá giới hạn 255 byte của hệ thống file (ENAMETOOLONG)";
    EXPECT_EQ(support::id3_text(file, "TKEY"), "7B");
    EXPECT_EQ(support::id3_text(file, "TBPM"), "100");
    EXPECT_EQ(record->path, file);
    EXPECT_EQ(record->error, why);
    EXPECT_TRUE(window->pending_changes().contains(path_key(file)));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã lưu thay đổi cho 0 file"));
    std::vector<QString> warnings;
    for (const support::PromptCall& call : prompts->calls)
        if (call.kind == QStringLiteral("warning")) warnings.push_back(call.text);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QString::fromStdString(file.filename().string() + ": " + why));
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
}

}  // namespace
}  // namespace korvane::mainwindow
