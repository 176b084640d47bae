/*
 * Rewrites text only where Qt would interpret it: markup in tooltips, shortcut marks in captions.
 */
#include "ui/mainwindow/shell/plain_text.hpp"

#include <QTextDocument>

namespace korvane::mainwindow {

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plain_caption(const QString& text) {
    QString caption = text;
    // A button treats a single ampersand as a shortcut mark: "R&B" becomes "R&&B" and is drawn as
    // "R&B".
    caption.replace(QLatin1Char('&'), QLatin1String("&&"));
    return caption;
}

}  // namespace korvane::mainwindow
