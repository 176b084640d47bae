#pragma once
// Shared helpers of the widget tests: one application object for the whole run (offscreen), a clock
// the tests move by hand, and colour comparison helpers.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace korvane::widgets::support {

// Never destroyed: tearing it down among the exit handlers, after Qt's own statics, crashes.
inline QApplication& qt() {
    static int argc = 1;
    static char name[] = "test_ui_widgets";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Seconds that only move when a test says so.
struct ManualClock {
    double now = 100.0;
    double operator()() const { return now; }
};

inline QString hex(QColor colour) {
    return colour.name(QColor::HexRgb);
}

// The most frequent opaque colour among `points` of `image`: a fill shows through whatever text
// or antialiased edge lies on a few of the points.
template <typename Points>
QString dominant_colour(const QImage& image, const Points& points) {
    std::map<QRgb, int> counts;
    for (const auto& p : points) {
        const int x = int(p.x());
        const int y = int(p.y());
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int best_count = -1;
    for (const auto& [rgb, count] : counts) {
        if (count > best_count) best = rgb, best_count = count;
    }
    return hex(QColor::fromRgb(best));
}

}  // namespace korvane::widgets::support

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
