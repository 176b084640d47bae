#pragma once
// Waiting in tests for what the event loop brings: a condition, or the loop running dry. Neither
// waits for a time to pass; a limit is only a safety net for a busy machine.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace korvane::test_support {

// Turns the event loop until `done` or the time-out; true when done.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Turns the event loop until nothing is left for it at once: every event already posted or
// queued by the window system is handled, and so is every one those bring in turn. Timers that
// are not due yet are not waited for, nor is work still running on other threads. True when the
// loop ran dry within the limit.
inline bool settle(int limit_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return true;
    while (dispatcher->processEvents(QEventLoop::AllEvents))
        if (clock.elapsed() > limit_ms) return false;
    return true;
}

}  // namespace korvane::test_support
