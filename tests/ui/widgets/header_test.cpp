// Track table header: which section is TRACK, the grip's hit zone and colours, and the resize that
// Qt's own handling drives from the edge.
#include "support.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace korvane::widgets {
namespace {

using support::hex;

// Tests the header's edge logic at two levels: the free geometry functions with plain numbers,
// then a shown four-section header that receives synthetic mouse events and is grabbed as an
// image. The fixture makes the sections 100, 200, 80 and 80 wide, so with section 1 as TRACK the
// edge starts at x = 300, and the expected positions count from there. Hover flag, cursor and grip
// colour are read together because one pointer move changes all three. The probe re-exports the
// hover flag so that the tests can read it.
struct HeaderProbe : TrackTableHeader {
    using TrackTableHeader::_track_boundary_hover;
    using TrackTableHeader::TrackTableHeader;
};

TEST(TrackHeaderGeometry, PropertyToLogicalIndex) {
    // The second argument below, 1, is the fallback. Numbers are truncated toward zero, so 2.7
    // gives 2 and -1.5 gives -1, which is passed on rather than replaced. Strings count only as
    // whole integers, with spaces and a plus sign allowed, so the text "2.5" falls back although
    // the double 2.7 does not.
    const std::pair<QVariant, int> cases[] = {
        {QVariant(), 1},
        {QVariant(2), 2},
        {QVariant(qlonglong(3)), 3},
        {QVariant(2.7), 2},
        {QVariant(-1.5), -1},
        {QVariant(QStringLiteral(" 4 ")), 4},
        {QVariant(QStringLiteral("+2")), 2},
        {QVariant(QStringLiteral("2.5")), 1},
        {QVariant(QStringLiteral("TRACK")), 1},
        {QVariant(QString()), 1},
        {QVariant(std::nan("")), 1},
        {QVariant(QPoint(2, 2)), 1},
    };
    for (const auto& [property, index] : cases) {
        EXPECT_EQ(logical_index_from_property(property, 1), index) << property.toString().toStdString();
    }
}

TEST(TrackHeaderGeometry, HitZoneIsEightPixelsInclusive) {
    const std::pair<double, bool> cases[] = {{330, true}, {322, true}, {338, true},
                                             {321.5, false}, {338.5, false}, {-400, false}};
    for (const auto& [x, near] : cases) EXPECT_EQ(near_boundary(x, 330.0, 8), near) << x;
    // Without an edge there is nothing to be near, whatever the x.
    EXPECT_FALSE(near_boundary(330, std::nullopt, 8));
}

TEST(TrackHeaderGeometry, GripOnlyStrictlyInside) {
    // In a header 400 wide the edge must lie strictly between 1 and 399.
    const std::pair<double, bool> cases[] = {{1, false}, {0, false}, {-20, false}, {1.5, true},
                                             {398.5, true}, {399, false}, {450, false}};
    for (const auto& [boundary, visible] : cases) EXPECT_EQ(grip_visible(boundary, 400), visible) << boundary;
}

TEST(TrackHeaderGeometry, WorkedGrip) {
    // Edge at 330, height 34: the handle reaches 8 px to each side and stops 4 px short of top and
    // bottom, and the arrow lies on the middle line, y = 17.
    const GripGeometry g = grip_geometry(330, 34);
    EXPECT_EQ(g.accent, QLine(330, 3, 330, 31));
    EXPECT_EQ(g.handle, QRectF(QPointF(322, 4), QPointF(338, 30)));
    EXPECT_EQ(g.inner, QRectF(QPointF(322.5, 4.5), QPointF(337.5, 29.5)));
    EXPECT_EQ(g.arrow[0], QLineF(325, 17, 335, 17));
    // Heads 3.5 px in from each tip and 3.5 px up or down.
    EXPECT_EQ(g.arrow[1].p2(), QPointF(328.5, 13.5));
    EXPECT_EQ(g.arrow[2].p2(), QPointF(328.5, 20.5));
    EXPECT_EQ(g.arrow[3].p2(), QPointF(331.5, 13.5));
    EXPECT_EQ(g.arrow[4].p2(), QPointF(331.5, 20.5));
    EXPECT_EQ(g.arrow[1].p1(), QPointF(325, 17));
    EXPECT_EQ(g.arrow[3].p1(), QPointF(335, 17));
}

class TrackHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qt();
        // No rows are needed: the four columns give the horizontal header its four sections.
        model = std::make_unique<QStandardItemModel>(0, 4);
        header = std::make_unique<HeaderProbe>(Qt::Horizontal);
        header->setModel(model.get());
        header->setSectionsMovable(true);
        header->setMinimumSectionSize(20);
        const int sizes[] = {100, 200, 80, 80};
        // The right edges end up at 100, 300, 380 and 460, the last one beyond the header's 420
        // px.
        for (int i = 0; i < 4; ++i) header->resizeSection(i, sizes[i]);
        header->resize(420, 34);
        header->show();
        QApplication::processEvents();
    }

    // Sent straight to the viewport, so the handler has run by the time this returns. Without
    // buttons it is a hover; passing `Qt::LeftButton` imitates a move in mid-drag.
    void move(double x, Qt::MouseButtons buttons = Qt::NoButton) {
        const QPointF at(x, 17);
        QMouseEvent event(QEvent::MouseMove, at, header->viewport()->mapToGlobal(at), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    }
    Qt::CursorShape cursor() const {
        EXPECT_EQ(header->cursor().shape(), header->viewport()->cursor().shape());
        return header->viewport()->cursor().shape();
    }
    // Fill of the grip's handle below its arrow, at the edge `x`.
    QString handle_fill(int x) {
        const QImage image = header->grab().toImage();
        // The handle spans x - 8 to x + 8 and the arrow heads end at y = 20.5, so this point hits
        // plain fill, also clear of the accent line at x.
        return hex(image.pixelColor(x - 5, 17 + 8));
    }

    // Declared before the header so that it is destroyed after it; the header does not own its
    // model.
    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<HeaderProbe> header;
};

TEST_F(TrackHeaderTest, StartsWithTheOpenHandAndItsTips) {
    TrackTableHeader bare(Qt::Horizontal);
    EXPECT_EQ(bare.parent(), nullptr);
    EXPECT_TRUE(bare.hasMouseTracking());
    EXPECT_EQ(bare.cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(bare.viewport()->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(bare.toolTip(), QStringLiteral("↔ Kéo tay nắm giữa TRACK và TIẾN ĐỘ để đổi độ rộng TRACK"));
    EXPECT_EQ(bare.statusTip(),
              QStringLiteral("Kéo tay nắm ↔ giữa TRACK và TIẾN ĐỘ để mở rộng hoặc thu gọn tên track."));
    EXPECT_FALSE(header->_track_boundary_hover);
}

TEST_F(TrackHeaderTest, TrackEdgeFollowsThePropertyWithFallback) {
    EXPECT_EQ(header->_track_boundary_x(), 300.0);  // no property: section 1
    header->setProperty("trackLogicalIndex", 2);
    EXPECT_EQ(header->_track_boundary_x(), 380.0);
    header->setProperty("trackLogicalIndex", QStringLiteral("nope"));
    EXPECT_EQ(header->_track_boundary_x(), 300.0);
    // 9 is a valid number, so the fallback does not apply, but no such section exists and there is
    // no edge.
    header->setProperty("trackLogicalIndex", 9);
    EXPECT_EQ(header->_track_boundary_x(), std::nullopt);
    EXPECT_FALSE(header->_near_track_boundary(0));
    header->setProperty("trackLogicalIndex", 1);
    // `moveSection` takes visual positions while the property holds a logical index, so the same
    // section is still followed after the move.
    header->moveSection(header->visualIndex(1), 0);  // TRACK moved to the front
    EXPECT_EQ(header->_track_boundary_x(), 200.0);
    header->hideSection(1);
    EXPECT_EQ(header->_track_boundary_x(), std::nullopt);
    // This was the edge until the section was hidden; hovering there must no longer count.
    move(200);
    EXPECT_EQ(cursor(), Qt::OpenHandCursor);
}

TEST_F(TrackHeaderTest, HoverNearTheEdgeSetsTheResizeCursorAndBrightGrip) {
    EXPECT_EQ(handle_fill(300), "#293746");
    move(308);
    EXPECT_TRUE(header->_track_boundary_hover);
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);
    EXPECT_EQ(handle_fill(300), "#3f4b59");
    move(308.5);
    EXPECT_FALSE(header->_track_boundary_hover);
    EXPECT_EQ(cursor(), Qt::OpenHandCursor);
    move(292);
    EXPECT_TRUE(header->_track_boundary_hover);
    QEvent leave(QEvent::Leave);
    // The leave event goes to the header itself, not to the viewport as the moves do.
    QApplication::sendEvent(header.get(), &leave);
    EXPECT_FALSE(header->_track_boundary_hover);
    EXPECT_EQ(cursor(), Qt::OpenHandCursor);
    EXPECT_EQ(handle_fill(300), "#293746");
}

TEST_F(TrackHeaderTest, MovesWithTheLeftButtonHeldLeaveHoverAlone) {
    move(300);
    ASSERT_TRUE(header->_track_boundary_hover);
    // 100 is far from the edge at 300, so only the held button keeps the flag and cursor as they
    // were.
    move(100, Qt::LeftButton);
    EXPECT_TRUE(header->_track_boundary_hover);
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);
}

TEST_F(TrackHeaderTest, DraggingTheEdgeResizesTrackAndTheGripFollows) {
    QWidget* view = header->viewport();
    // 299 is the last pixel of section 1. Press to release covers 40 px, so the width grows from
    // 200 to 240 and the edge moves from 300 to 340.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(299, 17));
    QTest::mouseMove(view, QPoint(320, 17));
    QTest::mouseMove(view, QPoint(339, 17));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(339, 17));
    EXPECT_EQ(header->sectionSize(1), 240);
    EXPECT_EQ(header->_track_boundary_x(), 340.0);
    EXPECT_FALSE(header->_track_boundary_hover);
    EXPECT_EQ(handle_fill(340), "#293746");
}

TEST_F(TrackHeaderTest, NoGripAtTheHeadersEnds) {
    header->resize(301, 34);  // TRACK edge at width - 1
    QApplication::processEvents();
    // The edge at 300 is not below 301 - 1, so the grip is left out, as with 399 in a width of
    // 400.
    EXPECT_NE(handle_fill(300), "#293746");
    move(296);
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);  // the pointer still counts as near
}

}  // namespace
}  // namespace korvane::widgets
