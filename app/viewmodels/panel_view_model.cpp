// SPDX-License-Identifier: MIT
#include "viewmodels/panel_view_model.h"

#include "services/daemon_link/daemon_connector.h"

namespace corvelle {

PanelViewModel::PanelViewModel(QObject* parent) : QObject(parent), connector_(DaemonConnector::shared())
{
    connect(&connector_, &DaemonConnector::connectionStateChanged, this, &PanelViewModel::connectedChanged);
    connect(&connector_, &DaemonConnector::untrustedServerChanged, this, &PanelViewModel::untrustedServerChanged);
}

QString PanelViewModel::untrustedServer() const
{
    return connector_.untrustedServer();
}

bool PanelViewModel::connected() const
{
    return connector_.connectionState() == DaemonConnector::ConnectionState::connected;
}

}  // namespace corvelle
