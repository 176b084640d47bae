#pragma once
// What the dialog picture programs share: the widget shown and grabbed into <name>.png, and a main
// that configures the application object as the program does, makes the output folder and reports
// failures.
// Usage of such a program: <program> <output folder>   (run it under an X server)
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <exception>

#include "look/application.hpp"

namespace korvane::bench {

// Shows `widget`, lets it lay itself out and saves what it draws as <name>.png in `out`. The line
// that names the file lists the texts of the buttons shown, in brackets.
inline bool save_picture(QWidget& widget, const QDir& out, const char* name) {
    widget.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString file = out.filePath(QString::fromLatin1(name) + ".png");
    const bool ok = widget.grab().save(file, "PNG");
    QStringList buttons;
    for (const QAbstractButton* button : widget.findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty()) buttons << QLatin1Char('[') + button->text() + QLatin1Char(']');
    std::fprintf(ok ? stdout : stderr, "%s %s %s\n", ok ? "wrote" : "could not write", qPrintable(file),
                 qPrintable(buttons.join(QLatin1Char(' '))));
    return ok;
}

// Runs `render` on the output folder named by the only argument; its result is the exit status.
inline int picture_main(int argc, char** argv, const char* program, int (*render)(const QDir&)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", program);
        return 2;
    }
    QApplication app(argc, argv);
    look::configure_application();
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    try {
        return render(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace korvane::bench
