// The selection group: the count of selected tracks and the batch tag, cover and rename actions.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/panel_parts.hpp"

namespace korvane::mainwindow {

// Fills the window's selection widgets and returns the frame without a parent, so the caller has
// to place it in a layout. The widgets must exist before the layouts below use them.
QFrame* MainWindow::_build_selection_group() {
    selected_count_label = plain_label(QStringLiteral(u"Đã chọn: 0 bài"), QStringLiteral("selectionCount"));
    batch_tag_button = compact_button(QStringLiteral(u"Sửa thẻ"));
    batch_cover_button = compact_button(QStringLiteral(u"Thay ảnh bìa"));
    batch_rename_button = compact_button(QStringLiteral(u"Đổi tên hàng loạt"));
    clear_selection_button = compact_button(QStringLiteral(u"Bỏ chọn"));
    clear_selection_button->setObjectName(QStringLiteral("secondaryAction"));
    // Disabled to agree with the starting count of 0; nothing in this builder enables them.
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        button->setEnabled(false);
    batch_tag_button->setToolTip(QStringLiteral(u"Sửa metadata, Key, BPM và Korva Energy cho các track đang chọn."));
    batch_cover_button->setToolTip(QStringLiteral(u"Thay cover JPG/PNG cho các track đang chọn."));
    batch_rename_button->setToolTip(QStringLiteral(u"Xem Tên hiện tại → Tên mới rồi mới đổi tên nhiều bài."));
    clear_selection_button->setToolTip(QStringLiteral(u"Bỏ chọn tất cả track đang được chọn."));

    selection_group = new QFrame;
    // Object names are what Qt style sheets and findChild match, so changing one can silently
    // detach its styling.
    selection_group->setObjectName(QStringLiteral("selectionGroup"));
    auto* selection_layout = new QVBoxLayout(selection_group);
    selection_layout->setContentsMargins(9, 7, 9, 8);
    selection_layout->setSpacing(5);
    auto* selection_header = new QHBoxLayout;
    auto* selection_title = new QLabel(QStringLiteral(u"THAO TÁC TRÊN BÀI ĐÃ CHỌN"));
    selection_title->setObjectName(QStringLiteral("groupTitle"));
    selection_header->addWidget(selection_title);
    // The stretch takes the spare width, which keeps the title at the left edge and the count at
    // the right.
    selection_header->addStretch(1);
    selection_header->addWidget(selected_count_label);
    auto* selection_controls = new QHBoxLayout;
    selection_controls->setSpacing(6);
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        selection_controls->addWidget(button);
    // A trailing stretch keeps the buttons together at the left when the panel is wide.
    selection_controls->addStretch(1);
    // Adding the two rows to the frame's own layout is what makes their labels and buttons
    // children of the frame, which then owns and deletes them.
    selection_layout->addLayout(selection_header);
    selection_layout->addLayout(selection_controls);
    return selection_group;
}

}  // namespace korvane::mainwindow
