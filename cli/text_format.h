// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace corvelle::cli {

// One listing line per entry: backslash and control characters written as
// \\, \t, \n, \r or \xHH, so a slot with line breaks stays on its line.
std::string escape_for_listing(std::string_view text);

// JSON text, and so the daemon, carries only UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace corvelle::cli
