// SPDX-License-Identifier: MIT
// Turns SIGTERM, SIGINT and SIGHUP (the session or the user ending the
// program) into a call on the main thread's event loop, through a socket
// pair written by the signal handler. One instance, made by the entry point
// on the main thread; the handler runs once per signal delivered.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> handler, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    std::function<void()> m_handler;
    QSocketNotifier* m_notifier = nullptr;
};
