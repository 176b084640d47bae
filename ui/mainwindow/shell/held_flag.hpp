#pragma once
// A flag raised for the life of a value, also when the code inside throws; lowered at its end.
namespace korvane::mainwindow {

class HeldFlag {
public:
    explicit HeldFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~HeldFlag() { flag_ = false; }
    HeldFlag(const HeldFlag&) = delete;
    HeldFlag& operator=(const HeldFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace korvane::mainwindow
