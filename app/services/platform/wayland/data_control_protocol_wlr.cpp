// SPDX-License-Identifier: MIT
// The older wlr data-control behind data_control::Protocol.
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "services/platform/wayland/data_control_protocol.h"

#include <wayland-client.h>

namespace corvelle::data_control {

namespace {

Manager* of(zwlr_data_control_manager_v1* manager) { return reinterpret_cast<Manager*>(manager); }
Device* of(zwlr_data_control_device_v1* device) { return reinterpret_cast<Device*>(device); }
Source* of(zwlr_data_control_source_v1* source) { return reinterpret_cast<Source*>(source); }
Offer* of(zwlr_data_control_offer_v1* offer) { return reinterpret_cast<Offer*>(offer); }
auto* real(Manager* manager) { return reinterpret_cast<zwlr_data_control_manager_v1*>(manager); }
auto* real(Device* device) { return reinterpret_cast<zwlr_data_control_device_v1*>(device); }
auto* real(Source* source) { return reinterpret_cast<zwlr_data_control_source_v1*>(source); }
auto* real(Offer* offer) { return reinterpret_cast<zwlr_data_control_offer_v1*>(offer); }

DeviceEvents* deviceEvents(void* data) { return static_cast<DeviceEvents*>(data); }
SourceEvents* sourceEvents(void* data) { return static_cast<SourceEvents*>(data); }

void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type)
{
    deviceEvents(data)->typeOffered(of(offer), type);
}

const zwlr_data_control_offer_v1_listener offerListener = {onOfferType};

void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    // Its types follow at once: it hears them from here on.
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
    deviceEvents(data)->offerIntroduced(of(offer));
}

void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    deviceEvents(data)->selectionChanged(of(offer));
}

void onFinished(void* data, zwlr_data_control_device_v1*)
{
    deviceEvents(data)->deviceEnded();
}

void onPrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    deviceEvents(data)->primarySelectionChanged(of(offer));
}

const zwlr_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished,
                                                            onPrimarySelection};

void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd)
{
    sourceEvents(data)->sendRequested(type, fd);
}

void onCancelled(void* data, zwlr_data_control_source_v1*)
{
    sourceEvents(data)->cancelled();
}

const zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};

class WlrProtocol final : public Protocol {
public:
    const char* global() const override { return zwlr_data_control_manager_v1_interface.name; }
    const char* label() const override { return "wlr data-control"; }

    Manager* bind(wl_registry* registry, std::uint32_t name) const override
    {
        return of(static_cast<zwlr_data_control_manager_v1*>(
            // Version 1 has no primary selection: one kind of offer fewer.
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1)));
    }

    Device* getDevice(Manager* manager, wl_seat* seat, DeviceEvents* events) const override
    {
        zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(real(manager), seat);
        zwlr_data_control_device_v1_add_listener(device, &deviceListener, events);
        return of(device);
    }

    Source* createSource(Manager* manager, SourceEvents* events) const override
    {
        zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(real(manager));
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, events);
        return of(source);
    }

    void offer(Source* source, const char* type) const override
    {
        zwlr_data_control_source_v1_offer(real(source), type);
    }

    void setSelection(Device* device, Source* source) const override
    {
        zwlr_data_control_device_v1_set_selection(real(device), real(source));
    }

    void receive(Offer* offer, const char* type, int fd) const override
    {
        zwlr_data_control_offer_v1_receive(real(offer), type, fd);
    }

    void destroy(Manager* manager) const override { zwlr_data_control_manager_v1_destroy(real(manager)); }
    void destroy(Device* device) const override { zwlr_data_control_device_v1_destroy(real(device)); }
    void destroy(Source* source) const override { zwlr_data_control_source_v1_destroy(real(source)); }
    void destroy(Offer* offer) const override { zwlr_data_control_offer_v1_destroy(real(offer)); }
};

}  // namespace

const Protocol& wlr()
{
    static const WlrProtocol protocol;
    return protocol;
}

}  // namespace corvelle::data_control
