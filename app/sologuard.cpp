#include "app/sologuard.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdio>

namespace korvane::app {

QString guard_endpoint(const QString& name) {
    if (QDir::isAbsolutePath(name)) return name;
    // Qt creates the runtime folder with user-only access when it has to.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return QDir(runtime).filePath(name);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& server_name, QObject* parent)
    : QObject(parent), server_name_(server_name), _server(new QLocalServer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::_notify_existing_instance() {
    auto* socket = new QLocalSocket(this);
    socket->connectToServer(server_name_);
    const bool connected = socket->waitForConnected(_CONNECT_TIMEOUT_MS);
    if (connected) {
        socket->write("activate", 8);
        socket->flush();
        socket->waitForBytesWritten(_CONNECT_TIMEOUT_MS);
        socket->disconnectFromServer();
    }
    socket->deleteLater();
    return connected;
}

bool SingleInstanceGuard::acquire() {
    auto lock = std::make_unique<QLockFile>(server_name_ + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);  // held for the whole run; only a dead owner makes it stale
    if (!lock->tryLock(2 * _CONNECT_TIMEOUT_MS)) {
        // A running instance (or one starting right now) holds the lock: ask it to come forward.
        // Give a starting instance a moment to begin listening.
        for (int attempt = 0; attempt < 4; ++attempt)
            if (_notify_existing_instance()) return false;
        if (lock->error() == QLockFile::LockFailedError) return false;
        std::fprintf(stderr, "KORVANE: could not take the single-instance lock; starting without it.\n");
        return true;
    }
    if (_notify_existing_instance()) return false;
    // Nobody answered: what is left is a stale endpoint of a crashed instance.
    QLocalServer::removeServer(server_name_);
    if (_server->listen(server_name_)) {
        connect(_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::_handle_new_connection);
        lock_ = std::move(lock);
        return true;
    }
    if (_notify_existing_instance()) return false;
    std::fprintf(stderr, "KORVANE: could not listen on %s (%s); starting without the single-instance guard.\n",
                 qPrintable(server_name_), qPrintable(_server->errorString()));
    lock_ = std::move(lock);
    return true;
}

void SingleInstanceGuard::_handle_new_connection() {
    while (_server->hasPendingConnections()) {
        QLocalSocket* socket = _server->nextPendingConnection();
        _activation_pending = true;
        emit activation_requested();
        socket->disconnectFromServer();
        socket->deleteLater();
    }
}

bool SingleInstanceGuard::take_pending_activation() {
    const bool pending = _activation_pending;
    _activation_pending = false;
    return pending;
}

void SingleInstanceGuard::release() {
    if (_server->isListening()) _server->close();
    if (lock_) {
        QLocalServer::removeServer(server_name_);
        lock_->unlock();
        lock_.reset();
        return;
    }
    // Not the owner: remove the endpoint only when no live instance holds the lock.
    QLockFile probe(server_name_ + QStringLiteral(".lock"));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        QLocalServer::removeServer(server_name_);
        probe.unlock();
    }
}

}  // namespace korvane::app
