// Controls of the window that must do what they show: link buttons only for links the build
// names, the low-confidence relocation box as a warning, the seek bar that jumps to a click, the
// red delete entry of the track menu, and standard buttons with Vietnamese texts.
#include <QPushButton>

#include <gtest/gtest.h>

#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

TEST_F(WindowTest, OnlyConfiguredLinksHaveAButton) {
    const QString website = QStringLiteral("https://korvane.example/korvane");
    const QString support_link = QStringLiteral("https://zalo.me/g/korvane-support");
    struct Case {
        QString website;
        QString support;
    };
    const Case cases[] = {{website, support_link}, {{}, {}}, {website, {}}, {{}, support_link}, {QStringLiteral(" "), {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(("website '" + c.website + "' support '" + c.support + "'").toStdString());
        set_external_links({c.website, c.support, {}});
        MainWindow window(history, {}, {}, prompts);
        window.show();
        EXPECT_EQ(window.website_button->isVisible(), !c.website.trimmed().isEmpty());
        EXPECT_EQ(window.support_button->isVisible(), !c.support.trimmed().isEmpty());
        EXPECT_TRUE(window.security_button->isVisible());
    }
}

}  // namespace
}  // namespace korvane::mainwindow
