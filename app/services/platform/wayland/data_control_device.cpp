// SPDX-License-Identifier: MIT
#include "services/platform/wayland/data_control_device.h"

#include "services/platform/wayland/wayland_connection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace corvelle {

namespace {

// An owner offering more types than this is cut here.
constexpr std::size_t maxTypes = 256;
constexpr std::size_t maxTypeLength = 1024;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    static_cast<DataControlDevice*>(data)->announce(registry, name, interface, version);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type)
{
    static_cast<DataControlDevice*>(data)->addType(offer, type);
}

const zwlr_data_control_offer_v1_listener offerListener = {onOfferType};

void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<DataControlDevice*>(data)->introduce(offer);
}

void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<DataControlDevice*>(data)->select(offer);
}

void onFinished(void* data, zwlr_data_control_device_v1*)
{
    static_cast<DataControlDevice*>(data)->finish();
}

// Bound at version 1: no primary selection, whose offers would come
// through the same data_offer event.
void onPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

const zwlr_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished,
                                                             onPrimarySelection};

}  // namespace

DataControlDevice::DataControlDevice(wl_display* display) : display_(display) {}

DataControlDevice::~DataControlDevice()
{
    for (const Selection& offer : introduced_)
        zwlr_data_control_offer_v1_destroy(offer.offer);
    if (selection_.offer)
        zwlr_data_control_offer_v1_destroy(selection_.offer);
    if (device_)
        zwlr_data_control_device_v1_destroy(device_);
    if (manager_)
        zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_)
        wl_seat_destroy(seat_);
    if (registry_)
        wl_registry_destroy(registry_);
    // The compositor drops what the connection made, our sources among
    // them: a clipboard we own is emptied when we go.
    wl_display_disconnect(display_);
}

std::unique_ptr<DataControlDevice> DataControlDevice::connect(Clock::time_point deadline, std::string& error)
{
    wl_display* display = wayland_connection::connectToOwnDisplay(error);
    if (!display)
        return nullptr;
    std::unique_ptr<DataControlDevice> device(new DataControlDevice(display));
    device->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(device->registry_, &registryListener, device.get());
    // The first answer is given its own time, however soon the caller
    // wanted one: a compositor slow to answer a new client answers the
    // next requests at once.
    deadline = std::max(deadline, Clock::now() + wayland_connection::firstAnswerLimit);
    if (!wayland_connection::roundTrip(display, deadline, error))
        return nullptr;
    if (!device->manager_) {
        error = "The compositor offers no clipboard access to unfocused programs (zwlr_data_control_manager_v1)";
        return nullptr;
    }
    if (!device->seat_) {
        error = "The compositor has no seat";
        return nullptr;
    }
    device->device_ = zwlr_data_control_manager_v1_get_data_device(device->manager_, device->seat_);
    zwlr_data_control_device_v1_add_listener(device->device_, &deviceListener, device.get());
    // The device announces the clipboard as it is once bound.
    if (!wayland_connection::roundTrip(display, deadline, error))
        return nullptr;
    return device;
}

void DataControlDevice::announce(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    if (!manager_ && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        manager_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (!seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void DataControlDevice::introduce(zwlr_data_control_offer_v1* offer)
{
    introduced_.push_back({offer, {}});
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, this);
}

void DataControlDevice::addType(zwlr_data_control_offer_v1* offer, const char* type)
{
    const auto introduced = std::find_if(introduced_.begin(), introduced_.end(),
                                         [&](const Selection& s) { return s.offer == offer; });
    if (introduced == introduced_.end() || introduced->types.size() >= maxTypes)
        return;
    const std::string name(type, strnlen(type, maxTypeLength));
    if (std::find(introduced->types.begin(), introduced->types.end(), name) == introduced->types.end())
        introduced->types.push_back(name);
}

void DataControlDevice::select(zwlr_data_control_offer_v1* offer)
{
    if (selection_.offer)
        zwlr_data_control_offer_v1_destroy(selection_.offer);
    selection_ = {};
    for (Selection& introduced : introduced_) {
        if (introduced.offer == offer)
            selection_ = std::move(introduced);
        else
            zwlr_data_control_offer_v1_destroy(introduced.offer);
    }
    introduced_.clear();
    selection_.offer = offer;
    const bool ours = std::find(selection_.types.begin(), selection_.types.end(), ownOfferType) != selection_.types.end();
    if (offer && !ours)
        ++foreignSelections_;
}

}  // namespace corvelle
