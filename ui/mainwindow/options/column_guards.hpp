#pragma once
// The track table's column guards. Setting a width or moving a section makes the header signal at
// once, inside the call, so the code that changes the header itself holds a guard for the change,
// and the slots that remember a user's change test it first: the fit guard while the fit sets the
// TRACK width (the width slot ignores every resize then), the layout guard while the column order
// is restored or reset (the order slot ignores every move then).
#include "ui/mainwindow/shell/held_flag.hpp"

namespace korvane::mainwindow {

class ColumnGuards {
public:
    // Each guard is raised for the life of the value it returns.
    [[nodiscard]] HeldFlag hold_fit() { return HeldFlag(fit_); }
    [[nodiscard]] HeldFlag hold_layout() { return HeldFlag(layout_); }
    bool fitting() const { return fit_; }
    bool arranging() const { return layout_; }

private:
    bool fit_ = false;
    bool layout_ = false;
};

}  // namespace korvane::mainwindow
