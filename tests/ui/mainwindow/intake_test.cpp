// File intake: which files a drop brings in, in which order, and what the window does with them.
#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "store/history.hpp"
#include "support.hpp"
#include "system_faults.hpp"
#include "tags/atomic_edit.hpp"
#include "temp_dir.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::touch_text;
using support::WindowTest;

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const fs::path& p : paths) names.push_back(p.filename().string());
    return names;
}

TEST(ExpandPaths, RealTreeWithLinksHiddenNamesSuffixesAndDuplicates) {
    Folder tree;
    Folder outside;
    const fs::path root = tree.path / "crate";
    for (const char* name : {"a.MP3", "b.flac", "c.txt", "Set.Final.MP3", ".mp3", "a.", "song.mp3.", ".hidden.mp3",
                             "Über.mp3", "Đi.mp3", "\xef\xbd\x81.mp3" /* U+FF41 */, "\xf0\x9f\x98\x80.mp3" /* U+1F600 */,
                             "sub/d.ogg", "sub/deeper/10 intro.mp3", "sub/deeper/2 intro.mp3",
                             "sub/deeper/alpha.mp3", "sub/deeper/Beta.mp3",
                             // the tag writer's temporary copies are never listed
                             ".Track 01.quarne-r4nd8xyz.mp3", "sub/.b.quarne-12345678.flac"})
        touch_text(root / name);
    fs::create_directory(root / "folder.mp3");  // a folder with an audio suffix is no file
    touch_text(outside / "real.wav");
    touch_text(outside / "elsewhere.mp3");
    fs::create_symlink(outside / "real.wav", root / "link to file.wav");
    fs::create_symlink(root / "sub", root / "dirlink");        // a link to a folder below: not followed
    fs::create_symlink(outside.path, root / "outside link");   // nor one to a folder elsewhere
    fs::create_symlink(root / "gone.mp3", root / "dangling.mp3");

    const fs::path relative_b = fs::relative(root / "b.flac", fs::current_path());
    const std::vector<fs::path> inputs = {root, root / "a.MP3", relative_b, root / "sub" / ".." / "c.txt",
                                          root / "missing.mp3", root / "dirlink" / "d.ogg"};
    const std::vector<fs::path> found = expand_audio_paths(inputs);

    // Code-point order of the lower-cased names: digits before letters, "10" before "2", U+FF41
    // before U+1F600 (whose UTF-16 form would sort first).
    const std::vector<std::string> expected = {
        ".hidden.mp3", "10 intro.mp3", "2 intro.mp3", "a.MP3", "alpha.mp3", "b.flac", "Beta.mp3", "d.ogg",
        "real.wav", "Set.Final.MP3", "Über.mp3", "Đi.mp3", "\xef\xbd\x81.mp3", "\xf0\x9f\x98\x80.mp3"};
    EXPECT_EQ(names_of(found), expected);
    for (const fs::path& p : found) {
        EXPECT_TRUE(p.is_absolute()) << p;
        EXPECT_EQ(p, fs::canonical(p)) << p;  // resolved, so each file has one key
    }
    // The link to a file comes back under the file's own path.
    EXPECT_NE(std::find(found.begin(), found.end(), fs::canonical(outside / "real.wav")), found.end());
}

// A folder reached through a link to it, through "..", or by a relative path gives its files
// under their resolved paths, each once however many inputs name it.
TEST(ExpandPaths, AFolderReachedByAnyPathGivesItsFilesUnderTheirResolvedPaths) {
    Folder tree;
    const fs::path real = tree.path / "real crate";
    touch_text(real / "a.mp3");
    touch_text(real / "deeper" / "b.flac");
    fs::create_symlink(real, tree.path / "linked crate");
    const fs::path resolved = fs::canonical(real);
    const std::vector<fs::path> expected = {resolved / "a.mp3", resolved / "deeper" / "b.flac"};
    const std::vector<fs::path> ways[] = {
        {tree.path / "linked crate"},
        {real / "deeper" / ".."},
        {fs::relative(real, fs::current_path())},
        {tree.path / "linked crate" / "deeper", tree.path / "linked crate", real / "deeper" / ".." / "deeper"},
    };
    for (const std::vector<fs::path>& inputs : ways) EXPECT_EQ(expand_audio_paths(inputs), expected) << inputs.front();
}

// A folder that vanishes just as the walk opens it ends that branch only: every other folder is
// still walked.
TEST(ExpandPaths, AFolderThatVanishesUnderTheWalkIsPassedOver) {
    Folder tree;
    const std::vector<std::string> names = {"a/1.mp3", "b/2.mp3", "b/deep/3.mp3", "c/4.mp3", "d/5.mp3", "top.mp3"};
    for (const std::string& name : names) touch_text(tree / name);
    const fs::path root = fs::canonical(tree.path);
    support::SystemFaults faults;
    fs::path vanished;
    support::before_opening_folders([&](const fs::path& folder) {
        if (!vanished.empty() || folder.parent_path() != root) return;
        vanished = folder;
        fs::remove_all(folder);
    });
    const std::vector<fs::path> found = expand_audio_paths({tree.path});
    support::before_opening_folders({});

    ASSERT_FALSE(vanished.empty());
    std::vector<std::string> expected;
    for (const std::string& name : names)
        if (!(root / name).string().starts_with(vanished.string() + "/")) expected.push_back(fs::path(name).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(found), expected) << "vanished: " << vanished;
    EXPECT_EQ(found.size(), names.size() - (vanished.filename() == "b" ? 2 : 1));
}

TEST(ExpandPaths, SuffixRule) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {{"Set.Final.MP3", true}, {"x.Mp3", true}, {"x.aif", true}, {"x.AIFF", true},
                          {"x.opus", true},        {"x.oga", true}, {".mp3", false}, {"a.", false},
                          {"song.mp3.", false},    {"mp3", false},  {"x.mp33", false}, {"x.wma", false},
                          {".hidden.flac", true},  {".x.quarne-abc.mp3", false}};
    Folder tree;
    for (const Case& c : cases) {
        const fs::path file = tree / c.name;
        touch_text(file);
        EXPECT_EQ(expand_audio_paths({file}).size(), c.accepted ? 1u : 0u) << c.name;
    }
}

// The tag writer edits a private copy beside the file; a drop of the folder while it works must
// not list that copy.
TEST(ExpandPaths, TagWritersTemporaryCopiesAreNeverListed) {
    Folder tree;
    const std::vector<std::string> originals = {"Track 01.MP3", "a.b.flac", "Sơn Tùng.m4a", ".hidden.ogg",
                                                std::string(240, 'x') + ".opus"};
    for (const std::string& original : originals) {
        touch_text(tree / original);
        touch_text(tree.path / tags::temporary_copy_name(tree / original, "r4nd_8xy"));
    }
    const std::vector<fs::path> found = expand_audio_paths({tree.path});
    ASSERT_EQ(found.size(), originals.size());
    for (const fs::path& path : found)
        EXPECT_EQ(path.filename().string().find(".quarne-"), std::string::npos) << path;
}

// A copy that a killed tag write left beside its file goes when its folder is taken in, at any
// depth; a copy that a running write holds stays (unlisted), and so does a look-alike name.
TEST(ExpandPaths, LeftoverCopiesGoWhenTheirFolderIsTakenIn) {
    Folder tree;
    const fs::path song = tree / "sub/song.mp3";
    touch_text(song);
    const fs::path leftover = song.parent_path() / tags::temporary_copy_name(song, "r4nd_8xy");
    const fs::path held = song.parent_path() / tags::temporary_copy_name(song, "held_8xy");
    const fs::path alike = song.parent_path() / ".song.quarne-abc.mp3";
    for (const fs::path& p : {leftover, held, alike}) touch_text(p);
    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(names_of(expand_audio_paths({tree.path})), std::vector<std::string>{"song.mp3"});
    ::close(lock);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(alike));
}

// A folder that may not be listed is passed over, the walk goes on. Root reads every folder, so
// as root the check runs again as nobody: the tree and a copy of this test program lie in a folder
// of their own that the user nobody can reach, wherever the build tree is.
TEST(ExpandPaths, UnreadableFolderIsPassedOver) {
    const char* given = std::getenv("KORVANE_UNREADABLE_TREE");
    if (given) {
        const fs::path root = given;
        std::vector<fs::path> found;
        ASSERT_NO_THROW(found = expand_audio_paths({root, root / "locked"}));
        EXPECT_EQ(names_of(found), (std::vector<std::string>{"open.mp3", "z.mp3"}));
        return;
    }
    const test_support::SharedTempDir folder("korvane-unreadable");
    const fs::path root = folder / "tree";
    touch_text(root / "open.mp3");
    touch_text(root / "locked" / "secret.mp3");
    touch_text(root / "later" / "z.mp3");
    fs::permissions(root / "locked", fs::perms::none);
    if (::getuid() != 0) {
        EXPECT_EQ(names_of(expand_audio_paths({root, root / "locked"})), (std::vector<std::string>{"open.mp3", "z.mp3"}));
        fs::permissions(root / "locked", fs::perms::owner_all);
        return;
    }
    for (const fs::path& p : {root, root / "later"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = folder / "test_ui_mainwindow";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KORVANE_UNREADABLE_TREE"), QString::fromStdString(root.string()));
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 QString::fromStdString(program.string()),
                 QStringLiteral("--gtest_filter=ExpandPaths.UnreadableFolderIsPassedOver")});
    ASSERT_TRUE(child.waitForStarted(10000)) << "setpriv (util-linux) is needed to run this check as an ordinary user";
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAllStandardOutput().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output << child.readAllStandardError().toStdString();
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// ---- the window's intake ----------------------------------------------------------------------

class Intake : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        window->quality_scans().reader() = [](const fs::path& path) { return support::measured_now(path); };
        window->slot_observer = [this](const QString& slot, const QVariantList&) { heard.push_back(slot); };
    }
    void TearDown() override {
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    QStringList keys_in_row_order() const {
        QStringList keys;
        for (int row = 0; row < window->table->rowCount(); ++row)
            keys << window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString();
        return keys;
    }
    QStringList keys_in_list_order() const {
        QStringList keys;
        for (const auto& [key, track] : window->tracks().records()) keys << key;
        return keys;
    }
    std::unique_ptr<MainWindow> window;
    QStringList heard;
    Folder music;
};

TEST_F(Intake, DroppedFolderAddsItsAudioFilesNewestFirstAndSavesAtOnce) {
    for (const char* name : {"a.MP3", "b.flac", "c.txt", "sub/d.ogg"}) touch_text(music / name);
    window->add_paths({QString::fromStdString(music.path.string())});

    ASSERT_EQ(window->tracks().records().size(), 3u);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 3 bài · Tổng 3"));
    // Created a, b, d; shown newest first; the list follows the rows.
    const QString a = QString::fromStdString(fs::canonical(music / "a.MP3").string());
    const QString b = QString::fromStdString(fs::canonical(music / "b.flac").string());
    const QString d = QString::fromStdString(fs::canonical(music / "sub/d.ogg").string());
    EXPECT_LE(window->tracks().records().find(a)->added_at, window->tracks().records().find(b)->added_at);
    EXPECT_LE(window->tracks().records().find(b)->added_at, window->tracks().records().find(d)->added_at);
    EXPECT_EQ(keys_in_list_order(), keys_in_row_order());
    for (int row = 0; row < 3; ++row) {
        const QString key = window->table->item(row, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString();
        EXPECT_EQ(WindowAccess::rows(window->tracks()).at(key), row);
        for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
            EXPECT_EQ(window->table->item(row, column)->data(Qt::UserRole).toString(), key);
        const TrackPtr track = window->tracks().records().find(key);
        EXPECT_EQ(track->original_path, track->path);
    }
    EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"3 / 3 bài"));
    // Saved at once, on the window's writer thread; no timer.
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    ASSERT_NE(WindowAccess::writer_pool(window->history()), nullptr);
    WindowAccess::writer_pool(window->history())->waitForDone();
    EXPECT_EQ(store::load_history(history).size(), 3u);
    // Every new file is scanned.
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).size(), 3u);
    // Auto-analysis starts after the current event, not inside the intake.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")), 0);
    EXPECT_TRUE(support::wait_until(
        [&] { return std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")) > 0; }));
    ASSERT_TRUE(support::settle());
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")), 1);
}

TEST_F(Intake, FilesAlreadyListedAreSkippedSilently) {
    touch_text(music / "a.mp3");
    touch_text(music / "b.mp3");
    const QString a = QString::fromStdString((music / "a.mp3").string());
    window->add_paths({a});
    ASSERT_TRUE(window->quality_scans().pool()->waitForDone(5000));
    WindowAccess::writer_pool(window->history())->waitForDone();
    support::wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); });
    TrackPtr first = window->tracks().records().find(QString::fromStdString(fs::canonical(music / "a.mp3").string()));
    first->bpm = 128.0;
    const double added_at = first->added_at;
    const core::AudioQuality quality = first->quality;
    WindowAccess::save_timer(window->history())->stop();
    fs::remove(history);
    fs::create_directory(music / "sub");
    heard.clear();

    // The same file again, through its folder and a path with "..": nothing new.
    window->add_paths({a, QString::fromStdString((music.path / "sub" / ".." / "a.mp3").string())});
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 0 bài · Tổng 1"));
    EXPECT_FALSE(fs::exists(history));  // nothing saved
    EXPECT_EQ(first->bpm, 128.0);
    EXPECT_EQ(first->added_at, added_at);
    EXPECT_EQ(first->quality, quality);
    EXPECT_TRUE(WindowAccess::workers(window->quality_scans()).empty());
    ASSERT_TRUE(support::settle());  // the turn a start would take has passed
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")), 0);

    // With the folder, only the new file counts.
    window->add_paths({QString::fromStdString(music.path.string())});
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 1 bài · Tổng 2"));
}

TEST_F(Intake, NothingUsableAddsNothingAndStartsNothing) {
    touch_text(music / "notes.txt");
    window->auto_analyze_check->setChecked(true);
    window->add_paths({QString::fromStdString((music / "notes.txt").string()),
                       QString::fromStdString((music / "gone.mp3").string()),
                       QString::fromStdString((music / "empty").string())});
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 0 bài · Tổng 0"));
    EXPECT_EQ(window->table->rowCount(), 0);
    EXPECT_FALSE(fs::exists(history));
    ASSERT_TRUE(support::settle());  // the turn a start would take has passed
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")), 0);
}

TEST_F(Intake, WithoutAutoAnalysisNothingStarts) {
    touch_text(music / "a.mp3");
    window->auto_analyze_check->setChecked(false);
    window->add_paths({QString::fromStdString(music.path.string())});
    ASSERT_TRUE(support::settle());  // the turn a start would take has passed
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("analyze_pending")), 0);
}

TEST_F(Intake, ChooserCancelledChangesNothing) {
    window->status_label->setText(QStringLiteral("before"));
    prompts->files_answer = {};
    window->choose_files();
    EXPECT_EQ(window->status_label->text(), QStringLiteral("before"));
    ASSERT_FALSE(prompts->calls.empty());
    EXPECT_EQ(prompts->calls.back().title, QStringLiteral(u"Chọn bài nhạc"));
    EXPECT_TRUE(prompts->calls.back().text.startsWith(QDir(QDir::homePath()).filePath(QStringLiteral("Music")) + "|"));
    EXPECT_TRUE(prompts->calls.back().text.endsWith(
        QStringLiteral(u"|Audio (*.mp3 *.wav *.flac *.m4a *.mp4 *.aac *.ogg *.oga *.opus *.aiff *.aif);;Tất cả file (*)")));

    touch_text(music / "chosen.flac");
    touch_text(music / "readme.txt");
    prompts->files_answer = {QString::fromStdString((music / "chosen.flac").string()),
                             QString::fromStdString((music / "readme.txt").string())};
    window->choose_files();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 1 bài · Tổng 1"));
}

TEST_F(Intake, NewRowsThatMissTheSearchAreHiddenAtOnce) {
    touch_text(music / "Chạy Ngay Đi.mp3");
    touch_text(music / "Gravity.mp3");
    window->search_input->setText(QStringLiteral("chay"));
    window->add_paths({QString::fromStdString(music.path.string())});
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 2 bài · Tổng 2"));
    EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"1 / 2 bài"));
    const int gravity = WindowAccess::rows(window->tracks()).at(QString::fromStdString(fs::canonical(music / "Gravity.mp3").string()));
    EXPECT_TRUE(window->table->isRowHidden(gravity));
}

}  // namespace
}  // namespace korvane::mainwindow
