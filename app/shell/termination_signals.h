// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvelle {

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) as a
// request to quit, delivered in the event loop: the application then ends
// through its usual termination steps, with status 0, instead of dying
// where it stands. A second signal of the same kind ends the process at
// once, should the quit hang.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~TerminationSignals() override;

    // False when the handlers could not be installed (the signals then act
    // as they did before).
    bool isActive() const { return notifier_ != nullptr; }

signals:
    void received(int signal);

private:
    void readPending();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace corvelle
