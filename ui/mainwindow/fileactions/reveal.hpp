#pragma once
// Showing a track's file in the desktop's file manager.
//
// On Linux the file manager is asked over the session bus (org.freedesktop.FileManager1, method
// ShowItems), which opens the folder with the file selected; when no file manager answers there,
// the folder itself is opened with QDesktopServices. No shell and no command line are involved.
#include <QDBusConnection>
#include <QString>

#include <filesystem>

namespace korvane::mainwindow {

// Asks the file manager on `bus` to show the file; true when it answered. Waits at most
// `timeout_ms` for the answer.
bool show_item_over_dbus(const std::filesystem::path& file, const QDBusConnection& bus, int timeout_ms = 3000);

// Shows the file through the file manager on `bus` (the session bus when none is given), else opens
// its folder. Throws core::Error when neither works.
void reveal_file_in_folder(const std::filesystem::path& file);
void reveal_file_in_folder(const std::filesystem::path& file, const QDBusConnection& bus);

// The Windows Explorer command line that selects a file: explorer.exe /select,"<path>" (the path
// as given, nothing in it escaped). Windows only; Linux goes through reveal_file_in_folder.
QString explorer_select_command(const std::filesystem::path& path);

}  // namespace korvane::mainwindow
