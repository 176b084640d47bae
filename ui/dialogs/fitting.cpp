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

void open_tall_enough(QDialog& dialog, QSize initial) {
    if (QLayout* layout = dialog.layout()) layout->activate();
    QSize wanted = initial.expandedTo(QSize(initial.width(), dialog.sizeHint().height()));
    if (const QScreen* screen = dialog.screen())
        wanted.setHeight(std::min(wanted.height(), screen->availableGeometry().height() - SCREEN_ALLOWANCE));
    dialog.resize(wanted.expandedTo(dialog.minimumSize()));
}

}  // namespace korvane::dialogs
