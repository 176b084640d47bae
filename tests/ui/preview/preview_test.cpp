// The preview player through a real sound server with silent outputs: every container the
// program reads plays, the read-outs follow, seeking moves the position, the next-track action
// walks the rows, missing and damaged files give their messages, and the output device list
// offers the system default and the server's outputs, with the choice stored by description.
#include <QAudioDevice>
#include <QAudioOutput>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSlider>
#include <QTableWidgetItem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/process.hpp"
#include "sound_server.hpp"
#include "temp_dir.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/support.hpp"
#include "ui/mainwindow/track_support.hpp"
#include "ui/mainwindow/window_access.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;

// Started before the application object, so that the process's first audio connection reaches it.
class SoundEnvironment : public ::testing::Environment {
public:
    // Filled by start() when the server cannot come up. PreviewTest::SetUp reads it, so each
    // preview test then fails with that reason instead of with a playback timeout.
    static inline std::string failure;
    // Null until SetUp has run, which is why TearDown checks it before stopping the server.
    static inline support::SoundServer* server = nullptr;

    // PULSE_SERVER has to be set before support::qt() runs. The final argument 1 of setenv
    // replaces a value inherited from the shell. When start() fails the variable is left alone,
    // and the tests stop on the failure text.
    void SetUp() override {
        server = new support::SoundServer;
        if (server->start(failure)) ::setenv("PULSE_SERVER", server->address().c_str(), 1);
        support::qt();
    }
    void TearDown() override {
        if (server) server->stop();
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests are run. GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const sound_environment = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

// Short tones in every container, made once per process with ffmpeg.
struct Fixtures {
    // Shared by every test in the process, so a file name used by one test is visible to the
    // others. Files that a test removes or renames carry names of their own for that reason.
    test_support::TempDir folder{"korvane-preview"};
    // Text is only ever appended, so after one failed ffmpeg run each later call of
    // PreviewTest::fixture reports it too.
    std::string failure;

    // The function-local static is built on first use, so the folder is not created before a test
    // asks for it.
    static Fixtures& get() {
        static Fixtures fixtures;
        return fixtures;
    }

    // The name alone decides whether a file is reused: a second call with the same name gives back
    // the first file even if codec or seconds differ. Use a new name for a tone of another length,
    // and repeat the same arguments when sharing one, as the two requests for keep.wav do.
    fs::path make(const std::string& name, const std::string& codec, double seconds) {
        const fs::path path = folder / name;
        if (fs::exists(path)) return path;
        // The lavfi input generates the sine wave, so no source recording is needed. ffmpeg picks
        // the container from the extension in the path, while the codec is given outright. A
        // duration of 8.0 reaches the command as "duration=8.000000".
        const auto result = platform::run_process(
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac", "2", "-c:a", codec,
             path.string()},
            {30.0});
        if (!result.ok()) failure += name + ": ffmpeg failed (" + result.start_error + result.stderr_data + ") ";
        return path;
    }

private:
    Fixtures() = default;
};

// Records the relocation question and answers "Hủy".
class PreviewPrompts : public support::RecordingPrompts {
public:
    // The answer is a button index. With no value in pressed it is the last button, so three
    // buttons give 2. The question is recorded before the answer is chosen, so the tests can check
    // it in both cases.
    std::optional<int> choice(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                              const QString& informative, const std::vector<ChoiceButton>& buttons) override {
        // Main and informative text are joined with "|" so that a test can compare both in one
        // string.
        calls.push_back({"choose", title, text + QStringLiteral("|") + informative});
        for (const auto& button : buttons) choice_buttons << button.text;
        if (pressed) return pressed;
        return static_cast<int>(buttons.size()) - 1;
    }
    QString open_file_name(QWidget*, const QString& caption, const QString&, const QString&) override {
        calls.push_back({"open_file_name", caption, {}});
        return file_answer;
    }
    // Grows with every question and is not cleared, so comparing it with an exact list also shows
    // that only one question was asked.
    QStringList choice_buttons;
    std::optional<int> pressed;  // none: "Hủy"
    // What the file dialog returns; a test sets it before the action that opens the dialog.
    QString file_answer;
};

class PreviewTest : public support::WindowTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body but still call TearDown, so window
    // may be null there.
    void SetUp() override {
        support::WindowTest::SetUp();
        ASSERT_TRUE(SoundEnvironment::failure.empty()) << SoundEnvironment::failure;
        preview_prompts = std::make_shared<PreviewPrompts>();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, preview_prompts);
        // Done before any test adds files, so the setting is already off when the first row
        // appears.
        window->auto_analyze_check->setChecked(false);
        window->quality_scans().reader() = [](const fs::path& path) { return support::measured_now(path); };
    }
    // The player is stopped while its window still exists, and the window goes before the base
    // class cleans up, because the window was built with the history object the fixture supplies.
    // existing() is checked first, so a test that made no player does not fail here.
    void TearDown() override {
        if (window && window->preview().existing()) window->preview().existing()->stop();
        window.reset();
        support::WindowTest::TearDown();
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a path. A failed fixture is therefore reported while the test carries
    // on.
    fs::path fixture(const std::string& name, const std::string& codec, double seconds = 4.0) {
        const fs::path path = Fixtures::get().make(name, codec, seconds);
        EXPECT_TRUE(Fixtures::get().failure.empty()) << Fixtures::get().failure;
        return path;
    }

    // Adds the files and gives the records in row order.
    std::vector<TrackPtr> add(const std::vector<fs::path>& paths) {
        QStringList texts;
        for (const fs::path& path : paths) texts << QString::fromStdString(path.string());
        // The rows are read back straight after this call, without turning the event loop, so the
        // helper relies on the rows being in the table when add_paths returns.
        window->add_paths(texts);
        std::vector<TrackPtr> rows;
        // Each row's record is looked up by the key stored under Qt::UserRole in the index column.
        // The result follows the table, not the order of the arguments, so tests that need a
        // certain file compare the paths. Rows from earlier calls are included.
        for (int row = 0; row < window->table->rowCount(); ++row)
            rows.push_back(window->tracks().records().find(window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString()));
        return rows;
    }

    int row_of(const TrackPtr& record) {
        for (int row = 0; row < window->table->rowCount(); ++row)
            if (window->tracks().records().find(window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString()) == record)
                return row;
        return -1;
    }

    ::testing::AssertionResult playing(const TrackPtr& record, qint64 beyond_ms = 0, int timeout_ms = 10000) {
        // fs::canonical throws when the file does not exist, so this helper may only be asked
        // about a record whose file is on disk.
        const QString key = WindowAccess::_media_path_key(QString::fromStdString(fs::canonical(record->path).string()));
        const bool reached = support::wait_until(
            [&] {
                // All three conditions must hold at the same moment. The source key rules out a
                // previous file that is still playing, and the strict comparison means that even
                // the default of 0 needs the position to have moved to at least 1 ms.
                return internals(*window)._preview_player()->playbackState() == QMediaPlayer::PlayingState &&
                       internals(*window)._player_source_key() == key && internals(*window)._preview_player()->position() > beyond_ms;
            },
            timeout_ms);
        if (reached) return ::testing::AssertionSuccess();
        // The state is read again for the message, so it shows the player after the timeout rather
        // than at the last poll.
        return ::testing::AssertionFailure()
               << record->path.filename().string() << " not playing past " << beyond_ms << " ms: state "
               << int(internals(*window)._preview_player()->playbackState()) << ", media status " << int(internals(*window)._preview_player()->mediaStatus())
               << ", position " << internals(*window)._preview_player()->position() << ", source "
               << internals(*window)._player_source_key().toStdString() << ", status line "
               << window->status_label->text().toStdString();
    }

    std::shared_ptr<PreviewPrompts> preview_prompts;
    std::unique_ptr<MainWindow> window;
};

// The structured binding in the test takes the members in declaration order, so name has to stay
// before codec.
struct Container {
    const char* name;
    const char* codec;
};

class ContainerTest : public PreviewTest, public ::testing::WithParamInterface<Container> {};

TEST_P(ContainerTest, PlaysWithReadOutsAndSeeks) {
    const auto& [name, codec] = GetParam();
    // Long enough that a slow start on a loaded machine still leaves time to seek before the end.
    const std::vector<TrackPtr> rows = add({fixture(name, codec, 8.0)});
    ASSERT_EQ(rows.size(), 1U);
    // The checks up to the wait run without an event loop turn, so they cover what play_track sets
    // by itself, before the player has reported anything.
    window->play_track(rows[0]);
    // Request numbers start at 1 in a new window, and each test has its own window.
    EXPECT_EQ(window->preview().last_request(), 1);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phát"));
    EXPECT_EQ(window->track_title->text(), QString::fromLatin1(name));
    EXPECT_EQ(window->now_playing_name->toolTip(), QString::fromLatin1(name));

    // Going past 1100 ms leaves the first second behind, so the position read-out has a reason to
    // change from 0:00.
    ASSERT_TRUE(playing(rows[0], 1100)) << window->status_label->text().toStdString() << " state "
                                        << int(internals(*window)._preview_player()->playbackState()) << " status "
                                        << int(internals(*window)._preview_player()->mediaStatus());
    EXPECT_FALSE(window->preview().pending_request().has_value());
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"Ⅱ  Tạm dừng"));
    // The player's own duration report set the seek bar and the read-out (the record had none).
    EXPECT_TRUE(window->seek_slider->isEnabled());
    // The slider counts milliseconds, so 8 seconds is 8000. The margin of 200 allows for codecs
    // that store sound in fixed-size frames and pad the ends.
    EXPECT_NEAR(window->seek_slider->maximum(), 8000, 200);
    EXPECT_EQ(window->preview_duration_label->text(), QStringLiteral("0:08"));
    // The position reports move the read-out and the handle.
    EXPECT_TRUE(support::wait_until([&] { return window->preview_position_label->text() != QStringLiteral("0:00"); }));
    EXPECT_GT(window->seek_slider->value(), 0);

    // Releasing the handle at 3 s moves the player there.
    window->seek_slider->setSliderDown(true);
    // setSliderDown emits the pressed and released signals, so these three calls replay a drag
    // without a mouse. The value has to be set before the release, as the release is what should
    // trigger the seek.
    window->seek_slider->setValue(3000);
    window->seek_slider->setSliderDown(false);
    EXPECT_TRUE(support::wait_until([&] { return internals(*window)._preview_player()->position() >= 3000; }))
        << internals(*window)._preview_player()->position();
    // The read-out shows 0:03 for about a second of playback, so the text is polled rather than
    // checked once.
    EXPECT_TRUE(support::wait_until([&] { return window->preview_position_label->text() == QStringLiteral("0:03"); }));
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, ContainerTest,
                         ::testing::Values(Container{"tone.mp3", "libmp3lame"}, Container{"tone.flac", "flac"},
                                           Container{"tone.ogg", "libvorbis"}, Container{"tone.opus", "libopus"},
                                           Container{"tone.m4a", "aac"}, Container{"tone.wav", "pcm_s16le"},
                                           Container{"tone.aiff", "pcm_s16be"}),
                         [](const ::testing::TestParamInfo<Container>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the dot cannot stay. For "tone.mp3" the dot is at index 4
                             // and substr(5) gives "mp3". The extensions must differ, because test
                             // names must be unique.
                             std::string name = info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

TEST_F(PreviewTest, PauseResumeAndTheSameTrackAgain) {
    // Six seconds leave room for the pause and both resumes before the track ends.
    const std::vector<TrackPtr> rows = add({fixture("pause.wav", "pcm_s16le", 6.0)});
    window->table->selectRow(0);
    window->play_button->click();  // stopped: plays the selected row
    ASSERT_TRUE(playing(rows[0], 300));

    window->play_button->click();
    EXPECT_EQ(internals(*window)._preview_player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"▶  Phát tiếp"));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã tạm dừng"));
    const qint64 paused_at = internals(*window)._preview_player()->position();

    // A double click on the paused track resumes it where it was: no new request.
    internals(*window)._play_double_clicked(window->table->item(0, 3));
    // Still 1: resuming must not load the file again, which would take a new number and start from
    // the beginning.
    EXPECT_EQ(window->preview().last_request(), 1);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phát"));
    // Waiting for 200 ms beyond the paused position shows that playback really went on, not just
    // that the state changed.
    ASSERT_TRUE(playing(rows[0], paused_at + 200));
    EXPECT_GE(internals(*window)._preview_player()->position(), paused_at);

    // The first click pauses and the second resumes. Resuming by the button gives "Đang phát
    // tiếp", while the double click above gave "Đang phát".
    window->play_button->click();
    window->play_button->click();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phát tiếp"));
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"Ⅱ  Tạm dừng"));
}

TEST_F(PreviewTest, OnlyTheLatestOfTwoQuickRequestsPlays) {
    const std::vector<TrackPtr> rows = add({fixture("first.flac", "flac"), fixture("second.ogg", "libvorbis")});
    ASSERT_EQ(rows.size(), 2U);
    // Both requests are made without an event loop turn between them, so the first is replaced
    // before any queued report for it can be delivered.
    window->play_track(rows[0]);
    window->play_track(rows[1]);
    EXPECT_EQ(window->preview().last_request(), 2);
    ASSERT_TRUE(playing(rows[1], 500));
    support::turn_loop(300);  // late reports of the first file change nothing
    // The short timeout is enough because the second file was already playing; this only checks
    // that it was not replaced.
    EXPECT_TRUE(playing(rows[1], 0, 100));
    EXPECT_EQ(window->now_playing_name->toolTip(), QString::fromStdString(rows[1]->path.filename().string()));
}

TEST_F(PreviewTest, APauseWhileLoadingIsNotUndoneByTheLoad) {
    const std::vector<TrackPtr> rows = add({fixture("slow.flac", "flac", 4.0)});
    window->play_track(rows[0]);
    // Comes before the event loop turns, so the load is still under way. The pause has to drop the
    // pending request, or the deferred start would begin playback later.
    window->pause_current_track();
    EXPECT_FALSE(window->preview().pending_request().has_value());
    // The load ends with the player paused; its statuses and the deferred start come and go.
    ASSERT_TRUE(support::wait_until([&] {
        // Either status means that loading is over; which one is seen depends on the moment of the
        // poll.
        const QMediaPlayer::MediaStatus status = internals(*window)._preview_player()->mediaStatus();
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
    })) << int(internals(*window)._preview_player()->mediaStatus());
    support::settle();
    // Checked as "not playing" rather than "paused", since what matters is that the load did not
    // start the sound.
    EXPECT_NE(internals(*window)._preview_player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"▶  Phát tiếp"));
    window->play_button->click();
    EXPECT_TRUE(playing(rows[0], 300));
}

TEST_F(PreviewTest, ReportsOfThePreviousFileWhileTheNextIsSetUpChangeNothing) {
    const std::vector<TrackPtr> rows = add({fixture("old.wav", "pcm_s16le", 6.0), fixture("new.opus", "libopus")});
    ASSERT_EQ(rows.size(), 2U);
    // add() returns table order, so the two records are told apart by file name.
    const TrackPtr old_track = rows[0]->path.filename() == "old.wav" ? rows[0] : rows[1];
    const TrackPtr new_track = old_track == rows[0] ? rows[1] : rows[0];
    window->play_track(old_track);
    ASSERT_TRUE(playing(old_track, 300));

    // The state while the next request is being set up: it is expected and pending, the player
    // still holds the old file and reports for it.
    WindowAccess::expect_source(window->preview(), WindowAccess::_media_path_key(QString::fromStdString(fs::canonical(new_track->path).string())));
    // 7 differs from the real request number 1, so a handler that wrongly accepted a report would
    // visibly change or clear it.
    WindowAccess::set_pending_request(window->preview(), 7);
    const QString status = window->status_label->text();
    const QString position = window->preview_position_label->text();
    // Qt signals are public functions, so they can be emitted from outside and reach the window's
    // handlers while the player itself keeps playing the old file. No event loop turn happens
    // before the checks, so a genuine position report cannot disturb them.
    emit internals(*window)._preview_player()->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("old file failed"));
    emit internals(*window)._preview_player()->mediaStatusChanged(QMediaPlayer::LoadedMedia);
    emit internals(*window)._preview_player()->positionChanged(123456);
    emit internals(*window)._preview_player()->durationChanged(999999);
    EXPECT_EQ(window->status_label->text(), status);
    EXPECT_EQ(window->preview().pending_request(), 7);
    EXPECT_EQ(window->preview_position_label->text(), position);
    // 999999 ms is 999 whole seconds, which is 16 minutes and 39 seconds: the text an accepted
    // duration report would give.
    EXPECT_NE(window->preview_duration_label->text(), QStringLiteral("16:39"));
    // A deferred start of an older request does nothing either.
    internals(*window)._start_pending_play(6, window->preview().expected_source());
    EXPECT_EQ(window->preview().pending_request(), 7);
}

TEST_F(PreviewTest, EndOfTrackStopsAndNextWalksTheRowsHiddenOnesIncluded) {
    const std::vector<TrackPtr> rows =
        add({fixture("one.wav", "pcm_s16le", 1.0), fixture("two.wav", "pcm_s16le", 1.0), fixture("three.wav", "pcm_s16le", 1.0)});
    ASSERT_EQ(rows.size(), 3U);
    window->play_track(rows[0]);
    // No threshold is given, because the tones last one second and a higher one could be missed
    // between two polls.
    ASSERT_TRUE(playing(rows[0]));
    ASSERT_TRUE(support::wait_until([&] { return internals(*window)._preview_player()->mediaStatus() == QMediaPlayer::EndOfMedia; }));
    // The result is not used here; the text is checked after settle(), so a late start of another
    // track would show as well.
    support::wait_until([&] { return window->play_button->text() == QStringLiteral(u"▶  Nghe thử"); });
    support::settle();
    // The end of a track is not followed by the next one.
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"▶  Nghe thử"));
    EXPECT_EQ(window->preview().last_request(), 1);

    window->next_button->click();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phát"));
    ASSERT_TRUE(playing(rows[1]));
    // The next-track action also moves the selection, so the table shows the row being played.
    const auto selected = window->table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 1);

    // A row the search filter hides is still the next one.
    window->search_input->setText(QString::fromStdString(rows[1]->path.stem().string()));
    ASSERT_FALSE(window->table->isRowHidden(1));
    ASSERT_TRUE(window->table->isRowHidden(2));
    window->next_button->click();
    ASSERT_TRUE(playing(rows[2]));
    window->next_button->click();  // after the last row comes the first
    ASSERT_TRUE(playing(rows[0]));
    // One play_track call and three clicks on the next button make four requests.
    EXPECT_EQ(window->preview().last_request(), 4);
}

TEST_F(PreviewTest, NextWithoutASourceFollowsTheSelection) {
    const std::vector<TrackPtr> rows = add({fixture("a1.wav", "pcm_s16le", 1.0), fixture("a2.wav", "pcm_s16le", 1.0),
                                            fixture("a3.wav", "pcm_s16le", 1.0), fixture("a4.wav", "pcm_s16le", 1.0)});
    ASSERT_EQ(rows.size(), 4U);
    // Multi-selection keeps row 2 selected when row 0 is added. In single selection the second
    // call would replace the first and the test would no longer have two candidates.
    window->table->setSelectionMode(QAbstractItemView::MultiSelection);
    window->table->selectRow(2);
    window->table->selectRow(0);
    window->play_next_track();
    // Row 1 follows row 0. Had the search started from row 2, which was selected first, row 3
    // would play.
    EXPECT_TRUE(playing(rows[1]));
}

TEST_F(PreviewTest, AMissingFileIsMarkedAndOfferedForRelocation) {
    const fs::path gone = Fixtures::get().folder / "gone.wav";
    // The file to be removed is a separate copy, so the shared keep.wav stays in place for the
    // track that goes on playing.
    fs::copy_file(fixture("keep.wav", "pcm_s16le", 3.0), gone, fs::copy_options::overwrite_existing);
    const std::vector<TrackPtr> rows = add({fixture("keep.wav", "pcm_s16le", 3.0), gone});
    ASSERT_EQ(rows.size(), 2U);
    const TrackPtr keep = rows[0]->path == gone ? rows[1] : rows[0];
    const TrackPtr missing = rows[0]->path == gone ? rows[0] : rows[1];
    window->play_track(keep);
    ASSERT_TRUE(playing(keep, 200));
    // Removed only after it was added, so that its record exists and the loss is first noticed
    // when playing.
    fs::remove(gone);

    window->play_track(missing);
    // Checked directly after play_track, so the question must be asked within that call.
    ASSERT_FALSE(preview_prompts->calls.empty());
    EXPECT_EQ(preview_prompts->calls.back().kind, QStringLiteral("choose"));
    EXPECT_EQ(preview_prompts->calls.back().title, QStringLiteral(u"Không tìm thấy file gốc"));
    EXPECT_EQ(preview_prompts->calls.back().text,
              QStringLiteral(u"Không tìm thấy file gốc:\n") + QString::fromStdString(gone.string()) +
                  QStringLiteral(u"|Bạn có thể chọn lại file hoặc quét một thư mục để tự tìm."));
    EXPECT_EQ(preview_prompts->choice_buttons, (QStringList{QStringLiteral(u"Tìm file"), QStringLiteral(u"Tự động tìm"),
                                                            QStringLiteral(u"Hủy")}));
    EXPECT_EQ(missing->status, core::TrackStatus::Missing);
    EXPECT_EQ(missing->error, "File không còn ở vị trí cũ: " + gone.string());
    // Cancelled: the track that played goes on.
    EXPECT_EQ(window->preview().last_request(), 1);
    EXPECT_TRUE(playing(keep, 0, 1000));
}

TEST_F(PreviewTest, AMissingFileFoundAgainIsPlayed) {
    const fs::path gone = Fixtures::get().folder / "moved-away.wav";
    const fs::path found = Fixtures::get().folder / "found-again.wav";
    fs::copy_file(fixture("origin.wav", "pcm_s16le", 3.0), gone, fs::copy_options::overwrite_existing);
    const std::vector<TrackPtr> rows = add({gone});
    ASSERT_EQ(rows.size(), 1U);
    // The rename leaves the old path empty and puts the same sound under another name, as if the
    // user had moved the file.
    fs::rename(gone, found);
    preview_prompts->pressed = 0;  // "Tìm file"
    preview_prompts->warning_question_answer = QMessageBox::Yes;  // the names differ: use it anyway
    preview_prompts->file_answer = QString::fromStdString(found.string());
    window->table->selectRow(0);
    window->play_track(rows[0]);
    // The record is looked up by its new path, so this also checks that the relocation updated the
    // key in the collection and not just the player's source.
    const TrackPtr moved = window->tracks().records().find(QString::fromStdString(found.string()));
    ASSERT_TRUE(moved) << window->status_label->text().toStdString();
    EXPECT_TRUE(playing(moved, 200));
}

TEST_F(PreviewTest, ADamagedFileReportsThePlayersError) {
    // Text where sound should be: the media back end cannot tell what the stream is.
    const fs::path broken = Fixtures::get().folder / "broken.mp3";
    {
        // The inner scope closes the stream, so all the text is on disk before the file is added.
        // The phrase has 20 characters, so 4000 repeats give 80,000 bytes.
        std::ofstream out(broken, std::ios::binary);
        for (int i = 0; i < 4000; ++i) out << "khong phai am thanh ";
    }
    const std::vector<TrackPtr> rows = add({broken});
    ASSERT_EQ(rows.size(), 1U);
    window->play_track(rows[0]);
    const QString prefix = QStringLiteral(u"Không phát được bài đang chọn: ");
    // The player reports its error asynchronously, so the label is polled. The size check that
    // follows makes sure that the player's own text comes after the prefix.
    ASSERT_TRUE(support::wait_until([&] { return window->status_label->text().startsWith(prefix); }, 10000))
        << window->status_label->text().toStdString() << " | status " << int(internals(*window)._preview_player()->mediaStatus()) << " state "
        << int(internals(*window)._preview_player()->playbackState()) << " error " << int(internals(*window)._preview_player()->error()) << " "
        << internals(*window)._preview_player()->errorString().toStdString();
    EXPECT_GT(window->status_label->text().size(), prefix.size());
    EXPECT_EQ(window->play_button->text(), QStringLiteral(u"▶  Nghe thử"));
    EXPECT_FALSE(window->seek_slider->isEnabled());
    EXPECT_FALSE(window->preview().pending_request().has_value());
    EXPECT_EQ(window->now_playing_name->toolTip(), QStringLiteral("broken.mp3"));
}

TEST_F(PreviewTest, DeviceListOffersTheDefaultAndTheServersOutputs) {
    const QString default_description = QMediaDevices::defaultAudioOutput().description();
    // Either sink may be the default. Any other name would mean that Qt was talking to a different
    // sound server, and the remaining checks would make no sense.
    ASSERT_TRUE(default_description == QLatin1String(support::SINK_A) || default_description == QLatin1String(support::SINK_B))
        << default_description.toStdString();
    QComboBox* combo = window->output_device_combo;
    EXPECT_EQ(combo->itemText(0), QStringLiteral(u"Mặc định hệ thống · ") + default_description);
    EXPECT_EQ(combo->itemData(0).toInt(), -1);
    EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), combo->itemText(0));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->toolTip(), QStringLiteral(u"Loa nghe thử: Mặc định hệ thống"));
    // findText matches the whole text by default, so it cannot hit entry 0, which only ends with
    // the description. The index is searched for because the order of the outputs is not fixed.
    const int index_b = combo->findText(QLatin1String(support::SINK_B));
    ASSERT_GE(index_b, 1);
    EXPECT_GE(combo->findText(QLatin1String(support::SINK_A)), 1);
    // Entry 0 is the system default with the value -1, so the outputs are shifted by one: an
    // output at index 2 carries the value 1.
    EXPECT_EQ(combo->itemData(index_b).toInt(), index_b - 1);
    // Filling the list wrote nothing.
    EXPECT_FALSE(support::store().contains(QStringLiteral("preview_output_device")));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Sẵn sàng"));

    // Picking B while a track plays: stored by its description, the track goes on.
    const std::vector<TrackPtr> rows = add({fixture("device.wav", "pcm_s16le", 6.0)});
    window->play_track(rows[0]);
    ASSERT_TRUE(playing(rows[0], 300));
    // Changing the index from code emits currentIndexChanged as a user's choice does, so the
    // window's normal handling runs.
    combo->setCurrentIndex(index_b);
    EXPECT_EQ(support::store().value(QStringLiteral("preview_output_device")).toString(), QLatin1String(support::SINK_B));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Loa nghe thử: ") + QLatin1String(support::SINK_B));
    EXPECT_EQ(internals(*window)._preview_player()->audioOutput()->device().description(), QLatin1String(support::SINK_B));
    const qint64 switched_at = internals(*window)._preview_player()->position();
    // The position has to grow past the point of the switch, which shows that changing the output
    // neither stopped nor restarted the track.
    EXPECT_TRUE(playing(rows[0], switched_at + 300));
    internals(*window)._preview_player()->stop();

    // The next window selects B again, writing nothing and saying nothing.
    auto again = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, preview_prompts);
    EXPECT_EQ(again->output_device_combo->currentText(), QLatin1String(support::SINK_B));
    EXPECT_EQ(internals(*again)._preview_player()->audioOutput()->device().description(), QLatin1String(support::SINK_B));
    EXPECT_FALSE(again->status_label->text().startsWith(QStringLiteral(u"Loa nghe thử")));

    // Back to the system default.
    again->output_device_combo->setCurrentIndex(0);
    // The default is stored as a fixed word and not as the current device's description, which
    // keeps "follow the system" distinct from choosing that device by name.
    EXPECT_EQ(support::store().value(QStringLiteral("preview_output_device")).toString(), QStringLiteral("system_default"));
    EXPECT_EQ(again->status_label->text(), QStringLiteral(u"Loa nghe thử: Mặc định hệ thống"));

    // A stored device that is not there: the default is used and the choice stays.
    {
        // sync() writes the value out before the refresh below reads the settings again.
        QSettings store = support::store();
        store.setValue(QStringLiteral("preview_output_device"), QStringLiteral("Loa đã rút"));
        store.sync();
    }
    internals(*again)._refresh_audio_outputs();
    EXPECT_EQ(again->output_device_combo->currentIndex(), 0);
    // The stored text must survive the fallback; overwriting it with the default would lose the
    // user's choice while the device is unplugged.
    EXPECT_EQ(support::store().value(QStringLiteral("preview_output_device")).toString(), QStringLiteral(u"Loa đã rút"));
}

}  // namespace
}  // namespace korvane::mainwindow
