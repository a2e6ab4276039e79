// SPDX-License-Identifier: MIT
#include "services/platform/wayland/data_control_device.h"

#include "services/platform/wayland/wayland_connection.h"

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

}  // namespace

DataControlDevice::DataControlDevice(wl_display* display) : display_(display) {}

DataControlDevice::~DataControlDevice()
{
    for (const Selection& offer : introduced_)
        protocol_->destroy(offer.offer);
    if (selection_.offer)
        protocol_->destroy(selection_.offer);
    if (device_)
        protocol_->destroy(device_);
    if (manager_)
        protocol_->destroy(manager_);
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
    // Chosen once every global is known: the registry lists them in no
    // order of ours.
    const auto& offered = device->offeredManagers_;
    device->protocol_ = data_control::choose([&](const char* global) {
        return std::any_of(offered.begin(), offered.end(),
                           [&](const OfferedManager& m) { return std::strcmp(m.global, global) == 0; });
    });
    if (!device->protocol_) {
        error = "The compositor offers no clipboard access to unfocused programs (" + data_control::wantedGlobals() +
                ")";
        return nullptr;
    }
    if (!device->seat_) {
        error = "The compositor has no seat";
        return nullptr;
    }
    const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const OfferedManager& m) {
        return std::strcmp(m.global, device->protocol_->global()) == 0;
    });
    device->manager_ = device->protocol_->bind(device->registry_, chosen->name);
    device->device_ = device->protocol_->getDevice(device->manager_, device->seat_, device.get());
    // The device announces the clipboard as it is once bound.
    if (!wayland_connection::roundTrip(display, deadline, error))
        return nullptr;
    return device;
}

void DataControlDevice::announce(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    for (const data_control::Protocol* protocol : {&data_control::ext(), &data_control::wlr()}) {
        const bool known = std::any_of(offeredManagers_.begin(), offeredManagers_.end(),
                                       [&](const OfferedManager& m) { return m.global == protocol->global(); });
        if (!known && std::strcmp(interface, protocol->global()) == 0)
            offeredManagers_.push_back({protocol->global(), name});
    }
    if (!seat_ && std::strcmp(interface, wl_seat_interface.name) == 0)
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void DataControlDevice::offerIntroduced(data_control::Offer* offer)
{
    introduced_.push_back({offer, {}});
}

void DataControlDevice::typeOffered(data_control::Offer* offer, const char* type)
{
    const auto introduced = std::find_if(introduced_.begin(), introduced_.end(),
                                         [&](const Selection& s) { return s.offer == offer; });
    if (introduced == introduced_.end() || introduced->types.size() >= maxTypes)
        return;
    const std::string name(type, strnlen(type, maxTypeLength));
    if (std::find(introduced->types.begin(), introduced->types.end(), name) == introduced->types.end())
        introduced->types.push_back(name);
}

DataControlDevice::Selection DataControlDevice::takeIntroduced(data_control::Offer* offer)
{
    Selection taken;
    const auto introduced = std::find_if(introduced_.begin(), introduced_.end(),
                                         [&](const Selection& s) { return s.offer == offer; });
    if (introduced != introduced_.end()) {
        taken = std::move(*introduced);
        introduced_.erase(introduced);
    }
    taken.offer = offer;
    return taken;
}

void DataControlDevice::selectionChanged(data_control::Offer* offer)
{
    if (selection_.offer)
        protocol_->destroy(selection_.offer);
    selection_ = takeIntroduced(offer);
    // An offer introduced and never made a selection of either kind is
    // of no further use.
    for (const Selection& unused : introduced_)
        protocol_->destroy(unused.offer);
    introduced_.clear();
    const bool ours = std::find(selection_.types.begin(), selection_.types.end(), ownOfferType) != selection_.types.end();
    if (offer && !ours)
        ++foreignSelections_;
}

void DataControlDevice::primarySelectionChanged(data_control::Offer* offer)
{
    // The primary selection (text marked, pasted with the middle button)
    // is not the clipboard: its offer is let go at once, and leaves the
    // introduced ones, which the next selection would destroy again. One
    // not among them was let go already.
    const bool introduced = std::any_of(introduced_.begin(), introduced_.end(),
                                        [&](const Selection& s) { return s.offer == offer; });
    if (offer && introduced)
        protocol_->destroy(takeIntroduced(offer).offer);
}

}  // namespace corvelle
