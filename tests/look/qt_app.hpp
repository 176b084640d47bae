#pragma once
// One application object for the whole test program.
#include <QApplication>

namespace korvane::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_look";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other statics at exit crashes in its device list.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

}  // namespace korvane::test
