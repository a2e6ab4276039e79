// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct wl_registry;
struct wl_seat;

namespace corvelle::data_control {

// The clipboard of the seat, read and set without the focus, is spoken in
// one of two protocols: the standard ext data-control (KWin 6.5 and later,
// wlroots 0.19 and later) and the older wlr data-control it grew out of.
// Their requests and events are the same under two names, so everything
// else speaks to one Protocol and never to either by name.

// A protocol's objects, opaque here: only its adapter knows their type.
struct Manager;
struct Device;
struct Offer;
struct Source;

// What a device and the offers it introduces say, on the device's thread.
class DeviceEvents {
public:
    virtual void offerIntroduced(Offer* offer) = 0;
    virtual void typeOffered(Offer* offer, const char* type) = 0;
    // Null: the clipboard was emptied.
    virtual void selectionChanged(Offer* offer) = 0;
    virtual void primarySelectionChanged(Offer* offer) = 0;
    // The seat went: the device is of no further use.
    virtual void deviceEnded() = 0;

protected:
    ~DeviceEvents() = default;
};

// What the compositor asks of a source we set.
class SourceEvents {
public:
    virtual void sendRequested(const char* type, int fd) = 0;
    virtual void cancelled() = 0;

protected:
    ~SourceEvents() = default;
};

// The two protocols are objects that live as long as the program, used by
// devices that may outlive any function-local object (a clipboard owner
// destroyed at exit): a destructor that does nothing keeps them valid to the
// end, and no one deletes one through this type.
class Protocol {
public:

    // The manager's global, as the compositor announces it.
    virtual const char* global() const = 0;
    // For people: "ext data-control".
    virtual const char* label() const = 0;

    virtual Manager* bind(wl_registry* registry, std::uint32_t name) const = 0;
    virtual Device* getDevice(Manager* manager, wl_seat* seat, DeviceEvents* events) const = 0;
    virtual Source* createSource(Manager* manager, SourceEvents* events) const = 0;
    virtual void offer(Source* source, const char* type) const = 0;
    virtual void setSelection(Device* device, Source* source) const = 0;
    virtual void receive(Offer* offer, const char* type, int fd) const = 0;

    virtual void destroy(Manager* manager) const = 0;
    virtual void destroy(Device* device) const = 0;
    virtual void destroy(Source* source) const = 0;
    virtual void destroy(Offer* offer) const = 0;

protected:
    ~Protocol() = default;
};

const Protocol& ext();
const Protocol& wlr();

// The protocol a compositor is spoken with, given which globals it offers:
// ext where it is offered, wlr otherwise; null for neither. The variable
// CORVELLE_DATA_CONTROL ("ext" or "wlr"), for tests on compositors that
// offer both, allows only the one it names. Every choice is made here, so
// that the doctor names the protocol the clipboard uses.
const Protocol* choose(const std::function<bool(const char* global)>& offered);

// The globals choose() looks for, in words: for saying what is missing.
std::string wantedGlobals();

}  // namespace corvelle::data_control
