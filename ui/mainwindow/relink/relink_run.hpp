#pragma once
// Whether a folder relink is running: it walks and matches with the event loop turning, so a
// second one asked for meanwhile is refused.
#include "ui/mainwindow/shell/held_flag.hpp"

namespace korvane::mainwindow {

class RelinkRun {
public:
    bool running() const { return running_; }
    // Running for the life of the value.
    [[nodiscard]] HeldFlag hold() { return HeldFlag(running_); }

private:
    bool running_ = false;
};

}  // namespace korvane::mainwindow
