// The action bar at the top of the content column: adding and analysing, automatic analysis,
// the analysis threads, the sort order, and the progress bar beside the status line.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The progress bar's size: about the width of the add and analyse buttons above it, and no taller
// than the status line beside it needs with the bar's frame.
constexpr int PROGRESS_WIDTH = 300;
constexpr int PROGRESS_HEIGHT = 22;

}  // namespace

QFrame* MainWindow::_build_action_bar() {
    primary_actions = new QFrame;
    primary_actions->setObjectName(QStringLiteral("actionBar"));
    auto* primary_layout = new QVBoxLayout(primary_actions);
    primary_layout->setContentsMargins(12, 9, 12, 9);
    primary_layout->setSpacing(6);
    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(8);

    top_add_button = new QPushButton(QStringLiteral(u"＋  THÊM NHẠC"));
    top_add_button->setToolTip(QStringLiteral(u"Chọn một hoặc nhiều file nhạc để thêm vào danh sách."));
    top_analyze_button = new QPushButton(QStringLiteral(u"⚡  PHÂN TÍCH"));
    top_analyze_button->setObjectName(QStringLiteral("primary"));
    top_analyze_button->setMinimumWidth(170);
    top_analyze_button->setToolTip(
        QStringLiteral(u"Phân tích các track đang chờ; kết quả gồm BPM, Key, DJ Key và Korva Energy."));
    edit_filename_button = new QPushButton(QStringLiteral(u"✎  TÊN FILE"), primary_actions);
    rename_button = new QPushButton(QStringLiteral(u"ĐỔI TÊN"), primary_actions);
    undo_button = new QPushButton(QStringLiteral(u"HOÀN TÁC"), primary_actions);
    for (QPushButton* hidden : {edit_filename_button, rename_button, undo_button}) hidden->hide();
    auto_analyze_check = new widgets::CheckmarkBox(QStringLiteral(u"Tự phân tích"));
    auto_analyze_check->setToolTip(QStringLiteral(u"Tự bắt đầu phân tích ngay sau khi thêm file nhạc."));
    auto_analyze_check->setChecked(true);
    speed_badge = new QLabel(QStringLiteral(u"⚡ ") + QString::number(queue_.pool()->maxThreadCount()) +
                             QStringLiteral(u" LUỒNG"));
    speed_badge->setObjectName(QStringLiteral("speedBadge"));
    speed_badge->setToolTip(QStringLiteral(
        u"Xử lý nhiều bài song song; thuật toán BPM, Key và Korva Energy của từng bài được giữ nguyên."));
    sort_order_combo = new QComboBox;
    sort_order_combo->addItems({QStringLiteral(u"Mới lên trên"), QStringLiteral(u"Cũ lên trên")});
    sort_order_combo->setItemData(0, QStringLiteral(u"Đưa track mới thêm lên đầu danh sách."), Qt::ToolTipRole);
    sort_order_combo->setItemData(1, QStringLiteral(u"Đưa track cũ thêm lên đầu danh sách."), Qt::ToolTipRole);
    sort_order_combo->setMinimumWidth(122);
    sort_order_combo->setToolTip(QStringLiteral(u"Sắp xếp thứ tự hiển thị các bài nhạc."));

    action_row->addWidget(top_add_button);
    action_row->addWidget(top_analyze_button);
    action_row->addStretch(1);
    action_row->addWidget(auto_analyze_check);
    action_row->addWidget(speed_badge);
    action_row->addWidget(sort_order_combo);
    action_row->addStretch(1);

    status_label->setMaximumWidth(270);
    status_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // The progress bar sits at the left of the status line, under the add and analyse buttons, and
    // keeps its place while hidden: showing it at the start of a run and hiding it at the end move
    // nothing, so a click never lands on a control that has just shifted under the pointer.
    progress = new QProgressBar;
    progress->setFixedSize(PROGRESS_WIDTH, PROGRESS_HEIGHT);
    QSizePolicy progress_policy = progress->sizePolicy();
    progress_policy.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(progress_policy);
    progress->hide();
    progress->setToolTip(QStringLiteral(u"Tiến độ thao tác phân tích hoặc xử lý hàng loạt."));
    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->addWidget(progress, 0, Qt::AlignVCenter);
    status_row->addStretch(1);
    status_row->addWidget(status_label);

    primary_layout->addLayout(action_row);
    primary_layout->addLayout(status_row);
    return primary_actions;
}

}  // namespace korvane::mainwindow
