// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

struct wl_display;

namespace corvelle {

// A Wayland connection of our own, driven with bounded waits: for back-ends
// that speak a protocol in this process on a thread of their own.
namespace wayland_connection {

using Clock = std::chrono::steady_clock;

// How long a new connection's first answer may take. KWin checksums the
// client's executable file, twice, before it lists a new connection's
// globals, and serves no client meanwhile: seconds for a large unstripped
// build. A connection given up on has cost it that all the same, and the
// next one costs it again; a compositor silent this long is not answering.
inline constexpr std::chrono::seconds firstAnswerLimit{10};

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
