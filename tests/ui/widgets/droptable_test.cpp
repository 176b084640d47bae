// Results table: sideways pan, held-back selection announcements, coasting and its stops.
#include "support.hpp"
#include "ui/widgets/widgets.hpp"

#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace korvane::widgets {
namespace {

using support::ManualClock;

// Opens the table's internals to the tests.
struct TableProbe : DropTable {
    using DropTable::_advance_momentum;
    using DropTable::_candidate_changed_selection;
    using DropTable::_horizontal_overflow;
    using DropTable::_momentum_position;
    using DropTable::_momentum_timer;
    using DropTable::_momentum_velocity;
    using DropTable::_pan_candidate;
    using DropTable::_panning;
    using DropTable::_record_velocity_sample;
    using DropTable::_release_velocity;
    using DropTable::_remember_selection;
    using DropTable::_restore_selection_after_pan;
    using DropTable::_start_momentum;
    using DropTable::_velocity_samples;
    using DropTable::DropTable;
};

// Ten columns of 200 px in a table 420 px wide give the sideways overflow that panning needs. Time
// comes from `clock`, which moves only when a test moves it, so speeds and coast steps can be
// worked out exactly.
class DropTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qt();
        table = std::make_unique<TableProbe>(8, 10);
        table->set_clock([this] { return clock.now; });
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                table->setItem(row, column, new QTableWidgetItem(QString::number(row * 100 + column)));
        for (int column = 0; column < table->columnCount(); ++column) table->setColumnWidth(column, 200);
        table->resize(420, 320);
        table->show();
        QApplication::processEvents();
        // Created last, so the spy does not see signals from the setup.
        spy = std::make_unique<QSignalSpy>(table.get(), &QTableWidget::itemSelectionChanged);
    }
    void TearDown() override {
        spy.reset();
        table.reset();
    }

    QScrollBar* bar() const { return table->horizontalScrollBar(); }
    QWidget* viewport() const { return table->viewport(); }
    // The y is the centre of the row, while x is a plain viewport position that does not follow
    // the sideways scroll.
    QPoint cell(int row, int x = 150) const {
        return QPoint(x, table->visualRect(table->model()->index(row, 0)).center().y());
    }
    std::vector<int> selected() const {
        std::vector<int> rows;
        for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.push_back(index.row());
        // The selection model promises no order for its rows, so they are sorted for comparison
        // with a literal list.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // A move with fractional coordinates, which QTest cannot send.
    void move_to(QPointF position, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent event(QEvent::MouseMove, position, viewport()->mapToGlobal(position), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
    }
    // Makes the row both selected and current, as a pan has to bring back both, then clears the
    // spy so that a test counts only its own announcements.
    void select_only(int row) {
        table->selectionModel()->clear();
        table->setCurrentCell(row, 0);
        table->selectRow(row);
        spy->clear();
    }

    // The table's clock callback reads this member, so it is declared before the table and
    // outlives it.
    ManualClock clock;
    std::unique_ptr<TableProbe> table;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(DropTableTest, StartsIdleWithItsTimerAndDropsEnabled) {
    EXPECT_TRUE(table->acceptDrops());
    EXPECT_TRUE(viewport()->acceptDrops());
    EXPECT_EQ(table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(table->_momentum_timer->interval(), DropTable::FRAME_INTERVAL);
    EXPECT_EQ(table->_momentum_timer->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(table->_horizontal_overflow());
    // Narrowed columns fit the viewport, which takes the overflow away; the pending events are
    // then processed so that the scroll range is up to date.
    for (int column = 0; column < table->columnCount(); ++column) table->setColumnWidth(column, 10);
    QApplication::processEvents();
    EXPECT_FALSE(table->_horizontal_overflow());
}

// The press changes the selection at once, but the signal waits until it is clear that the press
// is a click and not the start of a pan. The flag records that there is a change still to
// announce.
TEST_F(DropTableTest, ClickSelectsAtPressAndAnnouncesOnceAfterRelease) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3));
    EXPECT_EQ(selected(), std::vector<int>{3});
    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(table->_candidate_changed_selection);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3));
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(selected(), std::vector<int>{3});
    EXPECT_FALSE(table->_candidate_changed_selection);
}

// Collects the regions the viewport repaints.
struct PaintWatch : QObject {
    // Grows with each paint event until a test resets it. QRegion::contains with a rectangle is
    // true on any overlap, so the checks ask whether the row was touched by a repaint, not whether
    // it was covered in full.
    QRegion painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(DropTableTest, HeldBackSelectionIsRepaintedAtOnce) {
    select_only(1);
    QApplication::processEvents();
    PaintWatch watch;
    viewport()->installEventFilter(&watch);
    const QRect row_six = table->visualRect(table->model()->index(6, 1));
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(6));
    QApplication::processEvents();
    EXPECT_TRUE(watch.painted.contains(row_six));
    // The pan puts row 1 back, again without signals; nothing scrolls at value 0 going right.
    bar()->setValue(0);
    QApplication::processEvents();
    // Forgets the repaint caused by the press, so that the second check can only be met by the one
    // that undoes the selection.
    watch.painted = QRegion();
    QTest::mouseMove(viewport(), cell(6, 160));
    ASSERT_TRUE(table->_panning);
    QApplication::processEvents();
    EXPECT_TRUE(watch.painted.contains(row_six));
    viewport()->removeEventFilter(&watch);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(6, 160));
}

// The press leaves the selection as it was, so there is no change to announce at the release.
TEST_F(DropTableTest, ClickOnTheOnlySelectedRowAnnouncesNothing) {
    select_only(3);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3));
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(selected(), std::vector<int>{3});
}

// Six pixels from the press is not yet a pan and seven is. The scroll value is counted from the
// press, not from the previous move: at x 157 it is 100 - 7 = 93, and at x 130 it is 100 + 20 =
// 120. Starting the pan also undoes the selection of row 4 and makes row 1 current again, so there
// is nothing to announce.
TEST_F(DropTableTest, PressThatBecomesAPanKeepsTheSelectionAndAnnouncesNothing) {
    select_only(1);
    bar()->setValue(100);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(4, 150));
    QTest::mouseMove(viewport(), cell(4, 156));
    EXPECT_FALSE(table->_panning);
    EXPECT_EQ(bar()->value(), 100);
    QTest::mouseMove(viewport(), cell(4, 157));
    EXPECT_TRUE(table->_panning);
    EXPECT_EQ(bar()->value(), 93);
    EXPECT_EQ(selected(), std::vector<int>{1});
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(viewport(), cell(4, 130));
    EXPECT_EQ(bar()->value(), 120);
    clock.now += 1.0;  // the pointer rests before the release: no coast
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(4, 130));
    EXPECT_FALSE(table->_panning);
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(selected(), std::vector<int>{1});
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::OpenHandCursor);
}

// One move away from a press and the state expected right after it. `candidate` stays true during
// a pan and turns false only when the move rules a pan out.
struct Displacement {
    double dx;
    double dy;
    bool candidate;
    bool pans;
    int scroll;  // from a press at scroll value 100
};

TEST_F(DropTableTest, DisplacementsThatStartOrDropAPan) {
    // With 10 px sideways, 12 px down still pans but 12.5 px drops the candidacy, and so does a
    // purely vertical pixel. Half pixels end on the even value: 100 - 30.5 = 69.5 gives 70, 100 -
    // 31.5 = 68.5 gives 68 and 100 + 30.5 = 130.5 gives 130.
    const Displacement cases[] = {
        {6, 0, true, false, 100},     {7, 0, true, true, 93},      {-7, 0, true, true, 107},
        {10, 12, true, true, 90},     {10, 12.5, false, false, 100}, {0, 1, false, false, 100},
        {30.5, 0, true, true, 70},    {31.5, 0, true, true, 68},   {-30.5, 0, true, true, 130},
        {-250, 0, true, true, 350},
    };
    for (const Displacement& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        bar()->setValue(100);
        const QPointF press(200.0, cell(2).y());
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, press.toPoint());
        move_to(press + QPointF(c.dx, c.dy));
        EXPECT_EQ(table->_panning, c.pans);
        EXPECT_EQ(table->_pan_candidate, c.candidate);
        EXPECT_EQ(bar()->value(), c.scroll);
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, press.toPoint());
        // Keeps a coast begun by this release from moving the scroll bar during the next case.
        table->cancel_momentum();
    }
}

TEST_F(DropTableTest, ScrollValueStopsAtTheRangeWhilePanning) {
    // With 50 px left to the end, the 250 px pull asks for 200 px more than the range has.
    bar()->setValue(bar()->maximum() - 50);
    const QPointF press(300.0, cell(2).y());
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, press.toPoint());
    move_to(press - QPointF(250, 0));
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

// The first move is too steep and drops the candidacy. The second is far enough sideways to pan,
// to 100 + 300 = 400, yet a dropped candidacy does not come back within the same press.
TEST_F(DropTableTest, DroppedCandidacyDoesNotPanLaterInThePress) {
    bar()->setValue(100);
    const QPointF press(350.0, cell(2).y());
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, press.toPoint());
    move_to(press + QPointF(-10, 12.5));
    move_to(press + QPointF(-300, 12.5));
    EXPECT_FALSE(table->_panning);
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_NE(bar()->value(), 400);  // what a pan would have set
}

// The direction matters only until the pan starts. The second move, 20 px across and 200 px down,
// would have dropped a mere candidate; here it just scrolls to 100 - 20 = 80.
TEST_F(DropTableTest, VerticalMotionKeepsPanningOncePanning) {
    bar()->setValue(100);
    const QPointF press(200.0, cell(1).y());
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, press.toPoint());
    move_to(press + QPointF(10, 0));
    move_to(press + QPointF(20, 200));
    EXPECT_TRUE(table->_panning);
    EXPECT_EQ(bar()->value(), 80);
}

// Presses with these modifiers change the selection in Qt's own way, so they are no pan candidates
// and their signal is not held back. The counts are lower bounds because Qt may emit more than
// once; what matters is that the release adds nothing.
TEST_F(DropTableTest, ControlAndShiftPressesAreAnnouncedByQtAtThePress) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::ControlModifier, cell(3));
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_EQ(selected(), (std::vector<int>{1, 3}));
    const int after_press = spy->count();
    EXPECT_GE(after_press, 1);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::ControlModifier, cell(3));
    EXPECT_EQ(spy->count(), after_press);

    spy->clear();
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(5));
    EXPECT_FALSE(table->_pan_candidate);
    const std::vector<int> rows = selected();
    // Only the range from the current row 3 to the pressed row 5 is checked; whether other rows
    // stay selected is left open.
    for (int row : {3, 4, 5}) EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    EXPECT_GE(spy->count(), 1);
    const int scroll = bar()->value();
    move_to(QPointF(cell(5, 100)));
    EXPECT_EQ(bar()->value(), scroll);  // no pan from a Shift press
    const int after_move = spy->count();
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(5, 100));
    EXPECT_EQ(spy->count(), after_move);
}

TEST_F(DropTableTest, NoCandidacyForOtherButtonsOrWhenColumnsFit) {
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, cell(2));
    EXPECT_FALSE(table->_pan_candidate);
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, cell(2));

    // Once the columns fit there is nothing to pan, so even a plain left press is left to Qt and
    // announced immediately.
    for (int column = 0; column < table->columnCount(); ++column) table->setColumnWidth(column, 20);
    QApplication::processEvents();
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(4, 50));
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_GE(spy->count(), 1);  // Qt announced it at the press
    const int after_press = spy->count();
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(4, 50));
    EXPECT_EQ(spy->count(), after_press);
}

// A click with a pixel of vertical wobble ends the candidacy before the release; the change its
// press made must still be announced, once, and the release adds nothing of its own.
TEST_F(DropTableTest, WobblyClickStillAnnouncesItsSelectionOnce) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(2));
    EXPECT_EQ(spy->count(), 0);
    // A single vertical pixel ends the candidacy, and the held-back signal goes out at that moment
    // instead of at the release.
    move_to(QPointF(cell(2)) + QPointF(0, 1));
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_EQ(spy->count(), 1);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell(2)) + QPoint(0, 1));
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(selected(), std::vector<int>{2});
}

// The move first ends the candidacy, which announces row 2, and then goes on to Qt's drag
// selection, which extends it to row 4. Both changes need their own signal, or listeners would
// miss one.
TEST_F(DropTableTest, VerticalDragAfterASelectingPressAnnouncesTheDragToo) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(2));
    move_to(QPointF(cell(4)));
    EXPECT_FALSE(table->_pan_candidate);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
    const int after_drag = spy->count();
    EXPECT_GE(after_drag, 2);  // the press's change, then the drag's
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(4));
    EXPECT_EQ(spy->count(), after_drag);
}

// Focus lost while a selecting press is held (a dialog opens): the change is announced then.
TEST_F(DropTableTest, FocusLossDuringACandidateAnnouncesItsSelection) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3));
    // Sent straight to the table, so the handler runs without a real change of focus between
    // windows.
    QFocusEvent focus_out(QEvent::FocusOut);
    QApplication::sendEvent(table.get(), &focus_out);
    EXPECT_EQ(spy->count(), 1);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3));
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(selected(), std::vector<int>{3});
}

TEST_F(DropTableTest, FocusLossEndsAPanWithoutCoastOrAnnouncement) {
    select_only(1);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3, 200));
    // 50 px in 0.01 s is 5000 px/s, far above the speed that starts a coast, so an idle timer
    // after the release shows that the focus loss really ended the pan.
    clock.now += 0.01;
    QTest::mouseMove(viewport(), cell(3, 150));
    ASSERT_TRUE(table->_panning);
    QFocusEvent focus_out(QEvent::FocusOut);
    QApplication::sendEvent(table.get(), &focus_out);
    EXPECT_FALSE(table->_panning);
    // The attribute is set only while a widget has a cursor of its own, so false means that the
    // pan's closed hand was removed and not just replaced.
    EXPECT_FALSE(viewport()->testAttribute(Qt::WA_SetCursor));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(3, 150));
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(DropTableTest, EnterAndLeaveSetTheViewportCursor) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(table.get(), &enter);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::OpenHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(table.get(), &leave);
    EXPECT_FALSE(viewport()->testAttribute(Qt::WA_SetCursor));
    // When there is nothing to pan, entering shows no open hand and the viewport keeps the
    // ordinary arrow.
    for (int column = 0; column < table->columnCount(); ++column) table->setColumnWidth(column, 20);
    QApplication::processEvents();
    QApplication::sendEvent(table.get(), &enter);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(DropTableTest, FlickCoastsDecaysWithFrictionAndStopsAtTheSpeedFloor) {
    bar()->setValue(0);
    const int y = cell(2).y();
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(400, y));
    clock.now += 0.02;
    QTest::mouseMove(viewport(), QPoint(380, y));
    clock.now += 0.02;
    QTest::mouseMove(viewport(), QPoint(360, y));
    // The time between the last move and the release counts too: 40 px over 0.05 s is 800 px/s,
    // where the moves alone would give 40 / 0.04 = 1000.
    clock.now += 0.01;
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(360, y));
    // 40 px leftwards in 0.05 s; the first step runs at once over the minimum 1 ms.
    ASSERT_TRUE(table->_momentum_timer->isActive());
    // Friction is a factor of 0.9 per 16 ms, so the 1 ms step applies 0.9 to the power 1 / 16 =
    // 0.0625. The position moves by the speed before friction, 800 x 0.001 = 0.8 px, and the bar
    // shows 40.8 rounded to 41.
    EXPECT_NEAR(table->_momentum_velocity, 800.0 * std::pow(0.9, 0.0625), 1e-9);
    EXPECT_NEAR(table->_momentum_position, 40.0 + 0.8, 1e-9);
    EXPECT_EQ(bar()->value(), 41);
    EXPECT_EQ(spy->count(), 0);

    clock.now += 0.2;  // a stalled timer covers at most 50 ms
    const double before = table->_momentum_position;
    const double velocity = table->_momentum_velocity;
    table->_advance_momentum();
    EXPECT_NEAR(table->_momentum_position, before + velocity * 0.05, 1e-9);
    // The 0.2 s gap is cut to 50 ms for the friction as well as for the distance: 50 / 16 = 3.125
    // frames.
    EXPECT_NEAR(table->_momentum_velocity, velocity * std::pow(0.9, 3.125), 1e-9);
}

// `steps` includes the step taken by the start itself, and `distance` has the sign of the
// velocity; positive raises the scroll value.
struct CoastCase {
    double velocity;
    int steps;
    double distance;
};

// At 180 px/s the first 1 ms step covers 0.18 px. The speed then falls by a tenth per frame and
// drops under 15 px/s after 24 frames, which makes 25 steps and about 26.5 px. A start at 5000
// px/s is capped at 2600 and so travels just as far as the 2600 case.
TEST_F(DropTableTest, CoastLengthWithSteadyFrames) {
    for (const CoastCase c : {CoastCase{2600.0, 50, 413.503}, CoastCase{180.0, 25, 26.509},
                              CoastCase{-2600.0, 50, -413.503}, CoastCase{5000.0, 50, 413.503}}) {
        SCOPED_TRACE(c.velocity);
        // Starts at the end that leaves room in the direction of travel; otherwise the coast would
        // stop at the edge of the range before friction ended it.
        bar()->setValue(c.velocity > 0 ? 0 : bar()->maximum());
        const double start = bar()->value();
        table->_start_momentum(c.velocity);
        // Counts the step that _start_momentum has already made.
        int steps = 1;
        double lowest_speed = std::abs(table->_momentum_velocity);
        while (table->_momentum_timer->isActive()) {
            // Read only while the timer runs, because stopping sets the velocity to zero and would
            // hide the last real speed.
            lowest_speed = std::min(lowest_speed, std::abs(table->_momentum_velocity));
            clock.now += 0.016;
            table->_advance_momentum();
            ++steps;
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_NEAR(table->_momentum_position - start, c.distance, 0.01);
        EXPECT_GE(lowest_speed, 15.0);
        EXPECT_EQ(table->_momentum_velocity, 0.0);
    }
}

TEST_F(DropTableTest, StartBelowTheThresholdOnlyStops) {
    table->_start_momentum(2600.0);
    ASSERT_TRUE(table->_momentum_timer->isActive());
    // A start that is too slow also ends the coast already running, rather than leaving it alone.
    table->_start_momentum(179.9);
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(table->_momentum_velocity, 0.0);
    // Exactly 180 px/s is enough, in either direction. The earlier coast has moved the bar off 0,
    // so there is room for this one to go left.
    table->_start_momentum(-180.0);
    EXPECT_TRUE(table->_momentum_timer->isActive());
    table->cancel_momentum();
    table->_start_momentum(5000.0);
    EXPECT_NEAR(table->_momentum_velocity, 2600.0 * std::pow(0.9, 0.0625), 1e-9);
}

TEST_F(DropTableTest, CoastStopsAtTheEnds) {
    bar()->setValue(bar()->maximum() - 10);
    table->_start_momentum(2600.0);  // first step: 2.6 px, still inside
    ASSERT_TRUE(table->_momentum_timer->isActive());
    clock.now += 0.016;
    // After the 2.6 px step about 7 px are left, while a 16 ms frame at nearly 2600 px/s covers
    // some 41 px. The value is held at the maximum and the coast ends there.
    table->_advance_momentum();  // would pass the maximum
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(table->_momentum_velocity, 0.0);

    table->_start_momentum(2600.0);  // already at the maximum going outward
    EXPECT_FALSE(table->_momentum_timer->isActive());
    bar()->setValue(0);
    table->_start_momentum(-2600.0);
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(bar()->value(), 0);
}

// 100.5 goes to 100 and 101.5 to 102, the even neighbour each time, where rounding halves up would
// give 101 for the first.
TEST_F(DropTableTest, HalfPixelPositionsRoundToEven) {
    for (const auto& [position, value] : {std::pair{100.5, 100}, std::pair{101.5, 102}}) {
        bar()->setValue(0);
        // A real start sets up the timer and the time of the last step; the speed and position it
        // leaves are then replaced by the test's own.
        table->_start_momentum(2600.0);
        // The clock stands still, so the step covers the minimum of 1 ms: exactly 1 px at 1000 px/s.
        table->_momentum_velocity = 1000.0;
        table->_momentum_position = position - 1.0;
        table->_advance_momentum();
        EXPECT_EQ(table->_momentum_position, position);
        EXPECT_EQ(bar()->value(), value);
        table->cancel_momentum();
    }
}

TEST_F(DropTableTest, PressDoubleClickWheelAndScrollBarStopACoast) {
    // The ASSERT leaves only the lambda when it fails, so the test itself would go on with its
    // other checks.
    const auto coast = [&] {
        bar()->setValue(0);
        table->_start_momentum(2600.0);
        ASSERT_TRUE(table->_momentum_timer->isActive());
    };
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, cell(2));
    coast();
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, cell(2));
    EXPECT_FALSE(table->_momentum_timer->isActive());
    EXPECT_EQ(table->_momentum_velocity, 0.0);
    EXPECT_FALSE(table->_pan_candidate);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, cell(2));

    coast();
    // The wheel turns vertically, so scrolling across the direction of the coast stops it as well.
    QWheelEvent wheel(QPointF(50, 50), viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport(), &wheel);
    EXPECT_FALSE(table->_momentum_timer->isActive());

    coast();
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, cell(2));
    EXPECT_FALSE(table->_momentum_timer->isActive());
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, cell(2));

    coast();
    // A single step is what a click on the scroll bar's arrow does; the signal emitted further
    // down stands for grabbing its handle.
    bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_FALSE(table->_momentum_timer->isActive());

    coast();
    emit bar()->sliderPressed();
    EXPECT_FALSE(table->_momentum_timer->isActive());
}

// Row 9 is remembered but no longer exists once the table has 6 rows, so only 2 and 5 come back,
// without an announcement. The second half starts from no selection and no current cell: restoring
// that state has to clear row 3.
TEST_F(DropTableTest, SelectionMemorySkipsRowsThatAreGone) {
    table->setRowCount(10);
    table->selectionModel()->clear();
    for (int row : {2, 5, 9}) table->selectionModel()->select(table->model()->index(row, 0),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->_remember_selection();
    table->setRowCount(6);
    table->selectionModel()->clear();
    spy->clear();
    table->_restore_selection_after_pan();
    EXPECT_EQ(selected(), (std::vector<int>{2, 5}));
    EXPECT_EQ(spy->count(), 0);

    table->selectionModel()->clear();
    table->setCurrentCell(-1, -1);
    table->_remember_selection();
    table->selectRow(3);
    table->_restore_selection_after_pan();
    EXPECT_TRUE(selected().empty());
}

// When the sample at 0.30 arrives, those at 0.00 and 0.05 are 0.30 and 0.25 s old and fall out,
// while the one at 0.10, 0.20 s old, stays.
TEST_F(DropTableTest, VelocitySamplesKeepTheLastFractionOfASecond) {
    for (double t : {0.00, 0.05, 0.10, 0.30}) {
        clock.now = t;
        table->_record_velocity_sample(t * 100);
    }
    ASSERT_EQ(table->_velocity_samples.size(), 2u);
    EXPECT_EQ(table->_velocity_samples.front().first, 0.10);
    EXPECT_EQ(table->_velocity_samples.back().first, 0.30);

    table->_velocity_samples.clear();
    // These 13 samples span only 12 ms, so none is too old and the limit on the number applies: 12
    // stay and the oldest, with x 0, goes.
    for (int i = 0; i < 13; ++i) {
        clock.now = 1.0 + i * 0.001;
        table->_record_velocity_sample(i);
    }
    ASSERT_EQ(table->_velocity_samples.size(), 12u);
    EXPECT_EQ(table->_velocity_samples.front().second, 1.0);
}

// A positive velocity belongs to a pointer moving left, as that raises the scroll value.
struct VelocityCase {
    std::vector<std::pair<double, double>> samples;  // (time, x)
    double velocity;
};

TEST_F(DropTableTest, ReleaseVelocity) {
    // One sample gives no speed, and neither do two only 0.1 ms apart, however far the pointer
    // jumped. 100 px leftwards in 0.05 s is 2000 px/s. The last two cases work out at -5000 and
    // 6000 px/s and are held to 2600 in their own direction.
    const VelocityCase cases[] = {
        {{{0.0, 500.0}}, 0.0},
        {{{0.0, 500.0}, {0.0001, 400.0}}, 0.0},
        {{{0.0, 500.0}, {0.05, 400.0}}, 2000.0},
        {{{0.0, 100.0}, {0.02, 200.0}}, -2600.0},
        {{{0.0, 100.0}, {0.01, 40.0}}, 2600.0},
    };
    for (const VelocityCase& c : cases) {
        table->_velocity_samples.clear();
        for (const auto& [t, x] : c.samples) {
            // Set before the call because a sample takes its time from the clock. The clock then
            // stays at the last sample, so the release adds no resting time.
            clock.now = t;
            table->_record_velocity_sample(x);
        }
        EXPECT_NEAR(table->_release_velocity(), c.velocity, 1e-9);
    }
}

}  // namespace
}  // namespace korvane::widgets
