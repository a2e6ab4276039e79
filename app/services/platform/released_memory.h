// SPDX-License-Identifier: MIT
#pragma once

namespace corvelle {

// Hands memory the allocator keeps after a large state was parsed back to
// the system. A no-op where the allocator has no such call.
void releaseFreedMemory();

}  // namespace corvelle
