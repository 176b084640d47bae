// The detail card: the selected track's name, its DJ key chip, and its key, BPM, energy and
// confidence values.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "look/branding.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/mainwindow/shell/panel_parts.hpp"

namespace korvane::mainwindow {

// Builds the card as one row and keeps its labels in members, so their text can change without
// rebuilding it. _build_detail_card calls _metric_pair once per figure; each call stacks a caption
// over a value, appends the stack to the row and hands back the value label. Every value starts as
// EMPTY_VALUE.
QLabel* MainWindow::_metric_pair(const QString& label, const QString& initial, QHBoxLayout* parent_layout) {
    auto* box = new QVBoxLayout;
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("muted"));
    auto* value = plain_label(initial, QStringLiteral("metric"));
    value->setAlignment(Qt::AlignCenter);
    box->addWidget(caption, 0, Qt::AlignCenter);
    box->addWidget(value, 0, Qt::AlignCenter);
    // The labels were made without a parent; joining a layout already installed on the card makes
    // them the card's children, which then deletes them.
    parent_layout->addLayout(box);
    return value;
}

QFrame* MainWindow::_build_detail_card() {
    // Made without a parent, so the caller has to place the returned card in a layout or parent.
    detail_card = new QFrame;
    detail_card->setObjectName(QStringLiteral("detailCard"));
    auto* detail_layout = new QHBoxLayout(detail_card);
    detail_layout->setContentsMargins(20, 12, 26, 12);
    detail_layout->setSpacing(20);
    // Long names end in "…" at the card's edge instead of being cut off mid-letter.
    track_title = new ElidingLabel(QStringLiteral(u"Chọn bài để xem chi tiết"));
    track_title->setObjectName(QStringLiteral("title"));
    track_title->setWordWrap(false);
    track_title->setMinimumWidth(0);
    track_title->setToolTip(QStringLiteral(u"Tên và đường dẫn của track đang được chọn."));
    // With the 12-pixel margins above and below, at most 68 pixels of height remain for the
    // content.
    detail_card->setMaximumHeight(92);
    key_chip = plain_label(EMPTY_VALUE, QStringLiteral("keyChip"));
    key_chip->setToolTip(
        QStringLiteral(u"Mã DJ Key của track đang chọn; màu sắc giúp nhận diện nhanh nhóm hòa âm."));
    key_name = _metric_pair(QStringLiteral("KEY"), EMPTY_VALUE, detail_layout);
    bpm_value = _metric_pair(QStringLiteral("BPM"), EMPTY_VALUE, detail_layout);
    energy_value = _metric_pair(look::KORVA_ENERGY_LABEL.toUpper(), EMPTY_VALUE, detail_layout);
    confidence_value = _metric_pair(QStringLiteral("CONF."), EMPTY_VALUE, detail_layout);
    // The minimum widths keep a column from narrowing when a shorter value replaces a longer one.
    key_name->setMinimumWidth(96);
    bpm_value->setMinimumWidth(66);
    energy_value->setMinimumWidth(122);
    confidence_value->setMinimumWidth(64);
    key_name->setToolTip(QStringLiteral(u"Musical Key của track đang chọn."));
    bpm_value->setToolTip(QStringLiteral(u"BPM được làm tròn khi hiển thị; rê chuột để xem ghi chú beatgrid."));
    energy_value->setToolTip(QStringLiteral(
        u"Korva Energy của track đang chọn: A- · LOWEST, A+ · LOW, AA · HIGH hoặc AAA · VERY HIGH."));
    confidence_value->setToolTip(QStringLiteral(u"Độ tin cậy của kết quả Key/DJ Key."));
    // The four pairs already hold places 0 to 3. The title goes in at 0, then the chip at 1, which
    // moves the pairs to 2 to 5; swapping these two calls would put the chip after KEY. Stretch 1
    // gives the title the spare width.
    detail_layout->insertWidget(0, track_title, 1);
    detail_layout->insertWidget(1, key_chip, 0);
    return detail_card;
}

}  // namespace korvane::mainwindow
