// The selection counter and buttons, the detail card, and files dropped anywhere on the window.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::WindowTest;

// Drives a whole MainWindow through its widgets and events and reads back what it shows. Each test
// selects table rows or hands the window a drag or drop event, then compares the counter, buttons,
// detail card or status text. Rows follow the order of the add calls, and the card takes a track's
// values when its row is selected, so tests fill in a track's fields between those two steps.
// TearDown ends the scans first, then the window, and only then the base fixture.
class Selection : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        // Replaced before a test adds its first track, so no row can exist while the previous
        // reader is still in place.
        window->quality_scans().reader() = [](const fs::path& path) { return support::measured_now(path); };
    }
    void TearDown() override {
        // Waits until the scan pool is idle, so no scan is still running while the window or the
        // folder with its files is being destroyed.
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    // Registers the track under its path key first and then appends its table row. The returned
    // pointer is the object that was registered, so a test can change its fields afterwards and
    // see them on the card. With `create` false the window knows the path but the file is not
    // made.
    TrackPtr add(const std::string& name, bool create = true) {
        if (create) support::touch_text(folder / name);
        auto track = std::make_shared<core::TrackResult>(folder / name);
        window->tracks().put(path_key(track->path), track);
        internals(*window)._append_row(*track);
        return track;
    }
    void select_rows(std::initializer_list<int> rows) { support::select_table_rows(*window->table, rows); }
    std::vector<QPushButton*> buttons() const {
        return {window->batch_tag_button, window->batch_cover_button, window->batch_rename_button,
                window->clear_selection_button};
    }
    Folder folder;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Selection, CounterButtonsAndTheFirstSelectedRow) {
    std::vector<TrackPtr> tracks;
    for (int i = 0; i < 8; ++i) tracks.push_back(add("t" + core::format_int(i) + ".mp3"));
    tracks[2]->camelot = "8B";
    tracks[2]->musical_key = "C Major";
    tracks[2]->bpm = 128.5;
    // Zero counts as a set value, unlike a missing energy: the tooltip gives 0/10 points instead
    // of asking for an analysis.
    tracks[2]->energy = 0;
    tracks[2]->confidence = 0.865;
    // Row 7 is named first, yet the card must show t2.mp3: the topmost selected row counts, not
    // the order in this list.
    select_rows({7, 2});
    EXPECT_EQ(window->selected_count_label->text(), QStringLiteral(u"Đã chọn: 2 bài"));
    for (QPushButton* b : buttons()) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(window->track_title->text(), QStringLiteral("t2.mp3"));
    EXPECT_EQ(window->track_title->toolTip(), path_key(tracks[2]->path));
    EXPECT_EQ(window->key_chip->text(), QStringLiteral("8B"));
    EXPECT_EQ(window->key_chip->toolTip(), QStringLiteral(u"DJ Key: 8B — màu sắc giúp nhận diện nhanh nhóm hòa âm."));
    EXPECT_EQ(window->key_name->toolTip(), QStringLiteral(u"Musical Key: C Major."));
    EXPECT_EQ(window->bpm_value->text(), QStringLiteral("128"));
    EXPECT_EQ(window->bpm_value->toolTip(), QStringLiteral(u"Chưa có thông tin beatgrid; hãy phân tích track."));
    EXPECT_EQ(window->energy_value->text(), QStringLiteral("—"));  // 0 is a value in no band
    EXPECT_EQ(window->energy_value->toolTip(),
              QStringLiteral(u"Korva Energy: — · điểm 0/10 — giúp nhận biết độ mạnh của track."));
    EXPECT_EQ(window->confidence_value->text(), QStringLiteral("86%"));
    EXPECT_EQ(window->confidence_value->toolTip(), QStringLiteral(u"Độ tin cậy Key: 86%"));
    EXPECT_EQ(window->camelot_wheel->current(), QStringLiteral("8B"));

    // While analysis runs the buttons stay off; clearing keeps the card.
    window->queue().add(QStringLiteral("/busy.mp3"));
    // With a path in the queue the window counts as busy, so a valid selection updates the counter
    // and the card but leaves the buttons disabled.
    select_rows({3});
    EXPECT_EQ(window->selected_count_label->text(), QStringLiteral(u"Đã chọn: 1 bài"));
    for (QPushButton* b : buttons()) EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(window->track_title->text(), QStringLiteral("t3.mp3"));
    window->queue().remove_all();
    // QPushButton::click does nothing on a disabled button, so the button is switched on by hand
    // in case it is still off from the busy phase.
    window->clear_selection_button->setEnabled(true);
    window->clear_selection_button->click();
    EXPECT_EQ(window->selected_count_label->text(), QStringLiteral(u"Đã chọn: 0 bài"));
    // With nothing selected the buttons are off again, including the one just enabled by hand.
    for (QPushButton* b : buttons()) EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(window->track_title->text(), QStringLiteral("t3.mp3"));
}

TEST_F(Selection, EmptyValuesMissingFileAndConfidenceRounding) {
    TrackPtr gone = add("gone.mp3", false);
    // A confidence of 0.0 is shown as 0%, while the key that was never set shows a dash.
    gone->confidence = 0.0;
    TrackPtr other = add("x.mp3");
    // 0.875 gives 87.5 and is shown as 88%; cutting off the fraction would give 87%. With 0.865
    // shown as 86% in the test above, this fits rounding halves to the even neighbour.
    other->confidence = 0.875;
    // The wheel starts with a key, so the later check for an empty one proves that selecting a
    // track without a key clears it.
    window->camelot_wheel->set_current(QStringLiteral("8A"));
    select_rows({0});
    EXPECT_EQ(window->track_title->text(), QStringLiteral(u"⚠  gone.mp3"));
    EXPECT_EQ(window->key_chip->text(), QStringLiteral("—"));
    EXPECT_EQ(window->key_chip->toolTip(), QStringLiteral(u"DJ Key: chưa có — màu sắc giúp nhận diện nhanh nhóm hòa âm."));
    EXPECT_EQ(window->key_name->toolTip(), QStringLiteral(u"Musical Key: chưa có."));
    EXPECT_EQ(window->energy_value->toolTip(), QStringLiteral(u"Chưa có Korva Energy; hãy phân tích track."));
    EXPECT_EQ(window->confidence_value->text(), QStringLiteral("0%"));
    EXPECT_EQ(window->camelot_wheel->current(), QString());
    select_rows({1});
    EXPECT_EQ(window->confidence_value->text(), QStringLiteral("88%"));
}

// ---- drops on the window ----------------------------------------------------------------------

// Hands a drop to the window as Qt's dispatch would once a drag has entered it (sending it
// through the application needs a running drag).
void deliver(MainWindow& window, QDropEvent& event) { static_cast<QObject&>(window).event(&event); }

// The caller owns the result. An event keeps only the pointer, so the data has to live until the
// event has been delivered.
QMimeData* url_data(const QList<QUrl>& list) {
    auto* data = new QMimeData;
    data->setUrls(list);
    return data;
}

TEST_F(Selection, DragEnterAcceptsUrlsAndRefusesPlainText) {
    QMimeData text;
    text.setText(QStringLiteral("just text"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand so that the flag read after the delivery shows the window's own decision.
    refused.setAccepted(false);
    QCoreApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    // A web address passes the enter step although dropping it alone is refused in the next test:
    // whether a URL is local is decided at the drop.
    std::unique_ptr<QMimeData> web(url_data({QUrl(QStringLiteral("https://example.com/a.mp3"))}));
    QDragEnterEvent allowed(QPoint(10, 10), Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier);
    allowed.setAccepted(false);
    QCoreApplication::sendEvent(window.get(), &allowed);
    EXPECT_TRUE(allowed.isAccepted());
}

TEST_F(Selection, DropAddsLocalFilesAndFoldersOnly) {
    support::touch_text(folder / "crate" / "one.mp3");
    support::touch_text(folder / "crate" / "two.flac");
    support::touch_text(folder / "three.wav");

    std::unique_ptr<QMimeData> web(url_data({QUrl(QStringLiteral("https://example.com/a.mp3"))}));
    QDropEvent nothing(QPointF(10, 10), Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier);
    nothing.setAccepted(false);
    deliver(*window, nothing);
    EXPECT_FALSE(nothing.isAccepted());
    EXPECT_EQ(window->table->rowCount(), 0);

    // One web link, one folder with two files and one single file: the link is passed over and the
    // folder is expanded, so 2 + 1 gives the 3 added tracks in the status text.
    std::unique_ptr<QMimeData> mixed(url_data({QUrl(QStringLiteral("https://example.com/b.mp3")),
                                           QUrl::fromLocalFile(QString::fromStdString((folder / "crate").string())),
                                           QUrl::fromLocalFile(QString::fromStdString((folder / "three.wav").string()))}));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    deliver(*window, drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 3 bài · Tổng 3"));

    // The same files again: skipped, the drop still taken.
    QDropEvent again(QPointF(10, 10), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    again.setAccepted(false);
    deliver(*window, again);
    // Acceptance follows from the local paths in the drop, not from the number of new tracks,
    // which is 0 here.
    EXPECT_TRUE(again.isAccepted());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã thêm 0 bài · Tổng 3"));
}

}  // namespace
}  // namespace korvane::mainwindow
