#pragma once
// A menu that draws its destructive entries (actions named "dangerAction", such as deleting a
// file from the disk) in the style sheet's danger colours.
//
// A style sheet selects menus, never single entries: "QMenu::item#dangerAction" reaches the
// entries of a menu named "dangerAction". This menu therefore keeps a second menu of that name,
// never shown, and draws each danger entry through it, so the colours are the sheet's own and
// every other entry, the keyboard and the pointer work as in any menu.
#include <QMenu>

namespace korvane::widgets {

class DangerEntryMenu : public QMenu {
public:
    static constexpr const char* DANGER_ENTRY_NAME = "dangerAction";

    explicit DangerEntryMenu(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* danger_look_ = nullptr;
};

}  // namespace korvane::widgets
