// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// The panel's view of the daemon connection: whether the data shown is
// live, and why not when another user's program holds the daemon's port.
// Reads the shared connector.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(QString untrustedServer READ untrustedServer NOTIFY untrustedServerChanged)

public:
    explicit PanelViewModel(QObject* parent = nullptr);

    bool connected() const;
    QString untrustedServer() const;

signals:
    void connectedChanged();
    void untrustedServerChanged();

private:
    DaemonConnector& connector_;
};

}  // namespace corvelle
