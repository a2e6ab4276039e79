// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelle {

// The last component of a path, ignoring trailing slashes and "." components;
// none for "/", "." or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// The lower-cased part of a name after its last dot; empty when the name has
// no dot, ends in one, is a dot file such as ".bashrc", or is not UTF-8.
std::string lower_extension(std::string_view name);

// png, jpg, jpeg, gif, bmp, tiff, webp or heic.
bool is_image_extension(std::string_view extension);

bool is_valid_utf8(std::string_view text);

}  // namespace corvelle
