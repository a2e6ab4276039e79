#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class DaemonConnector;

// The panel's view of the daemon connection: whether the data shown is live,
// and how much of it there is. Reads the shared connector.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY fileCountChanged)
    Q_PROPERTY(int filledSlotCount READ filledSlotCount NOTIFY filledSlotCountChanged)

public:
    explicit PanelViewModel(QObject* parent = nullptr);

    bool connected() const;
    int fileCount() const;
    int filledSlotCount() const;

signals:
    void connectedChanged();
    void fileCountChanged();
    void filledSlotCountChanged();

private:
    DaemonConnector& connector_;
};

}  // namespace corvelle
