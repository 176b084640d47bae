#pragma once
// Whether the brand-change notice waits for its turn. It is armed at the first turn of the event
// loop; the window's first paint or the promotion fetch's turn, whichever comes first, takes it.
#include <utility>

namespace korvane::mainwindow {

class BrandNoticeTurn {
public:
    void arm() { due_ = true; }
    bool due() const { return due_; }
    // True once per arming: the caller shows the notice then.
    bool take() { return std::exchange(due_, false); }

private:
    bool due_ = false;
};

}  // namespace korvane::mainwindow
