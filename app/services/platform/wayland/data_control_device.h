// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;

namespace corvelle {

// The type our own clipboard offers carry beside the text, so that a
// reader of this process can tell them from a copy another program made:
// every data-control client sees every selection, ours included.
inline constexpr char ownOfferType[] = "application/x-corvelle-own-offer";

// A Wayland connection of our own with the seat's data-control device
// (wlr data-control): the clipboard read and set without the focus.
// Blocking, every wait bounded: use it on one thread only.
class DataControlDevice {
public:
    using Clock = std::chrono::steady_clock;

    // The clipboard as the compositor last announced it.
    struct Selection {
        zwlr_data_control_offer_v1* offer = nullptr;  // null: the clipboard is empty
        std::vector<std::string> types;               // as the owner offers them, in its order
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
    zwlr_data_control_manager_v1* manager() const { return manager_; }
    zwlr_data_control_device_v1* device() const { return device_; }

    const Selection& selection() const { return selection_; }
    // Selections announced since connect whose owner is not this process,
    // the first one included; an emptied clipboard is none.
    std::uint64_t foreignSelections() const { return foreignSelections_; }
    // Whether the device is of no further use (its seat went).
    bool finished() const { return finished_; }

    // The listeners, on the device's thread.
    void announce(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void introduce(zwlr_data_control_offer_v1* offer);
    void addType(zwlr_data_control_offer_v1* offer, const char* type);
    void select(zwlr_data_control_offer_v1* offer);
    void finish() { finished_ = true; }

private:
    explicit DataControlDevice(wl_display* display);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::vector<Selection> introduced_;  // offers announced, not yet the selection
    Selection selection_;
    std::uint64_t foreignSelections_ = 0;
    bool finished_ = false;
};

}  // namespace corvelle
