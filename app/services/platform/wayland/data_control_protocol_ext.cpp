// SPDX-License-Identifier: MIT
// The standard ext data-control behind data_control::Protocol.
#include "ext-data-control-v1-client-protocol.h"
#include "services/platform/wayland/data_control_protocol.h"

#include <wayland-client.h>

namespace corvelle::data_control {

namespace {

Manager* of(ext_data_control_manager_v1* manager) { return reinterpret_cast<Manager*>(manager); }
Device* of(ext_data_control_device_v1* device) { return reinterpret_cast<Device*>(device); }
Source* of(ext_data_control_source_v1* source) { return reinterpret_cast<Source*>(source); }
Offer* of(ext_data_control_offer_v1* offer) { return reinterpret_cast<Offer*>(offer); }
auto* real(Manager* manager) { return reinterpret_cast<ext_data_control_manager_v1*>(manager); }
auto* real(Device* device) { return reinterpret_cast<ext_data_control_device_v1*>(device); }
auto* real(Source* source) { return reinterpret_cast<ext_data_control_source_v1*>(source); }
auto* real(Offer* offer) { return reinterpret_cast<ext_data_control_offer_v1*>(offer); }

DeviceEvents* deviceEvents(void* data) { return static_cast<DeviceEvents*>(data); }
SourceEvents* sourceEvents(void* data) { return static_cast<SourceEvents*>(data); }

void onOfferType(void* data, ext_data_control_offer_v1* offer, const char* type)
{
    deviceEvents(data)->typeOffered(of(offer), type);
}

const ext_data_control_offer_v1_listener offerListener = {onOfferType};

void onDataOffer(void* data, ext_data_control_device_v1*, ext_data_control_offer_v1* offer)
{
    // Its types follow at once: it hears them from here on.
    ext_data_control_offer_v1_add_listener(offer, &offerListener, data);
    deviceEvents(data)->offerIntroduced(of(offer));
}

void onSelection(void* data, ext_data_control_device_v1*, ext_data_control_offer_v1* offer)
{
    deviceEvents(data)->selectionChanged(of(offer));
}

void onFinished(void* data, ext_data_control_device_v1*)
{
    deviceEvents(data)->deviceEnded();
}

void onPrimarySelection(void* data, ext_data_control_device_v1*, ext_data_control_offer_v1* offer)
{
    deviceEvents(data)->primarySelectionChanged(of(offer));
}

const ext_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished,
                                                            onPrimarySelection};

void onSend(void* data, ext_data_control_source_v1*, const char* type, int fd)
{
    sourceEvents(data)->sendRequested(type, fd);
}

void onCancelled(void* data, ext_data_control_source_v1*)
{
    sourceEvents(data)->cancelled();
}

const ext_data_control_source_v1_listener sourceListener = {onSend, onCancelled};

class ExtProtocol final : public Protocol {
public:
    const char* global() const override { return ext_data_control_manager_v1_interface.name; }
    const char* label() const override { return "ext data-control"; }

    Manager* bind(wl_registry* registry, std::uint32_t name) const override
    {
        return of(static_cast<ext_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1)));
    }

    Device* getDevice(Manager* manager, wl_seat* seat, DeviceEvents* events) const override
    {
        ext_data_control_device_v1* device = ext_data_control_manager_v1_get_data_device(real(manager), seat);
        ext_data_control_device_v1_add_listener(device, &deviceListener, events);
        return of(device);
    }

    Source* createSource(Manager* manager, SourceEvents* events) const override
    {
        ext_data_control_source_v1* source = ext_data_control_manager_v1_create_data_source(real(manager));
        ext_data_control_source_v1_add_listener(source, &sourceListener, events);
        return of(source);
    }

    void offer(Source* source, const char* type) const override
    {
        ext_data_control_source_v1_offer(real(source), type);
    }

    void setSelection(Device* device, Source* source) const override
    {
        ext_data_control_device_v1_set_selection(real(device), real(source));
    }

    void receive(Offer* offer, const char* type, int fd) const override
    {
        ext_data_control_offer_v1_receive(real(offer), type, fd);
    }

    void destroy(Manager* manager) const override { ext_data_control_manager_v1_destroy(real(manager)); }
    void destroy(Device* device) const override { ext_data_control_device_v1_destroy(real(device)); }
    void destroy(Source* source) const override { ext_data_control_source_v1_destroy(real(source)); }
    void destroy(Offer* offer) const override { ext_data_control_offer_v1_destroy(real(offer)); }
};

}  // namespace

const Protocol& ext()
{
    static const ExtProtocol protocol;
    return protocol;
}

}  // namespace corvelle::data_control
