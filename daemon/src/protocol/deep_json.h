// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelle {

// Boost.JSON's parser recurses once per level of nesting, so it refuses a
// document deeper than its limit rather than run out of stack; yet a 16 MB
// frame can nest eight million levels and still be valid JSON. This walks
// such a document without recursion and checks that it is valid JSON; it
// gives it back with every array or object nested `keep` levels deep
// replaced by null, which the parser then reads as usual. No request has
// anything to say that deep, so the shallow text is the same request.
Result<std::string> without_deep_containers(std::string_view text, std::size_t keep);

}  // namespace corvelle
