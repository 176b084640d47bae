#pragma once
// A one-line label that ends a text too long for its width with "…" instead of cutting it off
// mid-letter. It keeps the whole text (text() returns it) and never asks for more width than its
// minimum, so a long name cannot widen the window.
#include <QComboBox>
#include <QLabel>

namespace korvane::mainwindow {

class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A combo box of fixed width whose closed face ends a long entry with "…" instead of cutting it.
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvane::mainwindow
