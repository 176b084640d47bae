#include "ui/widgets/seek_slider.hpp"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace korvane::widgets {

SeekSlider::SeekSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void SeekSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
        QSlider::mousePressEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (handle.contains(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Centre the handle under the pointer, the way the slider itself maps handle positions to values.
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = horizontal ? handle.width() : handle.height();
    const int start = horizontal ? groove.x() : groove.y();
    const int span = (horizontal ? groove.right() : groove.bottom()) - length + 1 - start;
    const QPoint pointer = event->position().toPoint();
    const int at = (horizontal ? pointer.x() : pointer.y()) - length / 2 - start;
    setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), at, span, option.upsideDown));
    // The handle is under the pointer now: the press takes hold of it.
    QSlider::mousePressEvent(event);
    if (isSliderDown()) emit sliderMoved(sliderPosition());
}

}  // namespace korvane::widgets
