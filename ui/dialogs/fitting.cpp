#include "ui/dialogs/fitting.hpp"

#include <QDialog>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace korvane::dialogs {

namespace {

// Room the window manager's title bar and the desktop's panel take.
constexpr int SCREEN_ALLOWANCE = 64;

class FormScroll : public QScrollArea {
public:
    // QScrollArea caps its wish at a couple of dozen text lines; a form wants all of its rows.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QMargins m = contentsMargins();
        return widget()->sizeHint() + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
};

}  // namespace

QScrollArea* make_form_scroll(QWidget* content) {
    auto* scroll = new FormScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // the fields inside take the focus, not their holder
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

namespace {

int room_on_screen(const QDialog& dialog, int wanted) {
    if (const QScreen* screen = dialog.screen())
        return std::min(wanted, screen->availableGeometry().height() - SCREEN_ALLOWANCE);
    return wanted;
}

}  // namespace

void open_tall_enough(QDialog& dialog, QSize initial) {
    if (QLayout* layout = dialog.layout()) layout->activate();
    QSize wanted = initial.expandedTo(QSize(initial.width(), dialog.sizeHint().height()));
    wanted.setHeight(room_on_screen(dialog, wanted.height()));
    dialog.resize(wanted.expandedTo(dialog.minimumSize()));
}

void grow_to_fit(QDialog& dialog) {
    if (QLayout* layout = dialog.layout()) layout->activate();
    const int wanted = room_on_screen(dialog, dialog.sizeHint().height());
    if (dialog.height() < wanted) dialog.resize(dialog.width(), wanted);
}

}  // namespace korvane::dialogs
