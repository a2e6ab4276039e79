// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/wayland/data_control_protocol.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;

namespace corvelle {

// The type our own clipboard offers carry beside the text, so that a
// reader of this process can tell them from a copy another program made:
// every data-control client sees every selection, ours included.
inline constexpr char ownOfferType[] = "application/x-corvelle-own-offer";

// A Wayland connection of our own with the seat's data-control device, in
// whichever data-control protocol the compositor is spoken with
// (data_control::choose): the clipboard read and set without the focus.
// Blocking, every wait bounded: use it on one thread only.
class DataControlDevice final : private data_control::DeviceEvents {
public:
    using Clock = std::chrono::steady_clock;

    // The clipboard as the compositor last announced it.
    struct Selection {
        data_control::Offer* offer = nullptr;  // null: the clipboard is empty
        std::vector<std::string> types;        // as the owner offers them, in its order
    };

    // Connects to the display WAYLAND_DISPLAY names (a server of our own uid
    // only), binds the first seat and the data-control manager, and waits
    // for the clipboard's first announcement. The compositor's first answer
    // is awaited up to wayland_connection::firstAnswerLimit even past the
    // deadline. Null with `error` set.
    static std::unique_ptr<DataControlDevice> connect(Clock::time_point deadline, std::string& error);
    ~DataControlDevice();

    DataControlDevice(const DataControlDevice&) = delete;
    DataControlDevice& operator=(const DataControlDevice&) = delete;

    wl_display* display() const { return display_; }
    const data_control::Protocol& protocol() const { return *protocol_; }
    data_control::Manager* manager() const { return manager_; }
    data_control::Device* device() const { return device_; }

    const Selection& selection() const { return selection_; }
    // Selections announced since connect whose owner is not this process,
    // the first one included; an emptied clipboard is none.
    std::uint64_t foreignSelections() const { return foreignSelections_; }
    // Whether the device is of no further use (its seat went).
    bool finished() const { return finished_; }

    // The registry's listener.
    void announce(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);

private:
    explicit DataControlDevice(wl_display* display);

    void offerIntroduced(data_control::Offer* offer) override;
    void typeOffered(data_control::Offer* offer, const char* type) override;
    void selectionChanged(data_control::Offer* offer) override;
    void primarySelectionChanged(data_control::Offer* offer) override;
    void deviceEnded() override { finished_ = true; }

    // The offer's entry among those introduced, taken out of the list.
    Selection takeIntroduced(data_control::Offer* offer);

    // The globals of the managers we speak, as the registry named them.
    struct OfferedManager {
        const char* global;
        std::uint32_t name;
    };

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::vector<OfferedManager> offeredManagers_;
    const data_control::Protocol* protocol_ = nullptr;
    data_control::Manager* manager_ = nullptr;
    data_control::Device* device_ = nullptr;
    std::vector<Selection> introduced_;  // offers announced, not yet the selection
    Selection selection_;
    std::uint64_t foreignSelections_ = 0;
    bool finished_ = false;
};

}  // namespace corvelle
