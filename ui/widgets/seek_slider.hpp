#pragma once
// A horizontal slider that a click moves straight to the clicked place, as the position bar of a
// media player does, instead of a page step towards it. The press then holds the handle, so the
// user can drag on from there; releasing it ends the drag as usual (sliderReleased).
#include <QSlider>

namespace korvane::widgets {

class SeekSlider : public QSlider {
public:
    explicit SeekSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace korvane::widgets
