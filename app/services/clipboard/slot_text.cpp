// SPDX-License-Identifier: MIT
#include "services/clipboard/slot_text.h"

namespace corvelle {

namespace {

// The bytes a character takes in the request: UTF-8, with JSON's escapes.
qsizetype requestBytes(char32_t c)
{
    if (c == u'"' || c == u'\\' || c == u'\n' || c == u'\r' || c == u'\t' || c == u'\b' || c == u'\f')
        return 2;
    if (c < 0x20)
        return 6;  // \u00XX
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

}  // namespace

QString cutToSlotSize(const QString& text)
{
    // No code unit takes more than six bytes: short text needs no count.
    if (text.size() * 6 <= maxSlotRequestBytes)
        return text;
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        bytes += requestBytes(c);
        if (bytes > maxSlotRequestBytes)
            break;
        i += pair ? 2 : 1;
    }
    return i == text.size() ? text : text.left(i);
}

}  // namespace corvelle
