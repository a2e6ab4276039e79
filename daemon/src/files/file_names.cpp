// SPDX-License-Identifier: MIT
#include "files/file_names.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include <array>

namespace corvelle {

namespace {

// Decodes one UTF-8 sequence; none for malformed, overlong or surrogate input.
std::optional<char32_t> decode(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int len;
    char32_t cp;
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    if (i + len > s.size())
        return std::nullopt;
    for (int k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += len;
    return cp;
}

void encode(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode lower case, independent of the process's own locale.
char32_t to_lower(char32_t cp)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
        if (!decode(text, i))
            return false;
    return true;
}

std::optional<std::string_view> last_component(std::string_view path)
{
    std::optional<std::string_view> last;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        // "." is a component of its own only at the very start of a path.
        if (!part.empty() && (part != "." || (first && start == 0)))
            last = part;
        first = false;
        start = slash + 1;
    }
    if (!last || *last == "." || *last == "..")
        return std::nullopt;
    return last;
}

std::string lower_extension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return {};
    const std::string_view ext = name.substr(dot + 1);
    std::string lowered;
    for (std::size_t i = 0; i < ext.size();) {
        auto cp = decode(ext, i);
        if (!cp)
            return {};
        encode(to_lower(*cp), lowered);
    }
    return lowered;
}

bool is_image_extension(std::string_view extension)
{
    for (std::string_view image : {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "webp", "heic"})
        if (extension == image)
            return true;
    return false;
}

}  // namespace corvelle
