/*
 * Holds the look of the program as one style sheet literal and builds the default font. The sheet
 * runs from wide to narrow: the QWidget rule gives a dark background and light text, then type,
 * object-name and state rules override single properties. QLabel is made transparent because it
 * would otherwise take the QWidget background and show as a dark box on the lighter cards. A rule
 * replaces only what it sets: secondaryAction changes its text colour and takes its padding and
 * border from the plain button rules. Qt matches names and properties when it polishes a widget,
 * so a later change needs a re-polish.
 */
#include "look/theme.hpp"

#include <QStringList>

namespace korvane::look {

// Rules are kept in this order on purpose: between selectors of equal weight the later rule wins
// (a plain button that is hovered and pressed takes the pressed colour). A rule that names a
// button outweighs the plain disabled rule, so the named buttons have a disabled rule of their own,
// after their hover rules; so has the slider's handle, which would otherwise stay bright.
const QString APP_STYLE = QStringLiteral(R"qss(
QWidget {
    background: #121212;
    color: #f2f5f7;
    font-family: "Inter", "Roboto", "Segoe UI", sans-serif;
    font-size: 13px;
}
QLabel {
    background: transparent;
}
QMainWindow {
    background: #121212;
}
QFrame#sidebar, QFrame#detailCard, QFrame#actionBar {
    background: #1a1d24;
    border: 1px solid #2a303b;
    border-radius: 14px;
}
QFrame#detailCard {
    background: #1d2129;
    border-color: #303744;
}
QFrame#actionBar {
    background: #181b22;
}
QFrame#playerBar {
    background: #20242c;
    border: 1px solid #755836;
    border-radius: 10px;
}
QFrame#promotionBanner {
    background: #2b241b;
    border: 1px solid #86643d;
    border-radius: 9px;
}
QFrame#workflowGroup, QFrame#selectionGroup {
    background: #15191f;
    border: 1px solid #303844;
    border-radius: 9px;
}
QLabel#groupTitle {
    color: #d8bb80;
    font-size: 10px;
    font-weight: 900;
    letter-spacing: 0.8px;
}
QLabel#groupCaption {
    color: #9ca8b7;
    font-size: 10px;
    font-weight: 700;
}
QLabel#selectionCount {
    color: #c6d0dc;
    font-size: 11px;
    font-weight: 750;
}
QLabel#nowPlayingCaption {
    color: #9ca8b7;
    font-size: 10px;
    font-weight: 800;
}
QLabel#nowPlayingName {
    color: #ffffff;
    font-size: 12px;
    font-weight: 700;
    padding: 1px 0 0;
}
QLabel#coverPreview {
    background: #11151b;
    border: 1px dashed #4a5969;
    border-radius: 12px;
    color: #738092;
    font-size: 11px;
    font-weight: 800;
}
QLabel#title {
    font-size: 22px;
    font-weight: 800;
    color: #ffffff;
    letter-spacing: 0.2px;
}
QLabel#sectionTitle {
    color: #aeb8c6;
    font-size: 11px;
    font-weight: 800;
    letter-spacing: 1px;
}
QLabel#camelotWheelTitle {
    color: #d8bb80;
    font-size: 12px;
    font-weight: 900;
    letter-spacing: 1px;
}
QLabel#muted {
    color: #909bab;
}
QLabel#privacyNotice {
    background: #3d3021;
    color: #e1c58a;
    border: 1px solid #89623a;
    border-radius: 6px;
    padding: 4px 8px;
    font-size: 10px;
    font-weight: 800;
    letter-spacing: 0.5px;
}
QLabel#speedBadge {
    background: #382d20;
    color: #d8bb80;
    border: 1px solid #89643a;
    border-radius: 7px;
    padding: 5px 8px;
    font-size: 10px;
    font-weight: 800;
}
QPushButton#websiteButton, QPushButton#supportButton {
    background: transparent;
    border-color: #5a6675;
    color: #d6b779;
    padding: 6px 9px;
    font-size: 11px;
}
QPushButton#websiteButton:hover, QPushButton#supportButton:hover {
    background: #2d2923;
    border-color: #d3aa6c;
    color: #fff0c5;
}
QLabel#promotionBadge {
    color: #f4dba7;
    font-size: 10px;
    font-weight: 900;
    letter-spacing: 0.6px;
}
QLabel#promotionTitle {
    color: #fff0c5;
    font-weight: 900;
}
QLabel#promotionMessage {
    color: #e1d1b2;
}
QPushButton#promotionButton {
    background: #644524;
    border-color: #c59a60;
    color: #ffe9b7;
    font-weight: 900;
}
QPushButton#promotionButton:hover {
    background: #805a2e;
    border-color: #f0c982;
}
QLabel#metric {
    font-size: 21px;
    font-weight: 800;
    color: #ffffff;
}
QLabel#keyChip {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e6cc96, stop:1 #c69a69);
    color: #2b1908;
    border: 1px solid #ffe0a0;
    border-radius: 9px;
    padding: 8px 14px;
    font-weight: 900;
    font-size: 17px;
}
QFrame#energyGuide {
    background: #171a20;
    border: 1px solid #4b3d2d;
    border-radius: 10px;
}
QLabel#energyGuideTitle {
    color: #f0d59d;
    font-size: 11px;
    font-weight: 900;
    letter-spacing: 0.7px;
}
QLabel#energyGuideRow {
    color: #eef1f4;
    font-size: 11px;
    font-weight: 650;
}
QLabel#energyGuideTip {
    color: #c8b58d;
    font-size: 10px;
    font-weight: 600;
    padding-top: 3px;
}
QLabel#energyGuideCompact {
    color: #ead6aa;
    font-size: 10px;
    font-weight: 750;
}
QPushButton {
    background: #242a34;
    border: 1px solid #3a4453;
    border-radius: 8px;
    padding: 9px 14px;
    color: #eef4f7;
    font-weight: 700;
}
QPushButton[compact="true"] {
    padding: 6px 9px;
    font-size: 11px;
}
QPushButton#saveAllButton, QPushButton#danger {
    padding: 6px 9px;
    font-size: 11px;
}
QPushButton:hover {
    background: #403329;
    border-color: #b89362;
    color: #ffffff;
}
QPushButton#saveAllButton {
    background: #6a4a28;
    border-color: #d8b16e;
    color: #fff0ca;
    font-weight: 900;
}
QPushButton#saveAllButton:hover {
    background: #805b31;
    border-color: #f0ce8c;
}
QPushButton:pressed {
    background: #202630;
}
QPushButton:disabled {
    color: #6b7584;
    background: #1b1f26;
    border-color: #292f39;
}
QPushButton#previewPrimaryButton {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e3c88f, stop:1 #c99b67);
    color: #251607;
    border: 1px solid #f4cf7a;
    font-weight: 900;
}
QPushButton#previewPrimaryButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ecd7a8, stop:1 #d5ad7d);
    border-color: #ffe3a4;
}
QPushButton#secondaryAction {
    color: #aeb8c6;
}
QPushButton#primary {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e3c88f, stop:1 #c99b67);
    color: #251607;
    border: 1px solid #f4cf7a;
}
QPushButton#primary:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ecd7a8, stop:1 #d5ad7d);
    border-color: #ffe3a4;
}
QPushButton#danger {
    color: #ff9fb0;
}
QPushButton#danger:hover {
    background: #39252d;
    border-color: #ff8ba2;
}
QPushButton#websiteButton:disabled, QPushButton#supportButton:disabled, QPushButton#promotionButton:disabled,
QPushButton#saveAllButton:disabled, QPushButton#danger:disabled, QPushButton#previewPrimaryButton:disabled,
QPushButton#secondaryAction:disabled, QPushButton#primary:disabled {
    color: #6b7584;
    background: #1b1f26;
    border-color: #292f39;
}
QToolButton#helpButton {
    background: #3d3021;
    color: #ddc18a;
    border: 1px solid #775124;
    border-radius: 10px;
    font-size: 11px;
    font-weight: 900;
    padding: 0;
}
QToolButton#helpButton:hover {
    background: #5a4028;
    border-color: #c9a36d;
}
QComboBox, QLineEdit, QTextEdit, QDoubleSpinBox, QSpinBox {
    background: #161a20;
    border: 1px solid #343e4c;
    border-radius: 8px;
    padding: 7px 9px;
    selection-background-color: #70451f;
}
QComboBox:hover, QLineEdit:hover, QTextEdit:hover, QDoubleSpinBox:hover, QSpinBox:hover {
    border-color: #b89362;
}
QComboBox QAbstractItemView {
    background: #1d222b;
    border: 1px solid #3b4655;
    selection-background-color: #5b3a20;
}
QMenu {
    background: #1b2028;
    color: #edf2f5;
    border: 1px solid #3d4857;
    padding: 4px;
}
QMenu::item {
    min-height: 30px;
    padding: 5px 14px;
    border-radius: 5px;
}
QMenu::item:selected {
    background: #5b3a20;
    color: #ffffff;
}
QMenu::item:disabled {
    color: #6f7a88;
}
QMenu::separator {
    height: 1px;
    background: #35404d;
    margin: 3px 8px;
}
QMenu::item#dangerAction {
    color: #ff9fae;
}
QMenu::item#dangerAction:selected {
    background: #64303a;
    color: #ffffff;
}
QTabWidget::pane {
    background: #171b22;
    border: 1px solid #303946;
    border-radius: 10px;
    top: -1px;
}
QTabBar::tab {
    background: #1c222b;
    color: #9ca8b7;
    border: 1px solid #303946;
    padding: 9px 16px;
    margin-right: 4px;
    font-size: 11px;
    font-weight: 800;
}
QTabBar::tab:selected {
    background: #4e3923;
    color: #ead2a3;
    border-color: #ad895b;
}
QSlider::groove:horizontal {
    height: 6px;
    background: #303a47;
    border-radius: 3px;
}
QSlider::sub-page:horizontal {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #d8ba7a, stop:1 #b98555);
    border-radius: 3px;
}
QSlider::handle:horizontal {
    width: 15px;
    margin: -5px 0;
    background: #f3dfb9;
    border: 2px solid #b8925f;
    border-radius: 8px;
}
QSlider::handle:horizontal:hover {
    background: #f8ead0;
    border-color: #c9a36d;
}
QSlider:disabled::groove:horizontal {
    background: #252a32;
}
QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled {
    background: #3a414c;
    border-color: #2c323c;
}
QCheckBox {
    spacing: 8px;
    color: #c8d0da;
}
QCheckBox::indicator {
    width: 17px;
    height: 17px;
    background: #161a20;
    border: 1px solid #455264;
    border-radius: 5px;
}
QCheckBox::indicator:hover {
    border-color: #b89362;
}
QCheckBox::indicator:checked {
    background: #d2ad72;
    border-color: #e7cf9d;
}
QCheckBox#autoFixCheck {
    background: #20262f;
    border: 1px solid #3c4755;
    border-radius: 8px;
    padding: 6px 8px;
    color: #aeb8c6;
    font-size: 10px;
    font-weight: 800;
}
QCheckBox#autoFixCheck:checked {
    background: #553a21;
    border-color: #b9915f;
    color: #ead1a0;
}
QCheckBox#autoFixCheck:disabled {
    background: #202328;
    border-color: #4b4540;
    color: #b3a37f;
}
QTableWidget {
    background: #171a20;
    alternate-background-color: #1c2027;
    border: 1px solid #2b323d;
    border-radius: 12px;
    gridline-color: transparent;
    selection-background-color: #6b4a29;
    selection-color: #ffffff;
    outline: 0;
}
QTableWidget::item {
    padding: 0 9px;
    border: none;
}
QTableWidget::item:selected {
    background: #6b4a29;
    color: #ffffff;
}
QHeaderView::section {
    background: #1f242d;
    color: #aeb9c8;
    padding: 8px 4px;
    border: none;
    font-size: 10px;
    font-weight: 800;
    letter-spacing: 0.2px;
}
QHeaderView::section:hover {
    background: #29313c;
    color: #f3dfb3;
    border-bottom: 2px solid #9b7444;
}
QHeaderView::section:pressed {
    background: #4b3623;
    color: #ffffff;
    border-bottom: 2px solid #e0b873;
}
QMenu#columnLayoutMenu {
    padding: 4px;
}
QMenu#columnLayoutMenu::item {
    padding: 6px 12px;
    min-height: 24px;
}
QMenu#columnLayoutMenu::item:selected {
    background: #4b3623;
    color: #ffffff;
}
QScrollBar:vertical {
    background: #171a20;
    width: 10px;
    margin: 8px 2px 8px 0;
}
QScrollBar::handle:vertical {
    background: #3a4655;
    min-height: 28px;
    border-radius: 5px;
}
QScrollBar::handle:vertical:hover {
    background: #5b7387;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QScrollBar:horizontal {
    background: #171a20;
    height: 10px;
    margin: 0 8px 2px 8px;
}
QScrollBar::handle:horizontal {
    background: #3a4655;
    min-width: 28px;
    border-radius: 5px;
}
QScrollBar::handle:horizontal:hover {
    background: #5b7387;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}
QProgressBar {
    background: #171a20;
    border: 1px solid #333d4a;
    border-radius: 7px;
    text-align: center;
    padding: 1px;
}
QProgressBar::chunk {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #d8ba7a, stop:1 #b98555);
    border-radius: 5px;
}
QToolTip {
    background: #252b35;
    color: #ffffff;
    border: 1px solid #5a6a7d;
    padding: 5px;
}
)qss");

// The order is the lookup order: Qt draws with the first family it finds and goes down the list
// for characters that family lacks. On a desktop without Segoe UI, plain text therefore comes from
// Noto Sans, while an emoji in the same label falls through to a later face. The broad full-width
// face stands last so that its Latin letters do not displace those of the text fonts. The QWidget
// rule in APP_STYLE has a font-family list of its own, and style sheet fonts take precedence over
// the application font, so a change of typeface has to consider both lists.
QStringList application_font_families() {
    return {
        QStringLiteral("Segoe UI"),
        // What a Debian desktop has in its place: Latin with every Vietnamese diacritic, then the
        // symbol, emoji and full-width faces for the signs the labels use.
        QStringLiteral("Noto Sans"),
        QStringLiteral("DejaVu Sans"),
        QStringLiteral("Noto Sans Symbols"),
        QStringLiteral("Noto Sans Symbols2"),
        QStringLiteral("Noto Color Emoji"),
        QStringLiteral("WenQuanYi Micro Hei"),
    };
}

// A default-constructed QFont starts from the application's current font, so weight, slant and
// whatever else is not set here carry over from it. The whole family list is handed over, not just
// its first name, which keeps the per-character fallback working. The size is in points and
// follows the screen's logical DPI, whereas the sizes in APP_STYLE are in pixels; raising the
// point size does not enlarge text whose size a style rule fixes, such as the 13px of the QWidget
// rule.
QFont application_font() {
    QFont font;
    font.setFamilies(application_font_families());
    font.setPointSize(APPLICATION_FONT_POINT_SIZE);
    return font;
}

}  // namespace korvane::look
