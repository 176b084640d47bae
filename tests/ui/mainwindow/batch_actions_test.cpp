// The window's batch actions on real MP3 files in a temporary folder: the batch tag edit (ticked
// fields, key/BPM/energy, unsaved marks), the batch cover change and the batch rename. The dialogs
// are filled and accepted through the prompt interface's dialog hook; mutagen reads back what was written.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextEdit>
#include <QThreadPool>
#include <QUrl>

#include <fstream>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>
#include <set>

#include "file_actions_support.hpp"
#include "queue_support.hpp"
#include "store/history.hpp"
#include "ui/dialogs/bulkdesk.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using namespace support;

std::vector<PromptCall> of_kind(const RecordingPrompts& prompts, const QString& kind) {
    std::vector<PromptCall> found;
    for (const PromptCall& call : prompts.calls)
        if (call.kind == kind) found.push_back(call);
    return found;
}

// Every ID3 frame of a file as mutagen sees it, one "frame id = value" line each, sorted; a
// picture shows its type, MIME type and a digest of its bytes.
std::string id3_dump(const fs::path& file) {
    const std::string script =
        "import sys, hashlib\n"
        "from mutagen.id3 import ID3\n"
        "tags = ID3(sys.argv[1])\n"
        "lines = []\n"
        "for key, frame in tags.items():\n"
        "    if key.startswith('APIC'):\n"
        "        lines.append('APIC %d %s %s' % (frame.type, frame.mime, hashlib.sha256(frame.data).hexdigest()))\n"
        "    else:\n"
        "        lines.append('%s = %s' % (key, frame))\n"
        "sys.stdout.write('\\n'.join(sorted(lines)))\n";
    return run_tool({"/usr/bin/python3", "-c", script, file.string()});
}

// The lines of a dump without those of the named frames.
std::string without(const std::string& dump, const std::set<std::string>& frames) {
    std::string out;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        const std::string id = line.substr(0, line.find_first_of(" :"));
        if (!frames.count(id)) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// A one-second MP3 with a title, artist, album, genre and two pictures (a front cover and a
// back cover).
fs::path tagged_mp3(const fs::path& path, const std::string& title) {
    mp3_copy(path);
    const std::string script =
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, APIC\n"
        "tags = ID3()\n"
        "tags.add(TIT2(encoding=3, text=sys.argv[2]))\n"
        "tags.add(TPE1(encoding=3, text='Nghệ sĩ'))\n"
        "tags.add(TALB(encoding=3, text='Album cũ'))\n"
        "tags.add(TCON(encoding=3, text='House'))\n"
        "tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='front', data=b'\\xff\\xd8\\xff\\xe0front'))\n"
        "tags.add(APIC(encoding=3, mime='image/png', type=4, desc='back', data=b'\\x89PNG\\r\\n\\x1a\\nback'))\n"
        "tags.save(sys.argv[1])\n";
    run_tool({"/usr/bin/python3", "-c", script, path.string(), title});
    return path;
}

// Bytes that no tag library takes for audio, under an audio suffix.
fs::path broken_mp3(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << "dies ist kein mp3";
    return path;
}

void tick(QCheckBox* box) { box->setChecked(true); }

class BatchActionsTest : public FileActionTest {
protected:
    void SetUp() override {
        FileActionTest::SetUp();
        prompts->question_answer = QMessageBox::Yes;
    }
    void add_and_select(const std::vector<fs::path>& files) {
        QStringList paths;
        for (const fs::path& file : files) paths << path_key(file);
        window->add_paths(paths);
        ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
        if (WindowAccess::writer_pool(window->history())) WindowAccess::writer_pool(window->history())->waitForDone();  // the intake's save
        std::vector<int> rows;
        for (const fs::path& file : files) rows.push_back(WindowAccess::rows(window->tracks()).at(path_key(file)));
        select_table_rows(*window->table, rows);
        ASSERT_EQ(internals(*window)._selected_results().size(), files.size());
    }
    TrackPtr track(const fs::path& file) const { return window->tracks().records().find(path_key(file)); }
    QString status() const { return window->status_label->text(); }
};

TEST_F(BatchActionsTest, TickedFieldsAreWrittenOthersStayAndAFailingFileIsReported) {
    const fs::path a = tagged_mp3(folder / "a.mp3", "Bài A");
    const fs::path b = tagged_mp3(folder / "b.mp3", "Bài B");
    const fs::path broken = broken_mp3(folder / "hỏng.mp3");
    add_and_select({a, b, broken});
    fs::remove(history);  // the intake's own save
    const std::string before_a = id3_dump(a);
    const std::string before_b = id3_dump(b);
    // An unsaved mark from earlier: a text edit writes no key, BPM or energy, so the mark stays.
    set_analysis(*track(a), 128.0, "8A", 7);
    internals(*window)._mark_pending_file_change(*track(a));

    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        EXPECT_EQ(form.count, 3);
        tick(*form.checks.find("title"));
        static_cast<QLineEdit*>(*form.inputs.find("title"))->setText(QStringLiteral("  Tiêu đề mới  "));
        tick(*form.checks.find("genre"));  // left empty: the genre is removed
        return QDialog::Accepted;
    };
    window->batch_edit_tags();

    for (const auto& [file, before] : {std::pair{a, before_a}, std::pair{b, before_b}}) {
        const std::string after = id3_dump(file);
        EXPECT_NE(after.find("TIT2 = Tiêu đề mới"), std::string::npos) << after;
        EXPECT_EQ(after.find("TCON"), std::string::npos) << after;
        // Artist, album and both pictures exactly as they were.
        EXPECT_EQ(without(after, {"TIT2"}), without(before, {"TIT2", "TCON"}));
        EXPECT_EQ(track(file)->status, core::TrackStatus::BatchTagsEdited);
    }
    EXPECT_EQ(status(), QStringLiteral(u"Đã sửa TAG hàng loạt cho 2 file"));
    const auto warnings = of_kind(*prompts, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral(u"hỏng.mp3: "))) << warnings[0].text.toStdString();
    EXPECT_TRUE(window->pending_changes().contains(path_key(a)));
    EXPECT_FALSE(window->pending_changes().contains(path_key(b)));
    EXPECT_TRUE(window->pending_changes().contains(path_key(broken)));  // the failed one
    EXPECT_TRUE(fs::exists(history));
}

TEST_F(BatchActionsTest, TickedBpmIsWrittenWithEachTracksOwnKeyAndEnergy) {
    const fs::path done = tagged_mp3(folder / "done.mp3", "Xong");
    const fs::path never = tagged_mp3(folder / "never.mp3", "Chưa");
    const fs::path broken = broken_mp3(folder / "broken.mp3");
    add_and_select({done, never, broken});
    window->energy_target_combo->setCurrentIndex(0);  // the energy's own tag
    set_analysis(*track(done), 128.0, "8A", 7);
    set_analysis(*track(broken), 128.0, "3B", 4);
    for (const fs::path& file : {done, never, broken}) internals(*window)._mark_pending_file_change(*track(file));
    const std::string before_never = id3_dump(never);

    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        tick(*form.analysis_checks.find("bpm"));
        static_cast<QDoubleSpinBox*>(*form.analysis_inputs.find("bpm"))->setValue(140.5);
        return QDialog::Accepted;
    };
    window->batch_edit_tags();

    EXPECT_EQ(id3_text(done, "TBPM"), "140");  // 140.5 rounds to the even neighbour
    EXPECT_EQ(id3_text(done, "TKEY"), "8A");
    EXPECT_EQ(id3_text(done, "TXXX:ENERGY"), "7");
    EXPECT_EQ(id3_text(done, "TIT2"), "Xong");
    EXPECT_EQ(track(done)->bpm, 140.5);
    EXPECT_EQ(track(done)->bpm_type, "Manual");
    EXPECT_FALSE(window->pending_changes().contains(path_key(done)));  // all three now in its file

    EXPECT_EQ(id3_dump(never), before_never);
    EXPECT_FALSE(track(never)->bpm.has_value());
    EXPECT_TRUE(window->pending_changes().contains(path_key(never)));
    // The correction is applied to the record, but its file could not take it: still unsaved.
    EXPECT_EQ(track(broken)->bpm, 140.5);
    EXPECT_TRUE(window->pending_changes().contains(path_key(broken)));

    EXPECT_EQ(status(), QStringLiteral(u"Đã sửa TAG + phân tích hàng loạt cho 1 file"));
    const auto warnings = of_kind(*prompts, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral(
        u"never.mp3: Key/BPM/Korva Energy chưa đủ để ghi. Hãy phân tích trước hoặc tick đủ cả ba trường.")));
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral(u"broken.mp3: ")));
}

TEST_F(BatchActionsTest, AllThreeTickedMakeANeverAnalysedTrackAnalysed) {
    const fs::path file = tagged_mp3(folder / "new.mp3", "Mới");
    add_and_select({file});
    window->energy_target_combo->setCurrentIndex(0);
    internals(*window)._mark_pending_file_change(*track(file));
    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        for (const char* key : {"bpm", "key", "energy"}) tick(*form.analysis_checks.find(key));
        static_cast<QComboBox*>(*form.analysis_inputs.find("key"))->setCurrentText(QStringLiteral("11B"));
        return QDialog::Accepted;
    };
    window->batch_edit_tags();
    EXPECT_TRUE(track(file)->analyzed());
    EXPECT_EQ(track(file)->camelot, "11B");
    EXPECT_EQ(id3_text(file, "TKEY"), "11B");
    EXPECT_EQ(id3_text(file, "TBPM"), "120");  // the dialog's default when the track had none
    EXPECT_EQ(id3_text(file, "TXXX:ENERGY"), "5");
    EXPECT_FALSE(window->pending_changes().contains(path_key(file)));
}

TEST_F(BatchActionsTest, MissingFilesLeaveTheBatchAndTheFirstPresentTrackPresetsTheDialog) {
    const fs::path gone = tagged_mp3(folder / "gone.mp3", "Mất");
    const fs::path second = tagged_mp3(folder / "second.mp3", "Hai");
    const fs::path third = tagged_mp3(folder / "third.mp3", "Ba");
    add_and_select({gone, second, third});
    const std::vector<TrackPtr> rows = internals(*window)._selected_results();
    // Whichever of the present tracks comes first in row order presets the dialog.
    const TrackPtr first_present = rows[0] == track(gone) ? rows[1] : rows[0];
    set_analysis(*first_present, 133.0, "5B", 9);
    fs::remove(gone);

    int count = 0;
    double bpm = 0;
    QString key;
    prompts->dialog_answer = [&](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        count = form.count;
        bpm = static_cast<QDoubleSpinBox*>(*form.analysis_inputs.find("bpm"))->value();
        key = static_cast<QComboBox*>(*form.analysis_inputs.find("key"))->currentText();
        return QDialog::Rejected;
    };
    window->batch_edit_tags();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bpm, 133.0);
    EXPECT_EQ(key, QStringLiteral("5B"));
    EXPECT_EQ(track(gone)->status, core::TrackStatus::Missing);
}

struct CoverCase {
    const char* name;
    bool remove;
};

class BatchCoverTest : public BatchActionsTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(BatchCoverTest, EveryPictureIsReplacedOrRemovedAndNothingElse) {
    const fs::path a = tagged_mp3(folder / "a.mp3", "A");
    const fs::path b = tagged_mp3(folder / "b.mp3", "B");
    const fs::path broken = broken_mp3(folder / "broken.mp3");
    add_and_select({a, b, broken});
    const std::map<fs::path, std::string> others = {{a, without(id3_dump(a), {"APIC"})},
                                                    {b, without(id3_dump(b), {"APIC"})}};
    const QByteArray png("\x89PNG\r\n\x1a\nnew cover", 18);
    const bool remove = GetParam().remove;
    prompts->dialog_answer = [&](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        EXPECT_TRUE(form.cover_only);
        if (remove) {
            form._remove_cover();
        } else {
            form.cover_data = tags::Bytes(png.begin(), png.end());
            form.cover_mime = "image/png";
            form.cover_changed = true;
        }
        return QDialog::Accepted;
    };
    window->batch_change_cover();

    for (const fs::path& file : {a, b}) {
        const std::string after = id3_dump(file);
        EXPECT_EQ(without(after, {"APIC"}), others.at(file));
        if (remove) {
            EXPECT_EQ(after.find("APIC"), std::string::npos) << after;
        } else {
            EXPECT_EQ(after.find("APIC 4"), std::string::npos) << after;  // the back cover is gone
            EXPECT_NE(after.find("APIC 3 image/png "), std::string::npos) << after;
        }
        EXPECT_EQ(track(file)->status, core::TrackStatus::BatchCoverChanged);
    }
    EXPECT_EQ(status(), QStringLiteral(u"Đã thay Cover cho 2 file"));
    ASSERT_EQ(of_kind(*prompts, "warning").size(), 1u);
    EXPECT_TRUE(of_kind(*prompts, "warning")[0].text.contains(QStringLiteral("broken.mp3: ")));
}

INSTANTIATE_TEST_SUITE_P(Choices, BatchCoverTest,
                         ::testing::Values(CoverCase{"new_image", false}, CoverCase{"removal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchActionsTest, EarlyStopsWriteNothing) {
    const fs::path a = tagged_mp3(folder / "a.mp3", "A");
    add_and_select({a});
    const std::string before = id3_dump(a);
    const core::Status status_before = track(a)->status;
    fs::remove(history);  // the intake's own save

    // Accepted with nothing chosen.
    prompts->dialog_answer = [](QDialog&) { return QDialog::Accepted; };
    window->batch_edit_tags();
    window->batch_change_cover();
    const auto infos = of_kind(*prompts, "information");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].text, QStringLiteral(u"Chưa chọn trường TAG, Key/BPM/Korva Energy hoặc Cover nào để lưu."));
    EXPECT_EQ(infos[1].text, QStringLiteral(u"Hãy chọn ảnh mới hoặc bấm Xóa cover."));

    // The question declined.
    prompts->question_answer = QMessageBox::No;
    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchTagDialog&>(dialog);
        if (form.cover_only) {
            form._remove_cover();
        } else {
            tick(*form.checks.find("title"));
        }
        return QDialog::Accepted;
    };
    window->batch_edit_tags();
    window->batch_change_cover();
    EXPECT_EQ(id3_dump(a), before);
    EXPECT_EQ(track(a)->status, status_before);
    EXPECT_FALSE(fs::exists(history));
}

// ---- batch rename -------------------------------------------------------------------------------

// Tracks whose titles name each other's files: "a" is titled "b" and the other way round (a swap),
// "c" is titled "d" while "d" is titled "e" (a chain), and "e" keeps its name.
TEST_F(BatchActionsTest, RenameResolvesSwapsAndChainsAndReKeysEveryRecord) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a", "b"}, {"b", "a"}, {"c", "d"}, {"d", "e"}, {"e", "e"}};
    std::vector<fs::path> files;
    for (const auto& [stem, title] : names) files.push_back(tagged_mp3(folder / (stem + ".mp3"), title));
    add_and_select(files);
    std::map<std::string, TrackPtr> by_title;
    for (size_t i = 0; i < files.size(); ++i) by_title[names[i].second + "/" + names[i].first] = track(files[i]);
    internals(*window)._mark_pending_file_change(*track(files[0]));
    const auto original = track(files[0])->original_path;
    // The preview player holds the first file: it lets go of it before the rename.
    internals(*window)._preview_player()->setSource(QUrl::fromLocalFile(path_key(files[0])));

    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchRenameDialog&>(dialog);
        form.mode_combo->setCurrentIndex(4);  // template
        form.template_input->setText(QStringLiteral("{title}"));
        return QDialog::Accepted;
    };
    window->batch_rename();

    // Every file is still there under a name of its own, and holds its own track's title.
    std::set<QString> keys;
    for (const auto& [label, record] : by_title) {
        ASSERT_TRUE(names_regular_file(record->path)) << label << " " << record->path;
        EXPECT_EQ(id3_text(record->path, "TIT2"), label.substr(0, label.find('/')));
        const QString key = path_key(record->path);
        EXPECT_TRUE(keys.insert(key).second) << key.toStdString();
        EXPECT_EQ(window->tracks().records().find(key), record);
        ASSERT_TRUE(WindowAccess::rows(window->tracks()).count(key));
        EXPECT_EQ(window->table->item(WindowAccess::rows(window->tracks()).at(key), TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString(), key);
    }
    EXPECT_EQ(window->tracks().records().size(), files.size());
    EXPECT_EQ(WindowAccess::rows(window->tracks()).size(), files.size());
    size_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) on_disk += entry.path().extension() == ".mp3";
    EXPECT_EQ(on_disk, files.size());
    // "e" already had its name: untouched and uncounted.
    EXPECT_EQ(by_title["e/e"]->path, files[4]);
    EXPECT_EQ(status(), QStringLiteral(u"Đã đổi tên 4 file"));
    EXPECT_TRUE(of_kind(*prompts, "warning").empty());
    // The unsaved mark and the reference location follow the track.
    const TrackPtr first = by_title["b/a"];
    EXPECT_EQ(first->status, core::TrackStatus::BatchRenamed);
    EXPECT_TRUE(window->pending_changes().contains(path_key(first->path)));
    EXPECT_FALSE(window->pending_changes().contains(path_key(files[0])));
    EXPECT_EQ(first->original_path, original);
    EXPECT_TRUE(internals(*window)._preview_player()->source().isEmpty());
}

// Counts the writes of one file: each time a finished file takes its name (an atomic replace
// renames onto it; a write in place closes it), as the kernel reports it.
class WriteCounter {
public:
    explicit WriteCounter(const fs::path& file) : name_(file.filename().string()) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            ADD_FAILURE() << "inotify is not available: " << std::strerror(errno);
    }
    ~WriteCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    int writes() {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && name_ == event->name) ++writes_;
                at += sizeof(inotify_event) + event->len;
            }
        return writes_;
    }

private:
    std::string name_;
    int fd_ = -1;
    int writes_ = 0;
};

// However many files a batch rename re-keys, the history is written once, at the end, and it
// then holds every new path.
TEST_F(BatchActionsTest, ABatchRenameWritesTheHistoryOnce) {
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) files.push_back(tagged_mp3(folder / ("old " + std::to_string(i) + ".mp3"), "Bài " + std::to_string(i)));
    add_and_select(files);
    // No deferred write of the quality scans may land while writes are counted.
    WindowAccess::save_timer(window->history())->stop();
    if (WindowAccess::writer_pool(window->history())) WindowAccess::writer_pool(window->history())->waitForDone();
    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchRenameDialog&>(dialog);
        form.mode_combo->setCurrentIndex(4);  // template
        form.template_input->setText(QStringLiteral("{title}"));
        return QDialog::Accepted;
    };
    WriteCounter counter(history);
    window->batch_rename();
    EXPECT_EQ(status(), QStringLiteral(u"Đã đổi tên 6 file"));
    EXPECT_EQ(counter.writes(), 1);
    const std::vector<core::TrackResult> stored = store::load_history(history);
    ASSERT_EQ(stored.size(), files.size());
    for (const core::TrackResult& record : stored) {
        EXPECT_TRUE(names_regular_file(record.path)) << record.path;
        EXPECT_EQ(record.path.filename().string().rfind("Bài ", 0), 0u) << record.path;
    }
}

// The second track's new name is the key of a listed track whose file is gone: the rename of the
// file succeeds, the re-keying refuses, and the file goes back to its old name, so record, key and
// file still agree. The first and third are renamed.
TEST_F(BatchActionsTest, ARenameThatCannotBeReKeyedIsUndoneAndReported) {
    const fs::path a = tagged_mp3(folder / "a.mp3", "Một");
    const fs::path b = tagged_mp3(folder / "b.mp3", "Hai");
    const fs::path c = tagged_mp3(folder / "c.mp3", "Ba");
    const fs::path listed = tagged_mp3(folder / "Hai.mp3", "Cũ");
    add_and_select({listed});
    fs::remove(listed);
    add_and_select({a, b, c});
    prompts->dialog_answer = [](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchRenameDialog&>(dialog);
        form.mode_combo->setCurrentIndex(4);
        form.template_input->setText(QStringLiteral("{title}"));
        return QDialog::Accepted;
    };
    const TrackPtr second = track(b);
    window->batch_rename();

    EXPECT_EQ(status(), QStringLiteral(u"Đã đổi tên 2 file"));
    EXPECT_TRUE(fs::exists(folder / "Một.mp3"));
    EXPECT_TRUE(fs::exists(folder / "Ba.mp3"));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(listed));
    EXPECT_EQ(second->path, b);
    EXPECT_EQ(track(b), second);
    EXPECT_NE(track(listed), second);
    const auto warnings = of_kind(*prompts, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral(u"b.mp3: File đã thuộc một track khác"))) << warnings[0].text.toStdString();
}

TEST_F(BatchActionsTest, RenameStopsWhenAFileWentAwayWhileTheDialogWasOpen) {
    const fs::path a = tagged_mp3(folder / "a.mp3", "Một");
    const fs::path b = tagged_mp3(folder / "b.mp3", "Hai");
    add_and_select({a, b});
    prompts->dialog_answer = [&](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchRenameDialog&>(dialog);
        form.mode_combo->setCurrentIndex(0);  // prefix
        form.prefix_input->setText(QStringLiteral("X "));
        fs::remove(b);
        return QDialog::Accepted;
    };
    window->batch_rename();
    const auto warnings = of_kind(*prompts, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral(u"Không thể đổi tên"));
    EXPECT_EQ(warnings[0].text, QStringLiteral(u"Một số file không còn tồn tại:\nb.mp3: không tìm thấy file"));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(track(a)->path, a);
}

TEST_F(BatchActionsTest, RenamePreviewPlansOnlyTheFirstFiveTracks) {
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) files.push_back(tagged_mp3(folder / ("t" + std::to_string(i) + ".mp3"), "T"));
    add_and_select(files);
    std::vector<TrackPtr> batch;
    for (const fs::path& file : files) batch.push_back(track(file));
    const auto pairs = WindowAccess::_batch_rename_preview(batch, tags::BatchRenameSpec{.mode = "prefix", .prefix = "P "});
    ASSERT_EQ(pairs.size(), 5u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, QString::fromStdString(files[i].filename().string()));
        EXPECT_EQ(pairs[i].second, QStringLiteral("P ") + pairs[i].first);
    }
    for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file));

    // The dialog asks the window's builder for its preview.
    QString shown;
    prompts->dialog_answer = [&](QDialog& dialog) {
        auto& form = dynamic_cast<dialogs::BatchRenameDialog&>(dialog);
        form.flush_preview();
        shown = form.preview_text->toPlainText();
        return QDialog::Rejected;
    };
    window->batch_rename();
    // In row order: the first five rows are previewed, the others not.
    const std::vector<TrackPtr> rows = internals(*window)._selected_results();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(shown.contains(QString::fromStdString(rows[i]->path.filename().string())), i < 5)
            << i << shown.toStdString();
    for (const fs::path& file : files) EXPECT_EQ(track(file)->path, file);
}

TEST_F(BatchActionsTest, RunningAnalysisRefusesEveryBatchAction) {
    window->queue().add("/nirgendwo.mp3");
    window->batch_edit_tags();
    window->batch_change_cover();
    window->batch_rename();
    window->queue().remove_all();
    const auto infos = of_kind(*prompts, "information");
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].text, QStringLiteral(u"Hãy chờ phân tích xong trước khi sửa hàng loạt."));
    EXPECT_EQ(infos[1].text, QStringLiteral(u"Hãy chờ phân tích xong trước khi thay Cover."));
    EXPECT_EQ(infos[2].text, QStringLiteral(u"Hãy chờ phân tích xong trước khi đổi tên."));
    EXPECT_TRUE(of_kind(*prompts, "run_dialog").empty());
}

}  // namespace
}  // namespace korvane::mainwindow
