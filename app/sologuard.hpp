#pragma once
// Keeps KORVANE to a single process per user. The process that starts first listens on a local
// socket; a later start that finds it listening connects once, which brings the running window
// up, and then gives way.
//
// On Linux the endpoint is a socket under the user's runtime folder, reachable by that user only,
// and a lock file held by the running instance serialises "is anyone there / clear a stale
// endpoint / listen", so two simultaneous starts can neither both run nor remove a live endpoint.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace korvane::app {

inline constexpr const char* SOLOGUARD_SERVER_NAME = "KORVANE-v2.5.3-single-instance";
inline constexpr int _CONNECT_TIMEOUT_MS = 250;

// The per-user endpoint for `name`: an absolute socket path in the user's runtime folder.
QString guard_endpoint(const QString& name = QString::fromLatin1(SOLOGUARD_SERVER_NAME));

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceGuard(const QString& server_name = guard_endpoint(), QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True for the process that may run: it now owns the endpoint, or (with a warning on the error
    // stream) listening failed and nobody else answers, so it runs without the guard. False when
    // another instance answered and has been asked to come forward.
    bool acquire();
    // True once after any number of knocks that came in while nobody was listening for the
    // signal (before the window exists); then false until the next knock.
    bool take_pending_activation();
    // Stops listening and removes the endpoint.
    void release();

    bool is_listening() const { return _server->isListening(); }
    const QString& server_name() const { return server_name_; }

signals:
    void activation_requested();

private:
    bool _notify_existing_instance();
    void _handle_new_connection();

    QString server_name_;
    QLocalServer* _server;
    std::unique_ptr<QLockFile> lock_;
    bool _activation_pending = false;
};

}  // namespace korvane::app
