#pragma once
// The track table's column guards. Setting a width or moving a section makes the header signal at
// once, inside the call, so the code that changes the header itself holds a guard for the change,
// and the slots that remember a user's change test it first: the fit guard while the fit sets the
// TRACK width (the width slot ignores every resize then), the layout guard while the column order
// is restored or reset (the order slot ignores every move then).
namespace korvane::mainwindow {

class ColumnGuards {
public:
    // A guard raised for the life of the value, also when the code inside throws; lowered at its end.
    class Held {
    public:
        explicit Held(bool& flag) : flag_(flag) { flag_ = true; }
        ~Held() { flag_ = false; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        bool& flag_;
    };

    [[nodiscard]] Held hold_fit() { return Held(fit_); }
    [[nodiscard]] Held hold_layout() { return Held(layout_); }
    bool fitting() const { return fit_; }
    bool arranging() const { return layout_; }

private:
    bool fit_ = false;
    bool layout_ = false;
};

}  // namespace korvane::mainwindow
