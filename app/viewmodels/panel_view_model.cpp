#include "viewmodels/panel_view_model.h"

#include "services/daemon_connector.h"

#include <algorithm>

namespace corvelle {

PanelViewModel::PanelViewModel(QObject* parent) : QObject(parent), connector_(DaemonConnector::shared())
{
    connect(&connector_, &DaemonConnector::connectionStateChanged, this, &PanelViewModel::connectedChanged);
    connect(&connector_, &DaemonConnector::fileReferencesChanged, this, &PanelViewModel::fileCountChanged);
    connect(&connector_, &DaemonConnector::clipboardSlotsChanged, this, &PanelViewModel::filledSlotCountChanged);
}

bool PanelViewModel::connected() const
{
    return connector_.connectionState() == DaemonConnector::ConnectionState::connected;
}

int PanelViewModel::fileCount() const
{
    return int(connector_.fileReferences().size());
}

int PanelViewModel::filledSlotCount() const
{
    const auto& all = connector_.clipboardSlots();
    return int(std::count_if(all.begin(), all.end(), [](const ClipboardSlot& slot) { return !slot.content.isEmpty(); }));
}

}  // namespace corvelle
