#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// The panel's view of the daemon connection: whether the data shown is
// live. Reads the shared connector.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)

public:
    explicit PanelViewModel(QObject* parent = nullptr);

    bool connected() const;

signals:
    void connectedChanged();

private:
    DaemonConnector& connector_;
};

}  // namespace corvelle
