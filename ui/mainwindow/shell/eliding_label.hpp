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

    // The text as it is drawn at the label's present width: the whole text, or its start and "…".
    QString shown_text() const;
    // With this set, pointing at a shortened text shows the whole text (as plain text) instead of
    // the label's own tooltip; a text shown whole keeps the label's tooltip.
    void set_whole_text_tooltip(bool enabled) { whole_text_tooltip_ = enabled; }
    // The tooltip a pointer resting on the label would show now.
    QString current_tooltip() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_area() const;
    bool whole_text_tooltip_ = false;
};

// A combo box of fixed width whose closed face ends a long entry with "…" instead of cutting it.
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The current entry as the closed box draws it.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_area(const QStyleOptionComboBox& option) const;
};

}  // namespace korvane::mainwindow
