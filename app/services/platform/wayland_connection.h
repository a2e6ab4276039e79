#pragma once

#include <chrono>
#include <string>

struct wl_display;

namespace corvelle {

// A Wayland connection of our own, driven with bounded waits: for back-ends
// that speak a protocol in this process on a thread of their own.
namespace wayland_connection {

using Clock = std::chrono::steady_clock;

// Connects to the display WAYLAND_DISPLAY names, a server of our own uid
// only: the socket file is ours, and so is the process that accepted, so
// no other user's program can pose as the compositor. Null with `error` set.
wl_display* connectToOwnDisplay(std::string& error);

// What went wrong with the connection, in words.
std::string errorOf(wl_display* display);

// Sends what is queued, waiting for room until the deadline.
bool flush(wl_display* display, Clock::time_point deadline, std::string& error);

// wl_display_roundtrip without its unbounded wait: a sync, then events read
// and dispatched until its answer or the deadline.
bool roundTrip(wl_display* display, Clock::time_point deadline, std::string& error);

// Reads what the compositor has sent, without waiting, and runs the
// listeners; false once the connection failed.
bool dispatchWithoutWaiting(wl_display* display);

// Milliseconds until the deadline for poll(), none below 0.
int msUntil(Clock::time_point deadline);

}  // namespace wayland_connection

}  // namespace corvelle
