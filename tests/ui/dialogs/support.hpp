#pragma once
// What the dialog tests share: one styled application object, real images of each kind, and
// prompt hooks that answer at once and remember what they were asked.
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <string>
#include <vector>

#include "look/theme.hpp"
#include "ui/dialogs/prompts.hpp"

namespace korvane::dialogs::testing {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_ui_dialogs";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other statics at exit crashes in its device list.
    static QApplication* instance = [] {
        auto* app = new QApplication(argc, argv);
        app->setFont(look::application_font());
        app->setStyleSheet(look::APP_STYLE);
        return app;
    }();
    return *instance;
}

// A 1 × 1 GIF picture (Qt reads GIF but cannot write it).
inline const std::string GIF_BYTES = std::string(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 43);

// An image of `format` ("PNG", "JPG") of the given size, as file bytes.
inline std::string image_bytes(const char* format, int width = 64, int height = 64) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(30, 60, 160));
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot encode ") + format);
    return out.toStdString();
}

// Prompts answered from a queue of file names; every warning is kept as "title|text".
struct FakePrompts {
    std::vector<QString> files;  // answers of the file chooser, in order; none left: cancelled
    std::vector<QString> warnings;
    std::vector<QString> folders;  // the folders the chooser was opened in

    DialogPrompts hooks() {
        return {
            .open_file = [this](QWidget*, const QString&, const QString& folder, const QString&) {
                folders.push_back(folder);
                if (files.empty()) return QString();
                QString next = files.front();
                files.erase(files.begin());
                return next;
            },
            .warning = [this](QWidget*, const QString& title, const QString& text) {
                warnings.push_back(title + QLatin1Char('|') + text);
            },
        };
    }
};

}  // namespace korvane::dialogs::testing
