// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace corvelle {

// A random (version 4) UUID in its 36-character lower-case hyphenated form,
// drawn from the kernel's secure random source.
std::string new_uuid_v4();

}  // namespace corvelle
