// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/clipboard_owner.h"

#include <memory>

namespace corvelle {

// The application's own clipboard as a ClipboardOwner, for sessions whose
// selections need no focus and no back-end of their own (X selections,
// which Xwayland also bridges).
std::unique_ptr<ClipboardOwner> createApplicationClipboardOwner();

}  // namespace corvelle
