#pragma once
// Shared pieces of the main window tests: one application object whose settings, data and home
// live in a temporary folder, a prompt double that records and answers, fake promotion sources,
// and a way to wait for queued signals.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "event_loop.hpp"
#include "gate/gatehouse.hpp"
#include "jobs/worker.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/links.hpp"
#include "ui/mainwindow/shell/prompts.hpp"

namespace korvane::mainwindow::support {

// The temporary home; made before the application object, so the settings store lands there.
inline QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

inline QApplication& qt() {
    static bool prepared = [] {
        const QByteArray path = home().path().toLocal8Bit();
        ::setenv("HOME", path.constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").constData(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", (path + "/runtime").constData(), 1);
        // The offscreen platform's own screen (800 x 800) is smaller than the window's minimum
        // size; a desktop-sized one lets geometry restores behave as they do for a user.
        if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) {
            QFile screens(home().filePath(QStringLiteral("screens.json")));
            if (screens.open(QIODevice::WriteOnly))
                screens.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                              R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            screens.close();
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName().toLocal8Bit()).constData(), 1);
        }
        // No sound server runs there; a test program that starts its own names it first.
        ::setenv("PULSE_SERVER", ("unix:" + path + "/runtime/pulse/native").constData(), 0);
        return true;
    }();
    (void)prepared;
    static int argc = 1;
    static char name[] = "test_ui_mainwindow";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own input devices end in the exit handlers and need it alive.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

inline QSettings store() { return QSettings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION); }

inline void clear_settings() {
    QSettings settings = store();
    settings.clear();
    settings.sync();
}

using test_support::settle;
using test_support::wait_until;

// Turns the event loop for `ms` whatever happens: only for checking that something does not come.
inline void turn_loop(int ms = 150) {
    wait_until([] { return false; }, ms);
}

struct PromptCall {
    QString kind;
    QString title;
    QString text;
};

// Records every prompt and answers from its scripted values; never opens a window.
class RecordingPrompts : public Prompts {
public:
    std::vector<PromptCall> calls;
    QStringList files_answer;
    QMessageBox::StandardButton question_answer = QMessageBox::NoButton;
    std::optional<int> choice_answer;
    std::vector<SecurityContextPtr> dialog_contexts;

    void information(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"information", title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"warning", title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"critical", title, text});
    }
    // Runs while a question is open, as the events a modal box lets through would.
    std::function<void()> while_asking;
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton fallback) override {
        calls.push_back({"question", title, text});
        if (while_asking) while_asking();
        return question_answer == QMessageBox::NoButton ? fallback : question_answer;
    }
    std::optional<int> choice(QWidget*, QMessageBox::Icon, const QString& title, const QString& text, const QString&,
                              const std::vector<ChoiceButton>&) override {
        calls.push_back({"choice", title, text});
        return choice_answer;
    }
    QStringList open_file_names(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
        calls.push_back({"open_file_names", caption, folder + QStringLiteral("|") + filter});
        return files_answer;
    }
    QString open_file_name(QWidget*, const QString& caption, const QString& folder, const QString&) override {
        calls.push_back({"open_file_name", caption, folder});
        return {};
    }
    QString existing_directory(QWidget*, const QString& caption, const QString& folder) override {
        calls.push_back({"existing_directory", caption, folder});
        return directory_answer;
    }
    std::optional<QString> text(QWidget*, const QString& title, const QString& label, const QString& initial) override {
        calls.push_back({"text", title, label});
        text_initial = initial;
        return text_answer;
    }
    void security_dialog(QWidget*, const SecurityContextPtr& context) override {
        calls.push_back({"security_dialog", {}, {}});
        dialog_contexts.push_back(context);
    }

    // File actions' prompts: scripted answers, a dialog handed to the test, a menu never shown.
    QString directory_answer;
    std::optional<QString> text_answer;
    QString text_initial;
    QString save_answer;
    QMessageBox::StandardButton warning_question_answer = QMessageBox::NoButton;
    std::function<int(QDialog&)> dialog_answer;  // unset: rejected
    QString menu_choice;                          // the entry to trigger; empty: dismissed
    QStringList menu_entries;                     // the entries of the last menu, in order
    QMessageBox::StandardButton warning_question(QWidget*, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons,
                                                 QMessageBox::StandardButton fallback) override {
        calls.push_back({"warning_question", title, text});
        return warning_question_answer == QMessageBox::NoButton ? fallback : warning_question_answer;
    }
    QString save_file_name(QWidget*, const QString& caption, const QString& start_path, const QString& filter) override {
        calls.push_back({"save_file_name", caption, start_path + QStringLiteral("|") + filter});
        return save_answer;
    }
    int run_dialog(QDialog& dialog) override {
        calls.push_back({"run_dialog", dialog.windowTitle(), {}});
        return dialog_answer ? dialog_answer(dialog) : int(QDialog::Rejected);
    }
    QAction* popup_menu(QMenu& menu, const QPoint&) override {
        calls.push_back({"popup_menu", menu.objectName(), {}});
        menu_entries.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            const QString entry = action->property("entry").toString();
            menu_entries << entry;
            if (!menu_choice.isEmpty() && entry == menu_choice && action->isEnabled()) chosen = action;
        }
        if (chosen) chosen->trigger();
        return chosen;
    }
};

// A start-up context the window can hold and hand on; it never looks inside.
inline SecurityContextPtr fake_context() {
    return std::make_shared<gate::SecurityContext>(nullptr, gate::unchecked_decision());
}

inline Promotion sample_promotion() {
    Promotion promotion;
    promotion.title = "Giảm 30% gói Pro";
    promotion.message = "Chỉ trong tuần này.";
    promotion.button_text = "Xem ưu đãi";
    promotion.url = "https://korvane.example/uu-dai";
    return promotion;
}

// Links of a website at korvane.example: promotion links may use it with and without "www.".
inline ExternalLinks test_links() {
    return {QStringLiteral("https://korvane.example/korvane"), QStringLiteral("https://zalo.me/g/korvane-support"),
            {{"korvane.example", "www.korvane.example"}, "https://korvane.example/korvane"}};
}

// Answers each fetch with `answer` (or throws when `fail` is set) and counts the fetches.
class FakePromotionSource : public jobs::PromotionSource {
public:
    explicit FakePromotionSource(QVariant answer, bool fail = false) : answer_(std::move(answer)), fail_(fail) {}
    QVariant fetch() override {
        ++fetches;
        if (fail_) throw std::runtime_error("service unreachable");
        return answer_;
    }
    std::atomic<int> fetches{0};

private:
    QVariant answer_;
    bool fail_;
};

// Receives every web address the window opens through the desktop services.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Every test starts from an empty settings store and known links; web addresses are recorded,
// never handed to a browser.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt();
        urls = std::make_unique<UrlRecorder>();
        for (const char* scheme : {"https", "http"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), urls.get(), "open");
        clear_settings();
        set_external_links(test_links());
        prompts = std::make_shared<RecordingPrompts>();
        history = std::filesystem::path(home().path().toStdString()) / "history-under-test.json";
        std::filesystem::remove(history);
    }
    void TearDown() override {
        for (const char* scheme : {"https", "http"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::unique_ptr<UrlRecorder> urls;
    std::shared_ptr<RecordingPrompts> prompts;
    std::filesystem::path history;
};

}  // namespace korvane::mainwindow::support
