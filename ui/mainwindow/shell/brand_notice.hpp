#pragma once
// Whether the brand-change notice waits for its turn. It is armed at the first turn of the event
// loop and taken then, or, for a window shown but not drawn yet, once its first expose has drawn it.
#include <utility>

namespace korvane::mainwindow {

class BrandNoticeTurn {
public:
    void arm() { due_ = true; }
    // True once per arming: the caller shows the notice then.
    bool take() { return std::exchange(due_, false); }

private:
    bool due_ = false;
};

}  // namespace korvane::mainwindow
