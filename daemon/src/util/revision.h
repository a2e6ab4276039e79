// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>

namespace corvelle {

// A short name for one version of some bytes: 16 lower-case hex digits of
// their 64-bit FNV-1a hash. Clients of the compact state form compute the
// same over the thumbnail bytes they fetch, so both sides agree which
// version a client holds. Not a security measure: a collision only shows an
// older thumbnail until the next change.
std::string revision_of(std::span<const unsigned char> bytes);

}  // namespace corvelle
