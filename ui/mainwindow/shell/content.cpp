// The content column: action bar (with the progress bar beside the status line), detail card,
// search bar, track table, preview player bar and the workflow and selection groups.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "look/branding.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/widgets/seek_slider.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The progress bar's size: about the width of the add and analyse buttons above it, and no taller
// than the status line beside it needs with the bar's frame.
constexpr int PROGRESS_WIDTH = 300;
constexpr int PROGRESS_HEIGHT = 22;

QPushButton* compact_button(const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setProperty("compact", true);
    return button;
}

QLabel* plain_label(const QString& text, const QString& object_name = {}) {
    auto* label = new QLabel(text);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QLabel* MainWindow::_metric_pair(const QString& label, const QString& initial, QHBoxLayout* parent_layout) {
    auto* box = new QVBoxLayout;
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("muted"));
    auto* value = plain_label(initial, QStringLiteral("metric"));
    value->setAlignment(Qt::AlignCenter);
    box->addWidget(caption, 0, Qt::AlignCenter);
    box->addWidget(value, 0, Qt::AlignCenter);
    parent_layout->addLayout(box);
    return value;
}

QVBoxLayout* MainWindow::_build_content() {
    auto* content = new QVBoxLayout;
    content->setSpacing(8);

    // ---- action bar ----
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
    content->addWidget(primary_actions);

    // ---- detail card ----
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
    detail_card->setMaximumHeight(92);
    key_chip = plain_label(EMPTY_VALUE, QStringLiteral("keyChip"));
    key_chip->setToolTip(
        QStringLiteral(u"Mã DJ Key của track đang chọn; màu sắc giúp nhận diện nhanh nhóm hòa âm."));
    key_name = _metric_pair(QStringLiteral("KEY"), EMPTY_VALUE, detail_layout);
    bpm_value = _metric_pair(QStringLiteral("BPM"), EMPTY_VALUE, detail_layout);
    energy_value = _metric_pair(look::KORVA_ENERGY_LABEL.toUpper(), EMPTY_VALUE, detail_layout);
    confidence_value = _metric_pair(QStringLiteral("CONF."), EMPTY_VALUE, detail_layout);
    key_name->setMinimumWidth(96);
    bpm_value->setMinimumWidth(66);
    energy_value->setMinimumWidth(122);
    confidence_value->setMinimumWidth(64);
    key_name->setToolTip(QStringLiteral(u"Musical Key của track đang chọn."));
    bpm_value->setToolTip(QStringLiteral(u"BPM được làm tròn khi hiển thị; rê chuột để xem ghi chú beatgrid."));
    energy_value->setToolTip(QStringLiteral(
        u"Korva Energy của track đang chọn: A- · LOWEST, A+ · LOW, AA · HIGH hoặc AAA · VERY HIGH."));
    confidence_value->setToolTip(QStringLiteral(u"Độ tin cậy của kết quả Key/DJ Key."));
    detail_layout->insertWidget(0, track_title, 1);
    detail_layout->insertWidget(1, key_chip, 0);
    content->addWidget(detail_card);

    // ---- search bar ----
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
    quality_filter_combo->addItem(QStringLiteral(u"Tất cả"), QStringLiteral("all"));
    quality_filter_combo->addItem(QStringLiteral(u"Chỉ chất lượng thấp"), QStringLiteral("low"));
    quality_filter_combo->setItemData(0, QStringLiteral(u"Hiển thị toàn bộ track."), Qt::ToolTipRole);
    quality_filter_combo->setItemData(1, QStringLiteral(u"Chỉ hiển thị file có phổ đo được dưới ngưỡng 18.5 kHz."),
                                      Qt::ToolTipRole);
    quality_filter_combo->setToolTip(QStringLiteral(u"Lọc các file có dải phổ đo được dưới 18.5 kHz."));
    quality_filter_combo->setCurrentIndex(0);
    search_count_label = plain_label(QStringLiteral(u"0 / 0 bài"), QStringLiteral("muted"));
    search_count_label->setToolTip(QStringLiteral(u"Số track đang hiển thị trên tổng số track trong danh sách."));
    search_layout->addWidget(search_label);
    search_layout->addWidget(search_input, 1);
    search_layout->addWidget(quality_filter_combo);
    search_layout->addWidget(search_count_label);
    content->addWidget(search_bar);

    // ---- track table ----
    table = new widgets::DropTable(0, TABLE_COLUMN_COUNT);
    auto* header = new widgets::TrackTableHeader(Qt::Horizontal, table);
    table->setHorizontalHeader(header);
    table->setHorizontalHeaderLabels({QStringLiteral(u"TRẠNG THÁI"), QStringLiteral("TRACK"),
                                      QStringLiteral(u"TIẾN ĐỘ"), QStringLiteral("BPM"), QStringLiteral("KEY"),
                                      QStringLiteral("DJ KEY"), QStringLiteral("CONF."),
                                      QStringLiteral("KORVA ENERGY"), QStringLiteral(u"THỜI LƯỢNG"),
                                      QStringLiteral("QUALITY")});
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
        if (QTableWidgetItem* item = table->horizontalHeaderItem(column))
            item->setToolTip(TABLE_COLUMN_TOOLTIPS[static_cast<std::size_t>(column)]);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setItemDelegate(new widgets::TrackTableItemDelegate(table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setColumnHidden(0, true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(42);
    // No minimum height beyond the table's own (its header and a strip of rows): the column must
    // fit the window at its smallest size, promotion strip included, or the table would reach
    // under the player bar and its last rows could never be scrolled into view.

    QHeaderView* table_header = table->horizontalHeader();
    table_header->setProperty("trackLogicalIndex", TRACK_COLUMN_INDEX);
    table_header->setSectionsMovable(true);
    table_header->setSectionsClickable(true);
    table_header->setHighlightSections(true);
    table_header->setMouseTracking(true);
    table_header->setCursor(Qt::OpenHandCursor);
    table_header->setContextMenuPolicy(Qt::CustomContextMenu);
    table_header->setSectionResizeMode(TRACK_COLUMN_INDEX, QHeaderView::Interactive);
    table_header->setMinimumSectionSize(44);
    table_header->setStretchLastSection(false);
    table_header->setToolTip(QStringLiteral(
        u"Rê chuột vào tiêu đề để xem hướng dẫn. Kéo tiêu đề để sắp xếp lại cột; kéo đường biên cột TRACK để chỉnh độ rộng."));
    table->setToolTip(QStringLiteral(
        u"Rê chuột vào ô hoặc tiêu đề để xem hướng dẫn. Tên Track dài có thể hiện dấu …; BPM, Key, DJ Key, Korva "
        u"Energy và Quality luôn ưu tiên hiển thị đầy đủ. Kéo biên cột TRACK để chỉnh độ rộng."));
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        table_header->setSectionResizeMode(column, QHeaderView::Fixed);
        table->setColumnWidth(column, width);
    }
    table->setColumnWidth(TRACK_COLUMN_INDEX, start_track_column_width(settings->value(QStringLiteral("track_column_width"))));
    _restore_track_column_layout(table_header);
    if (!_restore_track_table_header_state(table_header)) _restore_track_column_widths();
    _normalize_fixed_table_columns();
    content->addWidget(table, 1);

    // ---- preview player bar ----
    player_bar = new QFrame;
    player_bar->setObjectName(QStringLiteral("playerBar"));
    player_bar->setMinimumWidth(0);
    auto* preview_layout = new QVBoxLayout(player_bar);
    preview_layout->setContentsMargins(10, 8, 10, 8);
    preview_layout->setSpacing(6);
    auto* player_header = new QHBoxLayout;
    player_header->setContentsMargins(2, 0, 2, 0);
    player_header->setSpacing(8);
    auto* player_title = new QLabel(QStringLiteral(u"NGHE THỬ"));
    player_title->setObjectName(QStringLiteral("groupTitle"));
    player_title->setToolTip(QStringLiteral(u"Điều khiển phát thử track trong danh sách."));
    now_playing_caption = new QLabel(QStringLiteral(u"ĐANG PHÁT"));
    now_playing_caption->setObjectName(QStringLiteral("nowPlayingCaption"));
    now_playing_caption->setToolTip(QStringLiteral(u"Bài đang được phát trong player."));
    now_playing_name = plain_label(QStringLiteral(u"Chưa có bài đang phát"), QStringLiteral("nowPlayingName"));
    now_playing_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    now_playing_name->setMinimumWidth(0);
    now_playing_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    now_playing_name->setToolTip(QStringLiteral(u"Chưa có bài đang phát."));
    player_header->addWidget(player_title, 0, Qt::AlignVCenter);
    player_header->addSpacing(8);
    player_header->addWidget(now_playing_caption, 0, Qt::AlignVCenter);
    player_header->addWidget(now_playing_name, 1, Qt::AlignVCenter);
    preview_layout->addLayout(player_header);

    auto* player_controls = new QHBoxLayout;
    player_controls->setSpacing(6);
    play_button = new QPushButton(QStringLiteral(u"▶  Nghe thử"));
    play_button->setObjectName(QStringLiteral("previewPrimaryButton"));
    next_button = new QPushButton(QStringLiteral(u"⏭  Bài tiếp"));
    play_button->setToolTip(
        QStringLiteral(u"Phát / tạm dừng track hiện tại. Nhấp đúp một track để phát ngay track đó."));
    next_button->setToolTip(QStringLiteral(u"Phát track tiếp theo trong danh sách."));
    play_button->setProperty("compact", true);
    next_button->setProperty("compact", true);
    play_button->setFixedWidth(96);
    next_button->setFixedWidth(82);
    auto* output_device_caption = new QLabel(QStringLiteral(u"Thiết bị phát"));
    output_device_caption->setObjectName(QStringLiteral("groupCaption"));
    output_device_caption->setToolTip(QStringLiteral(u"Loa hoặc tai nghe dùng để phát nghe thử."));
    // Device names are long; the fixed-width closed box ends them in "…".
    output_device_combo = new ElidingComboBox;
    output_device_combo->setMinimumContentsLength(10);
    output_device_combo->setFixedWidth(136);
    output_device_combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    output_device_combo->setToolTip(QStringLiteral(u"Chọn loa hoặc tai nghe để phát nghe thử."));
    output_device_combo->view()->setTextElideMode(Qt::ElideRight);
    preview_position_label = new QLabel(QStringLiteral("0:00"));
    preview_position_label->setObjectName(QStringLiteral("muted"));
    preview_position_label->setFixedWidth(30);
    preview_position_label->setToolTip(QStringLiteral(u"Vị trí hiện tại trong track đang nghe thử."));
    // A click on the bar jumps to the clicked place; the release seeks there.
    seek_slider = new widgets::SeekSlider(Qt::Horizontal);
    seek_slider->setRange(0, 0);
    seek_slider->setEnabled(false);
    seek_slider->setMinimumWidth(100);
    seek_slider->setToolTip(QStringLiteral(u"Kéo thanh này để tua tới vị trí mong muốn."));
    preview_duration_label = new QLabel(QStringLiteral("0:00"));
    preview_duration_label->setObjectName(QStringLiteral("muted"));
    preview_duration_label->setFixedWidth(30);
    preview_duration_label->setToolTip(QStringLiteral(u"Tổng thời lượng track đang nghe thử."));
    auto* volume_icon = new QLabel(QStringLiteral(u"🔊"));
    volume_icon->setFixedWidth(16);
    volume_icon->setAlignment(Qt::AlignCenter);
    volume_icon->setToolTip(QStringLiteral(u"Âm lượng nghe thử"));
    volume_slider = new QSlider(Qt::Horizontal);
    volume_slider->setRange(0, 100);
    volume_slider->setValue(_saved_preview_volume());
    volume_slider->setFixedWidth(72);
    volume_slider->setToolTip(QStringLiteral(u"Kéo để tăng hoặc giảm âm lượng nghe thử."));
    volume_label = new QLabel(QString::number(volume_slider->value()) + QStringLiteral("%"));
    volume_label->setObjectName(QStringLiteral("muted"));
    volume_label->setMinimumWidth(30);
    volume_label->setToolTip(QStringLiteral(u"Mức âm lượng nghe thử hiện tại."));
    player_controls->addWidget(play_button);
    player_controls->addWidget(next_button);
    player_controls->addWidget(output_device_caption);
    player_controls->addWidget(output_device_combo);
    player_controls->addWidget(preview_position_label);
    player_controls->addWidget(seek_slider, 1);
    player_controls->addWidget(preview_duration_label);
    player_controls->addWidget(volume_icon);
    player_controls->addWidget(volume_slider);
    player_controls->addWidget(volume_label);
    preview_layout->addLayout(player_controls);

    // ---- workflow and selection groups ----
    QTimer::singleShot(0, this,
                       [this] { run_slot("_refresh_now_playing_label", {}, [this] { _refresh_now_playing_label(); }); });
    bottom_panel = new QFrame;
    bottom_panel->setObjectName(QStringLiteral("actionBar"));
    auto* action_layout = new QVBoxLayout(bottom_panel);
    action_layout->setContentsMargins(8, 8, 8, 8);
    action_layout->setSpacing(8);

    auto_fix_check = new widgets::CheckmarkBox;
    auto_fix_check->setObjectName(QStringLiteral("autoFixCheck"));
    auto_fix_check->setChecked(_load_auto_fix_setting());
    _update_auto_fix_label(auto_fix_check->isChecked());
    auto_fix_check->setToolTip(QStringLiteral(
        u"Bật dấu ✓: sau khi phân tích, app tự ghi Key/BPM/Korva Energy và đổi tên theo mẫu đang chọn. "
        u"Tắt dấu ✓: app chỉ hiển thị kết quả, không sửa file."));
    save_all_button = new QPushButton(QStringLiteral(u"LƯU THAY ĐỔI"));
    save_all_button->setObjectName(QStringLiteral("saveAllButton"));
    clear_button = new QPushButton(QStringLiteral(u"Xóa danh sách"));
    clear_button->setObjectName(QStringLiteral("danger"));
    save_all_button->setProperty("compact", true);
    clear_button->setProperty("compact", true);
    auto_fix_check->setFixedWidth(172);
    save_all_button->setFixedWidth(118);
    clear_button->setFixedWidth(110);
    save_all_button->setToolTip(
        QStringLiteral(u"Ghi BPM/Key/Korva Energy và đổi tên các bài đã phân tích đang được chọn."));
    clear_button->setToolTip(QStringLiteral(u"Xóa các track khỏi danh sách app; không xóa file nhạc trên máy."));

    selected_count_label = plain_label(QStringLiteral(u"Đã chọn: 0 bài"), QStringLiteral("selectionCount"));
    batch_tag_button = compact_button(QStringLiteral(u"Sửa thẻ"));
    batch_cover_button = compact_button(QStringLiteral(u"Thay ảnh bìa"));
    batch_rename_button = compact_button(QStringLiteral(u"Đổi tên hàng loạt"));
    clear_selection_button = compact_button(QStringLiteral(u"Bỏ chọn"));
    clear_selection_button->setObjectName(QStringLiteral("secondaryAction"));
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        button->setEnabled(false);
    batch_tag_button->setToolTip(QStringLiteral(u"Sửa metadata, Key, BPM và Korva Energy cho các track đang chọn."));
    batch_cover_button->setToolTip(QStringLiteral(u"Thay cover JPG/PNG cho các track đang chọn."));
    batch_rename_button->setToolTip(QStringLiteral(u"Xem Tên hiện tại → Tên mới rồi mới đổi tên nhiều bài."));
    clear_selection_button->setToolTip(QStringLiteral(u"Bỏ chọn tất cả track đang được chọn."));

    workflow_group = new QFrame;
    workflow_group->setObjectName(QStringLiteral("workflowGroup"));
    auto* workflow_layout = new QVBoxLayout(workflow_group);
    workflow_layout->setContentsMargins(9, 7, 9, 8);
    workflow_layout->setSpacing(5);
    auto* workflow_title = new QLabel(QStringLiteral(u"QUY TRÌNH & DANH SÁCH"));
    workflow_title->setObjectName(QStringLiteral("groupTitle"));
    auto* workflow_controls = new QHBoxLayout;
    workflow_controls->setSpacing(6);
    workflow_controls->addWidget(auto_fix_check);
    workflow_controls->addWidget(save_all_button);
    workflow_controls->addWidget(clear_button);
    workflow_layout->addWidget(workflow_title);
    workflow_layout->addLayout(workflow_controls);

    selection_group = new QFrame;
    selection_group->setObjectName(QStringLiteral("selectionGroup"));
    auto* selection_layout = new QVBoxLayout(selection_group);
    selection_layout->setContentsMargins(9, 7, 9, 8);
    selection_layout->setSpacing(5);
    auto* selection_header = new QHBoxLayout;
    auto* selection_title = new QLabel(QStringLiteral(u"THAO TÁC TRÊN BÀI ĐÃ CHỌN"));
    selection_title->setObjectName(QStringLiteral("groupTitle"));
    selection_header->addWidget(selection_title);
    selection_header->addStretch(1);
    selection_header->addWidget(selected_count_label);
    auto* selection_controls = new QHBoxLayout;
    selection_controls->setSpacing(6);
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        selection_controls->addWidget(button);
    selection_controls->addStretch(1);
    selection_layout->addLayout(selection_header);
    selection_layout->addLayout(selection_controls);

    action_layout->addWidget(player_bar);
    auto* lower_row = new QHBoxLayout;
    lower_row->setSpacing(8);
    lower_row->addWidget(workflow_group, 0);
    lower_row->addWidget(selection_group, 1);
    action_layout->addLayout(lower_row);

    content->addWidget(bottom_panel);
    return content;
}

}  // namespace korvane::mainwindow
