// The danger entry of a menu takes the colours the style sheet gives a menu named "dangerAction";
// the other entries keep the menu's own.
#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "support.hpp"
#include "ui/widgets/danger_menu.hpp"

namespace korvane::widgets {
namespace {

// The danger colours are pure red, green and blue, far from the other colours in the sheet, so a
// pixel close to one of them can be told apart by a simple distance.
const char* const SHEET = R"(
QMenu { background: #1b2028; color: #edf2f5; padding: 4px; }
QMenu::item { min-height: 30px; padding: 5px 14px; border-radius: 5px; }
QMenu::item:selected { background: #5b3a20; color: #ffffff; }
QMenu::item:disabled { color: #6f7a88; }
QMenu::item#dangerAction { color: #ff0000; }
QMenu::item#dangerAction:selected { background: #00ff00; color: #0000ff; }
)";

// Pixels of `area` near `colour` (antialiased text reaches its colour only in a glyph's core).
int pixels_of(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    // QRect's right and bottom are the last column and row inside it, hence the inclusive bounds.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            // Sum of the three channel differences. Against pure red, #f01010 gives 15 + 16 + 16 =
            // 47 and counts, while #e02020 gives 95 and does not.
            const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue());
            count += distance < 60 ? 1 : 0;
        }
    return count;
}

// The style sheet is set on the application shared by the tests, so it goes on before the menu is
// built and is taken off after the menu is gone.
class DangerMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qt().setStyleSheet(QString::fromLatin1(SHEET));
        owner = std::make_unique<DangerEntryMenu>();
        DangerEntryMenu& menu = *owner;
        plain = menu.addAction(QStringLiteral(u"Mở thư mục chứa bài"));
        danger = menu.addAction(QStringLiteral(u"Xóa hẳn file khỏi máy…"));
        danger->setObjectName(QString::fromLatin1(DangerEntryMenu::DANGER_ENTRY_NAME));
        // The colour test grabs the menu without showing it, so the polish and the sizing that a
        // show would bring are done here; the entry rectangles depend on both.
        menu.ensurePolished();
        menu.adjustSize();
    }
    void TearDown() override {
        owner.reset();
        support::qt().setStyleSheet(QString());
    }
    std::unique_ptr<DangerEntryMenu> owner;
    // The menu owns its actions, so both pointers are valid only while `owner` holds the menu.
    QAction* plain = nullptr;
    QAction* danger = nullptr;
};

TEST_F(DangerMenuTest, TheDangerEntryTakesTheDangerColours) {
    DangerEntryMenu& menu = *owner;
    const QImage idle = menu.grab().toImage();
    EXPECT_GT(pixels_of(idle, menu.actionGeometry(danger), QColor(255, 0, 0)), 20);
    EXPECT_EQ(pixels_of(idle, menu.actionGeometry(plain), QColor(255, 0, 0)), 0);
    EXPECT_GT(pixels_of(idle, menu.actionGeometry(plain), QColor(QStringLiteral("#edf2f5"))), 20);

    menu.setActiveAction(danger);
    const QImage selected = menu.grab().toImage();
    const QRect entry = menu.actionGeometry(danger);
    // Six pixels in is past the 5 px rounded corner and before the text, which starts after 14 px
    // of padding, so this point shows the bare background.
    EXPECT_EQ(selected.pixelColor(entry.left() + 6, entry.center().y()), QColor(0, 255, 0));
    EXPECT_GT(pixels_of(selected, entry, QColor(0, 0, 255)), 20);

    // Disabled, it looks like any disabled entry.
    danger->setEnabled(false);
    // Without this the entry would still be the active one, and the grab would not show the idle
    // disabled look.
    menu.setActiveAction(nullptr);
    const QImage off = menu.grab().toImage();
    EXPECT_EQ(pixels_of(off, menu.actionGeometry(danger), QColor(255, 0, 0)), 0);
    EXPECT_GT(pixels_of(off, menu.actionGeometry(danger), QColor(QStringLiteral("#6f7a88"))), 20);
}

TEST_F(DangerMenuTest, TheKeyboardReachesAndTriggersTheDangerEntry) {
    DangerEntryMenu& menu = *owner;
    // Has to exist before the keys are sent, as a spy counts only emissions made after it was
    // created.
    QSignalSpy triggered(danger, &QAction::triggered);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // No entry is active when the menu opens, so the first Down goes to the plain entry and the
    // second to the danger one.
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), danger);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(triggered.count(), 1);
}

}  // namespace
}  // namespace korvane::widgets
