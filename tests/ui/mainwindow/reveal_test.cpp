// Showing a file in its folder: the file manager on a private session bus is asked over D-Bus;
// without one the folder is opened through the desktop services; the Windows command line.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QMutex>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/fileactions/reveal.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;

// The file manager's bus object: answers ShowItems and records the items it was asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    // Runs on the test's thread while handleMessage fills the list on the service thread, so the
    // read takes the same mutex. The list is returned by value, so the caller can compare it after
    // the lock is gone.
    QStringList shown() {
        QMutexLocker lock(&mutex_);
        return shown_;
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves a message unhandled, so QtDBus answers it with an error itself.
        // Just the ShowItems call of this interface is recorded.
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems"))
            return false;
        {
            // The inner block records the items and frees the mutex before the reply goes out.
            // Once the blocked caller wakes up, the list is complete and shown() can lock it at
            // once.
            QMutexLocker lock(&mutex_);
            if (!message.arguments().isEmpty()) shown_ << message.arguments().front().toStringList();
        }
        connection.send(message.createReply());
        return true;
    }

private:
    QMutex mutex_;
    QStringList shown_;
};

// A session bus of our own for the test, ended with the object.
struct PrivateBus {
    std::string address;
    pid_t pid = 0;
    PrivateBus() {
        // With --fork the launched process exits once the daemon is running in the background, so
        // the call returns while the bus lives on. Both print options name descriptor 1, which
        // puts the address and the pid on the captured stdout.
        const auto r = platform::run_process({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"},
                                             {.timeout_seconds = 20});
        if (!r.ok()) throw std::runtime_error("dbus-daemon is needed (bash scripts/setup.sh): " + r.start_error + r.stderr_data);
        std::istringstream lines(r.stdout_data);
        std::string pid_text;
        // The address line comes first and the pid line second. An empty or non-numeric pid line
        // makes std::stol throw, which fails the test in its set-up.
        std::getline(lines, address);
        std::getline(lines, pid_text);
        pid = static_cast<pid_t>(std::stol(pid_text));
    }
    ~PrivateBus() {
        // The guard matters because kill with pid 0 would signal the whole process group, the test
        // program included.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
};

TEST(Reveal, AsksTheFileManagerOverTheBus) {
    support::qt();
    support::Folder folder;
    support::touch_text(folder / "Bài hát 1.wav");
    PrivateBus bus;

    // The file manager lives on a connection and thread of its own, so the blocking call of the
    // window's side is answered.
    QThread service_thread;
    service_thread.start();
    FakeFileManager manager;
    // Qt keeps connections by name, so "fm" and "app" are two separate clients of the same bus,
    // although both live in this process.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("fm"));
    ASSERT_TRUE(service.isConnected());
    // Moved before it is registered, so that no call is delivered to the object in the test's
    // thread, which blocks while it waits for the reply.
    manager.moveToThread(&service_thread);
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    // The name is claimed after the object is in place: a client that finds the name also finds
    // something at the path.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QDBusConnection caller = QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("app"));
    ASSERT_TRUE(caller.isConnected());
    auto urls = std::make_unique<support::UrlRecorder>();
    // The recorder takes the place of the real opening of file URLs, so a fallback would show up
    // in its list and not on the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), urls.get(), "open");
    reveal_file_in_folder(folder / "Bài hát 1.wav", caller);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // The item has to arrive as a fully encoded file URL. The spaces in the name travel as %20 and
    // the accented letters as percent-encoded UTF-8.
    EXPECT_EQ(manager.shown(), QStringList{QUrl::fromLocalFile(QString::fromStdString((folder / "Bài hát 1.wav").native()))
                                               .toString(QUrl::FullyEncoded)});
    // An answered bus call must not be followed by the fallback as well, or the user would get two
    // windows.
    EXPECT_TRUE(urls->opened.empty());

    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    manager.moveToThread(QThread::currentThread());
    // A QThread must have finished before it is destroyed, so the event loop is told to stop and
    // then waited for.
    service_thread.quit();
    service_thread.wait();
}

TEST(Reveal, WithoutAFileManagerOpensTheFolder) {
    support::qt();
    support::Folder folder;
    support::touch_text(folder / "a.wav");
    PrivateBus bus;  // a bus on which no file manager answers
    QDBusConnection caller = QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("lonely"));
    ASSERT_TRUE(caller.isConnected());
    // The second way to have no file manager: a connection that never came up, unlike "lonely",
    // which is connected but finds nobody owning the service name.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());

    auto urls = std::make_unique<support::UrlRecorder>();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), urls.get(), "open");
    reveal_file_in_folder(folder / "a.wav", caller);
    reveal_file_in_folder(folder / "a.wav", none);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // One opened URL for each of the two calls. Both name the folder and not a.wav, as opening the
    // file itself would start a player.
    ASSERT_EQ(urls->opened.size(), 2u);
    for (const QUrl& url : urls->opened) EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString(folder.path.native())));
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST(Reveal, ExplorerCommandQuotesThePathWhole) {
    // The quotes start after the comma and enclose the path alone, so the spaces in "My Set" and
    // "01 - Intro" do not split the argument. The path's own separators stay as given.
    EXPECT_EQ(explorer_select_command(fs::path("/music/My Set/01 - Intro.mp3")),
              QStringLiteral("explorer.exe /select,\"/music/My Set/01 - Intro.mp3\""));
}

}  // namespace
}  // namespace korvane::mainwindow
