// A click on the seek bar jumps to the clicked place and holds the handle there; the release ends
// the drag, which is where the player seeks.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "ui/widgets/seek_slider.hpp"

namespace korvane::widgets {
namespace {

TEST(SeekSlider, AClickJumpsToTheClickedPlace) {
    support::qt();
    SeekSlider slider;
    slider.setRange(0, 200000);  // a track of 3:20, in milliseconds
    slider.resize(400, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    for (const double fraction : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(fraction);
        slider.setValue(2000);
        QSignalSpy pressed(&slider, &QSlider::sliderPressed);
        QSignalSpy moved(&slider, &QSlider::sliderMoved);
        QSignalSpy released(&slider, &QSlider::sliderReleased);
        const QPoint at(static_cast<int>(fraction * slider.width()), slider.height() / 2);
        QTest::mousePress(&slider, Qt::LeftButton, {}, at);
        EXPECT_TRUE(slider.isSliderDown());
        EXPECT_NEAR(slider.value(), fraction * 200000, 0.03 * 200000);  // not a page step
        EXPECT_EQ(moved.count(), 1);
        EXPECT_EQ(moved.at(0).at(0).toInt(), slider.value());
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at);
        EXPECT_EQ(pressed.count(), 1);
        EXPECT_EQ(released.count(), 1);
        EXPECT_FALSE(slider.isSliderDown());
    }
    // Further right lands later in the track.
    slider.setValue(0);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(300, 12));
    const int at_300 = slider.value();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(320, 12));
    EXPECT_GT(slider.value(), at_300);
}

TEST(SeekSlider, AnEmptyRangeOrAnotherButtonMovesNothing) {
    support::qt();
    SeekSlider slider;
    slider.setRange(0, 0);
    slider.resize(400, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(300, 12));
    EXPECT_EQ(slider.value(), 0);  // range 0 to 0, as before a track is loaded
    slider.setRange(0, 1000);
    QTest::mouseClick(&slider, Qt::RightButton, {}, QPoint(300, 12));
    EXPECT_EQ(slider.value(), 0);
}

}  // namespace
}  // namespace korvane::widgets
