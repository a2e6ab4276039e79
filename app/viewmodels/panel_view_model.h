#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// The panel's view of the daemon connection: whether the data shown is live,
// and how many files there are. Reads the shared connector.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY fileCountChanged)

public:
    explicit PanelViewModel(QObject* parent = nullptr);

    bool connected() const;
    int fileCount() const;

signals:
    void connectedChanged();
    void fileCountChanged();

private:
    DaemonConnector& connector_;
};

}  // namespace corvelle
