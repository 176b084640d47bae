/*
 * Holds the application style sheet and the application font to what Qt makes of them. Some tests
 * render widgets under the sheet and look at caught warnings, palettes, sizes and pixel colours;
 * others search APP_STYLE as plain text for its names, order and rule count. The widget and font
 * tests share the application object from qt_app(), which must exist before a widget is built. The
 * sheet is set on that shared object, so the tests that set it put an empty one back as their last
 * step.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "look/branding.hpp"
#include "look/theme.hpp"
#include "qt_app.hpp"

using namespace korvane::look;

namespace {

// Collects every warning Qt reports while it is installed.
class WarningTrap {
public:
    // Empties the shared list first, so messages from an earlier trap do not count against this
    // one.
    WarningTrap() {
        messages().clear();
        previous_ = qInstallMessageHandler(&WarningTrap::handle);
    }
    // Puts back the handler that was active before, so a trap must end before one that was
    // installed earlier.
    ~WarningTrap() { qInstallMessageHandler(previous_); }
    // Static because Qt takes a plain function as handler, which carries no object with it. Two
    // traps alive at once would therefore share this list.
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }

private:
    // Keeps warnings and anything more severe. Nothing is passed on to the previous handler, so a
    // caught message does not show in the test output.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        // The offscreen platform says this about every top-level window it shows; it has
        // nothing to do with style sheets.
        if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
        messages().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

// Every class the sheet names, with the object names the widgets carry, in one window.
std::unique_ptr<QMainWindow> widget_tree() {
    // The unique_ptr holds the window alone. The layout makes the widgets children of central,
    // setCentralWidget gives central to the window, and the menus name the window as parent, so
    // deleting it frees them all.
    auto window = std::make_unique<QMainWindow>();
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    for (const char* name : {"sidebar", "detailCard", "actionBar", "playerBar", "promotionBanner", "workflowGroup",
                             "selectionGroup", "energyGuide"}) {
        auto* frame = new QFrame;
        frame->setObjectName(QString::fromLatin1(name));
        // The label inside gives the frame some content and so a size to be painted at.
        auto* inner = new QHBoxLayout(frame);
        inner->addWidget(new QLabel(QStringLiteral("Khung")));
        layout->addWidget(frame);
    }
    for (const char* name : {"groupTitle", "groupCaption", "selectionCount", "nowPlayingCaption", "nowPlayingName",
                             "coverPreview", "title", "sectionTitle", "camelotWheelTitle", "muted", "privacyNotice",
                             "speedBadge", "promotionBadge", "promotionTitle", "promotionMessage", "metric", "keyChip",
                             "energyGuideTitle", "energyGuideRow", "energyGuideTip", "energyGuideCompact"}) {
        auto* label = new QLabel(QStringLiteral(u"Nhãn ") + QString::fromLatin1(name));
        label->setObjectName(QString::fromLatin1(name));
        layout->addWidget(label);
    }
    // The empty name gives a button that no "#name" rule can match, which leaves it to the general
    // button rules.
    for (const char* name : {"", "websiteButton", "supportButton", "promotionButton", "saveAllButton", "danger",
                             "previewPrimaryButton", "secondaryAction", "primary"}) {
        auto* button = new QPushButton(QStringLiteral(u"Nút"));
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(button);
    }
    auto* compact = new QPushButton(QStringLiteral("compact"));
    // Set before the window is first shown: Qt matches property selectors when it polishes a
    // widget, and a later change would not restyle it by itself.
    compact->setProperty("compact", true);
    layout->addWidget(compact);
    auto* disabled = new QPushButton(QStringLiteral("disabled"));
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    auto* help = new QToolButton;
    help->setObjectName(QStringLiteral("helpButton"));
    help->setText(QStringLiteral("?"));
    layout->addWidget(help);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("DJ Key (8A)"), QStringLiteral("Musical")});
    layout->addWidget(combo);
    layout->addWidget(new QLineEdit(QStringLiteral("text")));
    layout->addWidget(new QTextEdit(QStringLiteral("text")));
    layout->addWidget(new QSpinBox);
    layout->addWidget(new QDoubleSpinBox);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("A"));
    tabs->addTab(new QWidget, QStringLiteral("B"));
    layout->addWidget(tabs);
    layout->addWidget(new QSlider(Qt::Horizontal));
    // A second slider, switched off, so that the disabled state is painted as well as the enabled
    // one.
    auto* still = new QSlider(Qt::Horizontal);
    still->setEnabled(false);
    layout->addWidget(still);
    layout->addWidget(new QCheckBox(QStringLiteral("plain")));
    auto* fix = new QCheckBox(QStringLiteral("auto fix"));
    fix->setObjectName(QStringLiteral("autoFixCheck"));
    // Checked, so the indicator is drawn in its checked state; the plain box above stays
    // unchecked.
    fix->setChecked(true);
    layout->addWidget(fix);
    auto* table = new QTableWidget(40, 4);
    // Alternating rows and the row selected below bring these item states into the painting.
    table->setAlternatingRowColors(true);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 4; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("x")));
    table->selectRow(1);
    layout->addWidget(table);
    auto* bar = new QProgressBar;
    // At 40 in the default range of 0 to 100, both the filled part and the empty groove are
    // visible.
    bar->setValue(40);
    layout->addWidget(bar);
    // Menus belong to no layout. Their parent is what lets render_everything find them through
    // findChildren.
    auto* menu = new QMenu(window.get());
    menu->setObjectName(QStringLiteral("columnLayoutMenu"));
    menu->addAction(QStringLiteral("a"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("b"))->setEnabled(false);
    auto* plain_menu = new QMenu(window.get());
    plain_menu->addAction(QStringLiteral("c"))->setObjectName(QStringLiteral("dangerAction"));
    window->setCentralWidget(central);
    window->resize(900, 2400);
    return window;
}

// Qt resolves much of a sheet only when a widget is polished and painted, so setting the sheet
// alone would leave part of it untried. The menus are not popped up, hence the polishing and
// grabbing by hand. Running the event loop last delivers queued work while the caller's trap is
// still in place.
void render_everything(QWidget& window) {
    window.show();
    window.grab();
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        menu->ensurePolished();
        menu->grab();
    }
    korvane::test::qt_app().processEvents();
}

}  // namespace

TEST(StyleSheet, AppliesWithoutAnyWarning) {
    auto& app = korvane::test::qt_app();
    // Installed before the sheet is set, so that warnings from parsing are caught as well as those
    // from painting.
    WarningTrap trap;
    app.setStyleSheet(APP_STYLE);
    auto window = widget_tree();
    render_everything(*window);
    app.setStyleSheet(QString());
    // The macro evaluates the streamed part only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(trap.messages().empty()) << trap.messages().front();
}

TEST(StyleSheet, TheTrapSeesABrokenSheet) {
    // The check above is only worth something if a sheet Qt cannot read does warn.
    auto& app = korvane::test::qt_app();
    WarningTrap trap;
    // Leaves the first rule open, runs the start of the real sheet into it and ends on a row of
    // closing braces, which is not valid style sheet syntax.
    app.setStyleSheet(QStringLiteral("QWidget { background: #121212; ") + APP_STYLE.left(200) + QStringLiteral("}}}"));
    auto window = widget_tree();
    render_everything(*window);
    app.setStyleSheet(QString());
    EXPECT_FALSE(trap.messages().empty());
}

// The object names the widgets carry, with their classes; a typo in the sheet or in this list
// shows as a name on one side only.
TEST(StyleSheet, SelectedNamesMatchTheWidgets) {
    // Maps object name to widget class. The test compares both ways, so a new named rule needs an
    // entry here, and an entry whose last rule is removed has to go.
    const std::map<std::string, std::string> widgets = {
        {"sidebar", "QFrame"},           {"detailCard", "QFrame"},         {"actionBar", "QFrame"},
        {"playerBar", "QFrame"},         {"promotionBanner", "QFrame"},    {"workflowGroup", "QFrame"},
        {"selectionGroup", "QFrame"},    {"groupTitle", "QLabel"},         {"groupCaption", "QLabel"},
        {"selectionCount", "QLabel"},    {"nowPlayingCaption", "QLabel"},  {"nowPlayingName", "QLabel"},
        {"coverPreview", "QLabel"},      {"title", "QLabel"},              {"sectionTitle", "QLabel"},
        {"camelotWheelTitle", "QLabel"}, {"muted", "QLabel"},              {"privacyNotice", "QLabel"},
        {"speedBadge", "QLabel"},        {"websiteButton", "QPushButton"}, {"supportButton", "QPushButton"},
        {"promotionBadge", "QLabel"},    {"promotionTitle", "QLabel"},     {"promotionMessage", "QLabel"},
        {"promotionButton", "QPushButton"}, {"metric", "QLabel"},          {"keyChip", "QLabel"},
        {"energyGuide", "QFrame"},       {"energyGuideTitle", "QLabel"},   {"energyGuideRow", "QLabel"},
        {"energyGuideTip", "QLabel"},    {"energyGuideCompact", "QLabel"}, {"helpButton", "QToolButton"},
        {"saveAllButton", "QPushButton"}, {"danger", "QPushButton"},       {"previewPrimaryButton", "QPushButton"},
        {"secondaryAction", "QPushButton"}, {"primary", "QPushButton"},    {"autoFixCheck", "QCheckBox"},
        {"columnLayoutMenu", "QMenu"},
        // "QMenu::item#name" tests the name of the menu widget, never that of an entry: the track
        // menu draws its delete entry through a menu named "dangerAction".
        {"dangerAction", "QMenu"},
    };
    // Every "Class#name" and "Class[property=...]" the sheet selects on.
    const QRegularExpression named(QStringLiteral(R"(([A-Za-z]+)(?:::[a-z-]+)?#([A-Za-z]+))"));
    std::set<std::string> seen;
    // "QPushButton#danger:hover" yields QPushButton and danger. In "QMenu::item#dangerAction" the
    // optional middle group skips "::item" and yields QMenu and dangerAction. A colour after a
    // space, as in "background: #121212", has no letters right before the "#" and does not match.
    for (auto it = named.globalMatch(APP_STYLE); it.hasNext();) {
        const auto match = it.next();
        const std::string cls = match.captured(1).toStdString(), name = match.captured(2).toStdString();
        const auto widget = widgets.find(name);
        // Has to be an ASSERT: the next line dereferences the iterator, which would be the end of
        // the map for an unknown name.
        ASSERT_NE(widget, widgets.end()) << "the sheet selects an unknown name: " << cls << "#" << name;
        EXPECT_EQ(widget->second, cls) << name;
        seen.insert(name);
    }
    // The other direction: a listed name that the loop above did not meet in the sheet.
    for (const auto& [name, cls] : widgets) EXPECT_TRUE(seen.count(name)) << "no rule selects " << cls << "#" << name;

    // Captures class, property and value. The selector QPushButton[compact="true"] is collected
    // below as QPushButton[compact=true], without its quotes.
    const QRegularExpression property(QStringLiteral(R"(([A-Za-z]+)\[([A-Za-z]+)=\"([^\"]*)\"\])"));
    std::vector<std::string> properties;
    for (auto it = property.globalMatch(APP_STYLE); it.hasNext();) {
        const auto match = it.next();
        properties.push_back((match.captured(1) + "[" + match.captured(2) + "=" + match.captured(3) + "]").toStdString());
    }
    // A list rather than a set, so a second property selector fails here even if it repeats the
    // first one.
    EXPECT_EQ(properties, std::vector<std::string>{"QPushButton[compact=true]"});
}

TEST(StyleSheet, HasItsRulesInOrder) {
    // Later rules of equal weight win, so the order matters; spot-check it through the rules
    // whose outcome depends on it.
    const auto at = [](const char* selector) {
        // The newline and the " {" pin the whole selector: searching for "QPushButton" passes over
        // "QPushButton:hover". In a comma-separated group, just the last selector can be found,
        // and only when it starts its line.
        const qsizetype i = APP_STYLE.indexOf(QLatin1String("\n") + QLatin1String(selector) + QLatin1String(" {"));
        // A missing selector gives -1, which would pass as "earlier" in the comparisons below, so
        // it has to fail on its own.
        EXPECT_GE(i, 0) << selector;
        return i;
    };
    // A button held down under the mouse matches both rules with equal weight, so pressed shows
    // only if it comes later. The same goes for disabled after pressed in the next check.
    EXPECT_LT(at("QPushButton:hover"), at("QPushButton:pressed"));
    EXPECT_LT(at("QPushButton:pressed"), at("QPushButton:disabled"));
    EXPECT_LT(at("QPushButton"), at("QPushButton[compact=\"true\"]"));
    EXPECT_LT(at("QPushButton:hover"), at("QPushButton#danger"));
    EXPECT_LT(at("QWidget"), at("QLabel"));
    // The named buttons' disabled rule comes after every rule that names a button.
    EXPECT_LT(at("QPushButton#danger:hover"), APP_STYLE.indexOf(QLatin1String("QPushButton#primary:disabled")));
    // One pair of braces for each rule. Adding or removing a rule changes both numbers, and a
    // difference between the two counts means an unbalanced block.
    EXPECT_EQ(APP_STYLE.count(QLatin1Char('{')), 99);
    EXPECT_EQ(APP_STYLE.count(QLatin1Char('}')), 99);
}

// What the rules do to real widgets, where a mistyped selector or colour would show.
TEST(StyleSheet, ColoursReachTheWidgets) {
    auto& app = korvane::test::qt_app();
    app.setStyleSheet(APP_STYLE);
    // Lives on the stack and owns the widgets added to its layout, so they are deleted with it
    // when the test ends.
    QWidget host;
    host.resize(400, 400);
    auto* layout = new QVBoxLayout(&host);
    auto* plain = new QPushButton(QStringLiteral(u"Phân tích"));
    auto* compact = new QPushButton(QStringLiteral(u"Phân tích"));
    compact->setProperty("compact", true);
    auto* danger = new QPushButton(QStringLiteral(u"Xoá"));
    danger->setObjectName(QStringLiteral("danger"));
    auto* off = new QPushButton(QStringLiteral(u"Tắt"));
    off->setEnabled(false);
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumHeight(60);
    auto* muted = new QLabel(QStringLiteral("muted"));
    muted->setObjectName(QStringLiteral("muted"));
    // The list type is spelled out because the pointers have different classes and no common type
    // could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{plain, compact, danger, off, sidebar, muted}) layout->addWidget(w);
    host.show();
    // Lets the layout place the children before the picture is taken and their geometry is read.
    app.processEvents();
    const QImage shot = host.grab().toImage();
    // Geometry is relative to the host, and so is the picture. The two agree as long as one
    // logical pixel is one image pixel.
    const auto centre = [&](QWidget* w) { return shot.pixelColor(w->geometry().center()); };

    EXPECT_EQ(shot.pixelColor(0, 0), QColor(QStringLiteral("#121212")));
    EXPECT_EQ(centre(sidebar), QColor(QStringLiteral("#1a1d24")));
    // Qt writes the sheet's text colours into the widget's palette, so they can be read exactly
    // instead of from the blended edges of painted letters.
    EXPECT_EQ(plain->palette().color(QPalette::ButtonText), QColor(QStringLiteral("#eef4f7")));
    EXPECT_EQ(danger->palette().color(QPalette::ButtonText), QColor(QStringLiteral("#ff9fb0")));
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor(QStringLiteral("#909bab")));
    EXPECT_EQ(off->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(QStringLiteral("#6b7584")));
    // Compared with each other and not with fixed numbers, because the heights depend on the font
    // in use.
    EXPECT_LT(compact->sizeHint().height(), plain->sizeHint().height());
    EXPECT_EQ(compact->font().pixelSize(), 11);
    EXPECT_EQ(plain->font().pixelSize(), 13);
    EXPECT_EQ(plain->font().weight(), QFont::Bold);
    app.setStyleSheet(QString());
}

// A disabled button looks disabled whatever name it carries: no rule that names a button may keep
// its enabled colours when the button is off.
TEST(StyleSheet, EveryDisabledButtonLooksDisabled) {
    auto& app = korvane::test::qt_app();
    app.setStyleSheet(APP_STYLE);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    std::vector<std::pair<std::string, QPushButton*>> buttons;
    for (const char* name : {"", "compact", "websiteButton", "supportButton", "promotionButton", "saveAllButton",
                             "danger", "previewPrimaryButton", "secondaryAction", "primary"}) {
        auto* button = new QPushButton(QStringLiteral(u"Bỏ chọn"));
        // "compact" is a property and not an object name, so this entry takes its own path. The
        // button then has no name at all.
        if (std::string(name) == "compact")
            button->setProperty("compact", true);
        else
            button->setObjectName(QString::fromLatin1(name));
        button->setEnabled(false);
        layout->addWidget(button);
        buttons.emplace_back(name, button);
    }
    auto* seek = new QSlider(Qt::Horizontal);
    seek->setRange(0, 100);
    // At 40 of 100 the bar has a filled part beside its handle, so both would be painted in their
    // enabled colours if the disabled rules failed.
    seek->setValue(40);
    seek->setEnabled(false);
    layout->addWidget(seek);
    host.show();
    app.processEvents();
    for (const auto& [name, button] : buttons) {
        SCOPED_TRACE(name);
        EXPECT_EQ(button->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(QStringLiteral("#6b7584")));
        const QImage face = button->grab().toImage();
        // Sampled 4 pixels in from the left edge at mid height, since the caption could cover the
        // face colour in the middle.
        EXPECT_EQ(face.pixelColor(4, face.height() / 2), QColor(QStringLiteral("#1b1f26")));
        // Switched on again, the button must lose the grey text. This shows that the grey comes
        // from the disabled state and is not simply its usual colour.
        button->setEnabled(true);
        EXPECT_NE(button->palette().color(QPalette::Active, QPalette::ButtonText), QColor(QStringLiteral("#6b7584")));
    }
    // The seek bar's handle and filled part go grey with it.
    const QImage slider = seek->grab().toImage();
    // Searches the whole picture, so the test need not know where the handle lies. The ASSERTs
    // stop at the first wrong pixel instead of reporting each one.
    for (int x = 0; x < slider.width(); ++x)
        for (int y = 0; y < slider.height(); ++y) {
            const QColor pixel = slider.pixelColor(x, y);
            ASSERT_NE(pixel, QColor(QStringLiteral("#f3dfb9"))) << x << "," << y;
            ASSERT_NE(pixel, QColor(QStringLiteral("#d8ba7a"))) << x << "," << y;
        }
    app.setStyleSheet(QString());
}

// A table wider than its viewport shows its horizontal bar: it takes the vertical bar's look
// (dark groove, rounded handle, no arrows) instead of the platform's light bar.
TEST(StyleSheet, ScrollBarsLookAlikeBothWays) {
    auto& app = korvane::test::qt_app();
    app.setStyleSheet(APP_STYLE);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* horizontal = new QScrollBar(Qt::Horizontal);
    auto* vertical = new QScrollBar(Qt::Vertical);
    for (QScrollBar* bar : {horizontal, vertical}) {
        // With a page step of 50 on a range of 100, the handle takes 50 / (100 + 50), a third of
        // the groove: about 100 of the 300 pixels set below, at the start because the value is 0.
        bar->setRange(0, 100);
        bar->setPageStep(50);
        layout->addWidget(bar);
    }
    horizontal->setFixedWidth(300);
    vertical->setFixedHeight(300);
    host.show();
    app.processEvents();
    // The thickness is the height of a horizontal bar and the width of a vertical one.
    EXPECT_EQ(horizontal->sizeHint().height(), vertical->sizeHint().width());
    EXPECT_EQ(horizontal->sizeHint().height(), 10);
    const QImage across = horizontal->grab().toImage();
    const QImage down = vertical->grab().toImage();
    // The groove beyond the handle, and the handle at the start, in the same colours both ways.
    EXPECT_EQ(across.pixelColor(across.width() - 12, across.height() / 2), QColor(QStringLiteral("#171a20")));
    EXPECT_EQ(down.pixelColor(down.width() / 2, down.height() - 12), QColor(QStringLiteral("#171a20")));
    // Pixel 40 along the bar falls within the first 100, so on the handle, while the points 12
    // from the far end above fall on the groove. The coordinates are swapped for the vertical bar.
    EXPECT_EQ(across.pixelColor(40, 4), QColor(QStringLiteral("#3a4655")));
    EXPECT_EQ(down.pixelColor(4, 40), QColor(QStringLiteral("#3a4655")));
    app.setStyleSheet(QString());
}

TEST(ApplicationFont, SegoeUiFirstThenInstalledFontsForEveryGlyph) {
    // The font database can be asked only once the application object exists.
    korvane::test::qt_app();
    const QFont font = application_font();
    EXPECT_EQ(font.pointSize(), 10);
    const QStringList families = font.families();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.front(), QStringLiteral("Segoe UI"));

    const QStringList installed = QFontDatabase::families();
    std::vector<QRawFont> faces;
    // Skips Segoe UI, which need not be installed. The fallback families have to cover the glyphs
    // without it.
    for (const QString& family : families.mid(1)) {
        EXPECT_TRUE(installed.contains(family))
            << family.toStdString() << " is not installed (scripts/setup.sh installs the font packages)";
        QFont one(family);
        one.setPixelSize(16);
        // A raw font answers for a single face, whereas a QFont could quietly borrow a missing
        // glyph from another family.
        faces.push_back(QRawFont::fromFont(one));
    }
    // Vietnamese letters with every tone mark, and the signs and emoji the labels use.
    const QString glyphs = QStringLiteral(
        u"ăâđêôơưĂÂĐÊÔƠƯ àáảãạằắẳẵặầấẩẫậèéẻẽẹềếểễệìíỉĩịòóỏõọồốổỗộờớởỡợùúủũụừứửữựỳýỷỹỵ "
        u"·—–…•→↔✓✎●▶⏭Ⅱ♯♭⚡⚠＋") + QString::fromUcs4(U"🔊🔒🔥");
    // Walks whole code points. An emoji such as U+1F50A takes two UTF-16 units, D83D and DD0A, and
    // neither half could be looked up in a font.
    for (const char32_t ch : glyphs.toUcs4()) {
        if (ch == U' ') continue;
        bool covered = false;
        // One face that has the character is enough, since Qt goes through the families in order.
        for (const QRawFont& face : faces) covered = covered || face.supportsCharacter(ch);
        EXPECT_TRUE(covered) << "no installed font draws U+" << std::hex << static_cast<unsigned>(ch);
    }
}
