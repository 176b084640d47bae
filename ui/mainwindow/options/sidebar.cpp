// The sidebar: key wheel, rename and tag options, energy target and the energy guide.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "look/branding.hpp"
#include "tags/rename.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The label has no parent yet; the layout it is added to hands it to the widget that layout
// belongs to.
QLabel* section_title(const QString& text, const QString& tooltip) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setToolTip(tooltip);
    return label;
}

// The item whose data is exactly `data`, else the first.
void select_data(QComboBox* combo, const QString& data) {
    // findData gives -1 when no item carries the stored text, and the first item is then selected.
    // The order in which a combo is filled therefore also decides its fallback.
    const int index = combo->findData(data, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace

// Creates the sidebar's widgets, fills the option boxes from the store and returns the frame for
// the caller to place. The settings object must exist before this runs, because the key format and
// the energy target are read, and the target may be written, along the way.
QFrame* MainWindow::_build_sidebar() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("sidebar"));
    sidebar = frame;
    // The width of 304 less the two side margins of 14 leaves 276, which holds the fixed wheel of
    // 272 with 2 to spare on each side.
    frame->setFixedWidth(304);
    // The Maximum policy makes the size hint the upper limit of the height, so the frame does not
    // stretch to fill a taller window.
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 14 - CAMELOT_WHEEL_TOP_SHIFT, 14, 14);
    layout->setSpacing(8);

    camelot_wheel_title = new QLabel(look::KORVA_WHEEL_LABEL.toUpper());
    camelot_wheel_title->setObjectName(QStringLiteral("camelotWheelTitle"));
    camelot_wheel_title->setMinimumHeight(16);
    camelot_wheel_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    camelot_wheel = new widgets::KorvaWheel;
    camelot_wheel->setFixedSize(272, 272);
    layout->addWidget(camelot_wheel_title);
    layout->addWidget(camelot_wheel, 0, Qt::AlignHCenter);
    layout->addSpacing(0);

    drop_zone = new widgets::DropZone;
    add_button = new QPushButton(QStringLiteral(u"＋  Thêm bài nhạc"));
    analyze_button = new QPushButton(QStringLiteral(u"⚡  Phân tích tất cả"));
    // Outside every layout, so the window owns them directly.
    drop_zone->setParent(this);
    add_button->setParent(this);
    analyze_button->setParent(this);
    // As children of the window without a layout, these three would otherwise appear in its top
    // left corner when the window is shown.
    drop_zone->hide();
    add_button->hide();
    analyze_button->hide();

    rename_pattern_label = section_title(QStringLiteral(u"MẪU ĐỔI TÊN"),
                                         QStringLiteral(u"Chọn mẫu dùng khi app đổi tên file sau phân tích."));
    rename_pattern_label->setMinimumHeight(16);
    rename_pattern_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    pattern_combo = new QComboBox;
    // Pattern items carry only their name and no data, unlike the items of the two other boxes, so
    // the chosen pattern can be told only by its text or position.
    for (const auto& [name, pattern] : tags::PATTERNS) pattern_combo->addItem(from_view(name));
    for (int i = 0; i < pattern_combo->count(); ++i)
        pattern_combo->setItemData(i,
                                   QStringLiteral(u"Dùng mẫu '") + pattern_combo->itemText(i) +
                                       QStringLiteral(u"' để tạo tên file sau khi lưu thay đổi."),
                                   Qt::ToolTipRole);
    pattern_combo->setToolTip(QStringLiteral(u"Chọn thứ tự Key, BPM, Korva Energy và tên file trong tên mới."));

    key_format_combo = new QComboBox;
    // The second argument is the value that is stored and compared; the label can change without
    // touching saved settings.
    key_format_combo->addItem(look::DJ_KEY_LABEL + QStringLiteral(" (8A)"), QStringLiteral("camelot"));
    key_format_combo->addItem(QStringLiteral("Musical Key (A Minor)"), QStringLiteral("musical"));
    key_format_combo->setItemData(0, QStringLiteral(u"Ghi mã DJ Key, ví dụ 8A."), Qt::ToolTipRole);
    key_format_combo->setItemData(1, QStringLiteral(u"Ghi tên nốt và mode, ví dụ A Minor."), Qt::ToolTipRole);
    // An absent setting and an unknown one both end at item 0, the "camelot" format.
    select_data(key_format_combo, settings->value(KEY_FORMAT_SETTING, QStringLiteral("camelot")).toString());
    key_format_combo->setToolTip(
        QStringLiteral(u"Chọn cách ghi Key trong tên file: mã DJ Key hoặc tên nốt Musical Key."));

    zero_pad_check = new widgets::CheckmarkBox(QStringLiteral(u"Thêm số 0: 05A thay vì 5A"));
    zero_pad_check->setToolTip(QStringLiteral(u"Bật để thêm số 0 trước mã DJ Key 1–9, ví dụ 05A thay vì 5A."));

    write_tags_check = new widgets::CheckmarkBox;
    // The box starts checked on every build; its state is not read from the store here.
    write_tags_check->setChecked(true);
    // Gives the box its text, since it was created without one; write_tags_check must already be
    // set at this point.
    _update_write_tags_label(true);
    write_tags_check->setToolTip(QStringLiteral(u"Tự ghi Key, BPM và Korva Energy vào tag của file sau khi phân tích."));

    auto* energy_title = section_title(QStringLiteral(u"NƠI GHI KORVA ENERGY"),
                                       QStringLiteral(u"Chọn trường metadata dùng để lưu Korva Energy."));
    energy_help_button = new QToolButton;
    energy_help_button->setObjectName(QStringLiteral("helpButton"));
    energy_help_button->setText(QStringLiteral("?"));
    energy_help_button->setFixedSize(20, 20);
    energy_help_button->setToolTip(ENERGY_HELP_TEXT);
    auto* energy_row = new QHBoxLayout;
    energy_row->setSpacing(6);
    energy_row->addWidget(energy_title);
    energy_row->addWidget(energy_help_button);
    energy_row->addStretch(1);

    // Its first entry is longer than the sidebar is wide; the closed box ends it in "…".
    energy_target_combo = new ElidingComboBox;
    // The positions matter twice: the tooltips below are attached by index 0 to 3, and select_data
    // falls back to index 0, the separate tag, for a stored target it does not know.
    energy_target_combo->addItem(QStringLiteral(u"Tag KORVA ENERGY riêng (khuyên dùng)"), QStringLiteral("energy"));
    energy_target_combo->addItem(QStringLiteral("Comment"), QStringLiteral("comment"));
    energy_target_combo->addItem(QStringLiteral("Artist"), QStringLiteral("artist"));
    energy_target_combo->addItem(QStringLiteral("Label"), QStringLiteral("label"));
    energy_target_combo->setItemData(0, QStringLiteral(u"Lưu Korva Energy ở tag riêng, không ghi đè metadata khác."),
                                     Qt::ToolTipRole);
    energy_target_combo->setItemData(1, QStringLiteral(u"Lưu Korva Energy vào Comment của file."), Qt::ToolTipRole);
    energy_target_combo->setItemData(
        2, QStringLiteral(u"Lưu Korva Energy vào Artist; có thể thay giá trị Artist hiện tại."), Qt::ToolTipRole);
    energy_target_combo->setItemData(
        3, QStringLiteral(u"Lưu Korva Energy vào Label; có thể thay giá trị Label hiện tại."), Qt::ToolTipRole);
    // One-time migration: a store from before the marker gets the artist target once; after
    // that the stored choice stands.
    if (!setting_enabled(settings->value(ENERGY_TARGET_MARKER_SETTING, false), false)) {
        // This replaces whatever target was stored and has to come before select_data reads the
        // key below, so that the box shows the new target in the same run.
        settings->setValue(ENERGY_TARGET_SETTING, QStringLiteral("artist"));
        // From an INI store this comes back as the text "true", which setting_enabled above
        // accepts, so the block is skipped from then on.
        settings->setValue(ENERGY_TARGET_MARKER_SETTING, true);
    }
    select_data(energy_target_combo, settings->value(ENERGY_TARGET_SETTING, QStringLiteral("artist")).toString());
    energy_target_combo->setToolTip(QStringLiteral(
        u"Korva Energy sẽ được ghi vào mục đang chọn. Khuyên dùng 'Tag KORVA ENERGY riêng' để không ghi đè "
        u"Artist/Comment/Label."));

    // The order of these calls is the order from top to bottom, and adding a widget also makes the
    // frame its parent and owner.
    layout->addWidget(rename_pattern_label);
    layout->addWidget(pattern_combo);
    layout->addWidget(key_format_combo);
    layout->addWidget(zero_pad_check);
    layout->addWidget(write_tags_check);
    layout->addLayout(energy_row);
    layout->addWidget(energy_target_combo);

    energy_guide = new QFrame;
    energy_guide->setObjectName(QStringLiteral("energyGuide"));
    energy_guide->setMaximumHeight(184);
    energy_guide->setAccessibleName(QStringLiteral(u"Hướng dẫn xếp danh sách theo Korva Energy"));
    energy_guide->setAccessibleDescription(
        QStringLiteral(u"Các mức Korva Energy từ 1 đến 10 và vai trò của từng mức trong một set nhạc."));
    auto* guide_layout = new QVBoxLayout(energy_guide);
    guide_layout->setContentsMargins(10, 9, 10, 9);
    guide_layout->setSpacing(3);
    energy_guide_title = new QLabel(QStringLiteral("KORVA ENERGY"));
    energy_guide_title->setObjectName(QStringLiteral("energyGuideTitle"));
    energy_guide_title->setToolTip(ENERGY_HELP_TEXT);
    guide_layout->addWidget(energy_guide_title);
    // Drops the pointers of any earlier build before the new rows are collected.
    energy_guide_rows.clear();
    for (const QString& text : {QStringLiteral(u"A- · LOWEST  1–3  —  Thư giãn · Chill"),
                                QStringLiteral(u"A+ · LOW  4–5  —  Tropical · Deep · Underground"),
                                QStringLiteral(u"AA · HIGH  6–8  —  Dễ nhảy bar · House · EDM"),
                                QStringLiteral(u"AAA · VERY HIGH  9–10  —  Lễ hội · Club lớn · Peak time")}) {
        auto* row = new QLabel(text);
        row->setObjectName(QStringLiteral("energyGuideRow"));
        row->setWordWrap(true);
        row->setToolTip(ENERGY_HELP_TEXT);
        guide_layout->addWidget(row);
        // The list only refers to the rows so that their visibility can be switched together; the
        // guide frame owns them.
        energy_guide_rows.push_back(row);
    }
    energy_guide_tip =
        new QLabel(QStringLiteral(u"Korva Energy giúp DJ nhận biết độ mạnh của track để sắp xếp set nhạc hợp lý hơn."));
    energy_guide_tip->setObjectName(QStringLiteral("energyGuideTip"));
    energy_guide_tip->setWordWrap(true);
    energy_guide_tip->setToolTip(ENERGY_HELP_TEXT);
    guide_layout->addWidget(energy_guide_tip);
    energy_guide_compact = new QLabel(QStringLiteral(u"KORVA ENERGY: A- 1–3 · A+ 4–5 · AA 6–8 · AAA 9–10"));
    energy_guide_compact->setObjectName(QStringLiteral("energyGuideCompact"));
    energy_guide_compact->setWordWrap(true);
    guide_layout->addWidget(energy_guide_compact);
    layout->addWidget(energy_guide);

    // Has to follow the creation of every guide widget, as it uses them all. It chooses the full
    // or the compact form before the sidebar is first shown.
    _update_energy_guide_layout();
    return frame;
}

// Picks one of three forms by the window's height. At 900 the title, rows and tip show within 184
// pixels, at 800 only the compact line within 56, and at 700 the whole guide is hidden. The bounds
// are inclusive: 850 is still full and 740 still compact.
void MainWindow::_update_energy_guide_layout() {
    // The compact label is the last guide widget to be created, so once it is set the others exist
    // too. Before that, a call does nothing.
    if (!energy_guide_compact) return;
    const int window_height = height();
    const bool show_full = window_height >= 850;
    const bool show_guide = window_height >= 740;
    energy_guide->setMaximumHeight(show_full ? 184 : 56);
    energy_guide->setVisible(show_guide);
    energy_guide_title->setVisible(show_full);
    energy_guide_tip->setVisible(show_full);
    for (QLabel* row : energy_guide_rows) row->setVisible(show_full);
    // Below 740 this still marks the compact line visible, but it stays unseen because its parent
    // frame is hidden.
    energy_guide_compact->setVisible(!show_full);
}

// Holds the wheel at the size _build_sidebar gave it. It does nothing before the wheel exists, and
// the width test avoids a needless call when the size is already right.
void MainWindow::_update_camelot_wheel_layout() {
    if (!camelot_wheel) return;
    if (camelot_wheel->width() != 272) camelot_wheel->setFixedSize(272, 272);
}

void MainWindow::show_energy_help() {
    prompts().information(this, QStringLiteral(u"Nơi ghi Korva Energy"), ENERGY_HELP_TEXT);
}

// Gives the data of the selected item, not its label. With nothing selected the data is empty and
// the separate tag is used, so callers never get an empty target.
QString MainWindow::_energy_target() const {
    const QString target = energy_target_combo->currentData().toString();
    return target.isEmpty() ? QStringLiteral("energy") : target;
}

// Works like _energy_target, with "camelot" as the answer when no item is selected.
QString MainWindow::_rename_key_format() const {
    const QString format = key_format_combo->currentData().toString();
    return format.isEmpty() ? QStringLiteral("camelot") : format;
}

// Stores the item's data text, so a saved choice survives a new label or a different order of the
// items.
void MainWindow::_save_energy_target() { settings->setValue(ENERGY_TARGET_SETTING, _energy_target()); }

void MainWindow::_save_key_format() { settings->setValue(KEY_FORMAT_SETTING, _rename_key_format()); }

// The checked state is ignored and the text is the same for both.
void MainWindow::_update_write_tags_label(bool) {
    write_tags_check->setText(QStringLiteral(u"Ghi Key · BPM · Korva Energy"));
}

// Gives the stored choice and, when there is none, writes the initial one. The two writes make
// contains() true, so later starts take the last line, where setting_enabled also understands a
// "false" that comes back as text.
bool MainWindow::_load_auto_fix_setting() {
    // First start: off, and stored as off together with its marker.
    if (!settings->contains(AUTO_FIX_SETTING)) {
        settings->setValue(AUTO_FIX_SETTING, false);
        settings->setValue(AUTO_FIX_MARKER_SETTING, true);
        return false;
    }
    return setting_enabled(settings->value(AUTO_FIX_SETTING), false);
}

// Needs auto_fix_check to exist already; _build_sidebar does not create it.
void MainWindow::_update_auto_fix_label(bool enabled) {
    auto_fix_check->setText(enabled ? QStringLiteral(u"Tự động sửa: Bật") : QStringLiteral(u"Tự động sửa: Tắt"));
}

// Keeps the label and the store in step with the box; loading the setting does not update the
// label by itself.
void MainWindow::_on_auto_fix_toggled(bool checked) {
    _update_auto_fix_label(checked);
    _save_auto_fix_setting(checked);
}

// Writes the choice alone; the marker is set only by _load_auto_fix_setting.
void MainWindow::_save_auto_fix_setting(bool enabled) {
    settings->setValue(AUTO_FIX_SETTING, enabled);
}

}  // namespace korvane::mainwindow
