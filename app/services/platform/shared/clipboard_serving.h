// SPDX-License-Identifier: MIT
#pragma once

// What the clipboard owners inside our process promise, whatever the window
// system: how long taking the clipboard may take, how long one reader may
// hold a transfer, and how a secret is marked for clipboard histories.

#include <chrono>
#include <cstddef>

namespace corvelle::clipboard_serving {

// Taking the clipboard is a few round trips; a display server silent this
// long counts as a failed offer.
inline constexpr std::chrono::seconds offerLimit{2};
// A reader that stops taking the text is dropped after this; the others are
// served meanwhile.
inline constexpr std::chrono::seconds transferLimit{5};
// Each holds a reference to the text, not a copy; more at once are refused.
inline constexpr std::size_t maxTransfers = 32;

// Offered beside a secret so that clipboard history tools leave it out.
inline constexpr char secretHintType[] = "x-kde-passwordManagerHint";
inline constexpr char secretHintValue[] = "secret";

}  // namespace corvelle::clipboard_serving
