#include "ui/widgets/danger_menu.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

namespace korvane::widgets {

DangerEntryMenu::DangerEntryMenu(QWidget* parent) : QMenu(parent), danger_look_(new QMenu(this)) {
    danger_look_->setObjectName(QString::fromLatin1(DANGER_ENTRY_NAME));
}

void DangerEntryMenu::paintEvent(QPaintEvent* event) {
    QMenu::paintEvent(event);
    QPainter painter(this);
    for (QAction* action : actions()) {
        // A disabled danger entry is left as the menu drew it: greyed like every disabled entry.
        if (action->objectName() != QLatin1String(DANGER_ENTRY_NAME) || action->isSeparator() || !action->isVisible() ||
            !action->isEnabled())
            continue;
        const QRect entry = actionGeometry(action);
        if (entry.isEmpty() || !event->rect().intersects(entry)) continue;
        danger_look_->ensurePolished();
        painter.save();
        painter.setClipRect(entry);
        // The menu's own panel behind the entry, then the entry as the danger-named menu draws it.
        QStyleOptionMenuItem panel;
        panel.initFrom(this);
        panel.state = QStyle::State_None;
        panel.checkType = QStyleOptionMenuItem::NotCheckable;
        panel.maxIconWidth = 0;
        panel.reservedShortcutWidth = 0;
        style()->drawPrimitive(QStyle::PE_PanelMenu, &panel, &painter, this);
        QStyleOptionMenuItem item;
        initStyleOption(&item, action);
        item.rect = entry;
        danger_look_->style()->drawControl(QStyle::CE_MenuItem, &item, &painter, danger_look_);
        painter.restore();
    }
}

}  // namespace korvane::widgets
