// Drops onto the drop zone and the results table, through synthetic drag and drop events.
#include "support.hpp"
#include "ui/widgets/widgets.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace korvane::widgets {
namespace {

// The drag and drop events keep only a raw pointer to the data, so the caller has to hold the
// returned object until the event has been handled.
std::unique_ptr<QMimeData> urls(const QStringList& texts) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& text : texts) list.append(QUrl(text));
    data->setUrls(list);
    return data;
}

// The text looks like a path but is no URL list, so it checks that the widgets go by the kind of
// data and not by its content.
std::unique_ptr<QMimeData> plain_text() {
    auto data = std::make_unique<QMimeData>();
    data->setText(QStringLiteral("/tmp/song.mp3"));
    return data;
}

// An empty `paths` marks a drag that carries URLs but no local file; the tests derive the expected
// signal count from it.
struct DropCase {
    const char* name;
    QStringList urls;
    QStringList paths;
};

// In the first case the web link falls out, the two local files keep their order and %20 is
// decoded to a space. The second case shows that duplicates stay and that a folder is passed on
// like a file.
const DropCase DROP_CASES[] = {
    {"two local files around a web link",
     {"file:///tmp/a%20b.flac", "https://example.com/c.mp3", "file:///music/d.wav"},
     {"/tmp/a b.flac", "/music/d.wav"}},
    {"a folder and the same file twice, in drag order",
     {"file:///music/set", "file:///music/z.mp3", "file:///music/z.mp3"},
     {"/music/set", "/music/z.mp3", "/music/z.mp3"}},
    {"web links only", {"https://example.com/a.mp3", "ftp://example.com/b.mp3"}, {}},
};

TEST(PathsFromDrop, KeepsLocalFilesInOrder) {
    support::qt();
    for (const DropCase& c : DROP_CASES) {
        SCOPED_TRACE(c.name);
        const auto data = urls(c.urls);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // The event starts out ignored, so the last check shows that reading the paths leaves the
        // acceptance to the caller.
        event.ignore();
        EXPECT_EQ(paths_from_drop(&event), c.paths);
        EXPECT_FALSE(event.isAccepted());
    }
}

// Sends a drop to `target` and reports whether it was accepted; `spy` records the signal.
bool drop_on(QWidget* target, const QMimeData* data) {
    // sendEvent delivers synchronously, so a signal the target emits has already reached the
    // test's spy when this returns.
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

bool drag_enter(QWidget* target, const QMimeData* data) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

TEST(DropZoneTest, BuildsItsLookAndHint) {
    support::qt();
    DropZone zone;
    EXPECT_EQ(zone.parent(), nullptr);
    EXPECT_TRUE(zone.acceptDrops());
    EXPECT_EQ(zone.minimumHeight(), 104);
    EXPECT_TRUE(zone.styleSheet().startsWith(QStringLiteral("QFrame { background:#171c23; border:2px dashed #8f6632;")));
    const auto labels = zone.findChildren<QLabel*>();
    // Stops the test here if the count is wrong, as the checks below index the first label.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(),
              QStringLiteral("Kéo & thả file nhạc hoặc thư mục vào đây\nMP3 · WAV · FLAC · M4A · AAC · OGG · OPUS"));
    // Mouse events over the hint pass through to the zone beneath it.
    EXPECT_TRUE(labels[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(labels[0]->alignment(), Qt::AlignCenter);
}

// The enter and the drop follow different rules: a drag of web links only is accepted on entering,
// because it carries URLs, but its drop is refused and emits nothing. Plain text is already
// refused on entering.
TEST(DropZoneTest, EmitsLocalPathsAndAcceptsOnlyDropsThatHaveSome) {
    support::qt();
    DropZone zone;
    QSignalSpy spy(&zone, &DropZone::files_dropped);
    for (const DropCase& c : DROP_CASES) {
        SCOPED_TRACE(c.name);
        spy.clear();
        const auto data = urls(c.urls);
        EXPECT_TRUE(drag_enter(&zone, data.get()));
        const bool accepted = drop_on(&zone, data.get());
        EXPECT_EQ(accepted, !c.paths.isEmpty());
        ASSERT_EQ(spy.count(), c.paths.isEmpty() ? 0 : 1);
        if (!c.paths.isEmpty()) {
            // First emission, first argument: the list of paths.
            EXPECT_EQ(spy.at(0).at(0).toStringList(), c.paths);
        }
    }
    const auto text = plain_text();
    EXPECT_FALSE(drag_enter(&zone, text.get()));
}

// The events go to the viewport, which is where a scroll area receives its drags. Unlike the drop
// zone test, this one makes no claim about the acceptance of a drop without local paths, only that
// it emits nothing.
TEST(DropTableDrops, EmitsLocalPathsAndAcceptsUrlDrags) {
    support::qt();
    DropTable table(0, 10);
    table.resize(300, 200);
    table.show();
    QApplication::processEvents();
    QSignalSpy spy(&table, &DropTable::files_dropped);
    for (const DropCase& c : DROP_CASES) {
        SCOPED_TRACE(c.name);
        spy.clear();
        const auto data = urls(c.urls);
        EXPECT_TRUE(drag_enter(table.viewport(), data.get()));
        // The move is checked separately because Qt asks again while the drag is over the widget,
        // and a refused move would prevent the drop.
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        move.ignore();
        QApplication::sendEvent(table.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        const bool accepted = drop_on(table.viewport(), data.get());
        ASSERT_EQ(spy.count(), c.paths.isEmpty() ? 0 : 1);
        if (!c.paths.isEmpty()) {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(spy.at(0).at(0).toStringList(), c.paths);
        }
    }
    // Plain text goes to the table's own handling, which takes no drops here.
    const auto text = plain_text();
    EXPECT_FALSE(drag_enter(table.viewport(), text.get()));
    EXPECT_FALSE(drop_on(table.viewport(), text.get()));
    EXPECT_EQ(spy.count(), 0);
}

}  // namespace
}  // namespace korvane::widgets
