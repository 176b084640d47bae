/*
 * Shows a track's file by sending its location to the desktop as a file URL, and builds the
 * matching Explorer command string. The overload without a bus supplies the session bus; the other
 * lets the D-Bus attempt's result decide whether the parent folder is opened instead.
 */
#include "ui/mainwindow/fileactions/reveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QStringList>
#include <QUrl>

#include "core/error.hpp"

namespace korvane::mainwindow {

namespace {

QString text_of(const std::filesystem::path& path) { return QString::fromStdString(path.native()); }

}  // namespace

bool show_item_over_dbus(const std::filesystem::path& file, const QDBusConnection& bus, int timeout_ms) {
    // Without a connection it fails at once, so the caller reaches its fallback without waiting.
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The item as a file URL, and no start-up notification id.
    call << QStringList{QUrl::fromLocalFile(text_of(file)).toString(QUrl::FullyEncoded)} << QString();
    // The calling thread is blocked until the reply or the timeout; an error reply or a timeout is
    // not a ReplyMessage and gives false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void reveal_file_in_folder(const std::filesystem::path& file) { reveal_file_in_folder(file, QDBusConnection::sessionBus()); }

void reveal_file_in_folder(const std::filesystem::path& file, const QDBusConnection& bus) {
    if (show_item_over_dbus(file, bus)) return;
    const QString folder = text_of(file.parent_path());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw core::Error("Không có trình quản lý file nào mở được thư mục " + file.parent_path().string());
}

QString explorer_select_command(const std::filesystem::path& path) {
    // toNativeSeparators changes slashes only on Windows, where C:/a/b.mp3 becomes C:\a\b.mp3.
    return QStringLiteral("explorer.exe /select,\"") + QDir::toNativeSeparators(text_of(path)) + QLatin1Char('"');
}

}  // namespace korvane::mainwindow
