// The search bar: the search field, the quality filter and the count of the tracks shown.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/panel_parts.hpp"

namespace korvane::mainwindow {

// Builds the widgets without parents; adding them to the layout, which is already installed on
// search_bar, hands them to the frame. The frame itself is returned without a parent, so the
// caller has to place it in a window or layout that takes ownership. No signals are connected
// here.
QFrame* MainWindow::_build_search_bar() {
    search_bar = new QFrame;
    search_bar->setObjectName(QStringLiteral("actionBar"));
    auto* search_layout = new QHBoxLayout(search_bar);
    search_layout->setContentsMargins(12, 8, 12, 8);
    auto* search_label = new QLabel(QStringLiteral(u"TÌM"));
    search_label->setObjectName(QStringLiteral("sectionTitle"));
    search_label->setToolTip(QStringLiteral(u"Tìm theo tên file, tên bài, nghệ sĩ hoặc Key."));
    search_input = new QLineEdit;
    search_input->setToolTip(QStringLiteral(u"Nhập từ khóa để lọc danh sách track ngay khi gõ."));
    search_input->setPlaceholderText(QStringLiteral(u"Nhập tên bài hát, ca sĩ hoặc key…"));
    search_input->setClearButtonEnabled(true);
    quality_filter_combo = new QComboBox;
    // The second argument is the item's user data, a code that stays the same if the visible
    // wording is changed.
    quality_filter_combo->addItem(QStringLiteral(u"Tất cả"), QStringLiteral("all"));
    quality_filter_combo->addItem(QStringLiteral(u"Chỉ chất lượng thấp"), QStringLiteral("low"));
    // The tooltips are set by index, so 0 and 1 must follow the order of the addItem calls above.
    quality_filter_combo->setItemData(0, QStringLiteral(u"Hiển thị toàn bộ track."), Qt::ToolTipRole);
    quality_filter_combo->setItemData(1, QStringLiteral(u"Chỉ hiển thị file có phổ đo được dưới ngưỡng 18.5 kHz."),
                                      Qt::ToolTipRole);
    quality_filter_combo->setToolTip(QStringLiteral(u"Lọc các file có dải phổ đo được dưới 18.5 kHz."));
    quality_filter_combo->setCurrentIndex(0);
    // The starting text has the form track_counter_text gives for 0 of 0.
    search_count_label = plain_label(QStringLiteral(u"0 / 0 bài"), QStringLiteral("muted"));
    search_count_label->setToolTip(QStringLiteral(u"Số track đang hiển thị trên tổng số track trong danh sách."));
    search_layout->addWidget(search_label);
    // The stretch of 1 gives the field all spare width; the others have none and stay near their
    // natural size.
    search_layout->addWidget(search_input, 1);
    search_layout->addWidget(quality_filter_combo);
    search_layout->addWidget(search_count_label);
    return search_bar;
}

}  // namespace korvane::mainwindow
