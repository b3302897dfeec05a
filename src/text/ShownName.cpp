// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/ShownName.h"

#include <cstddef>

namespace quendrel::text {

std::string ShownName(std::string_view name)
{
    // The length of the printable UTF-8 character at `at`, or 0.
    auto printableLength = [&](std::size_t at) -> std::size_t {
        const auto lead = static_cast<unsigned char>(name[at]);
        if (lead < 0x20 || lead == 0x7F)
            return 0;
        if (lead < 0x80)
            return 1;
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || at + length > name.size())
            return 0;
        char32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[at + k]);
            if ((next & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool control = code >= 0x80 && code <= 0x9F;
        if (overlong || control || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return 0;
        return length;
    };
    bool plain = true;
    for (std::size_t at = 0; at < name.size() && plain;) {
        const std::size_t length = printableLength(at);
        plain = length > 0;
        at += length;
    }
    if (plain)
        return std::string(name);
    std::string quoted;
    enum class In { Nothing, Quotes, Escapes } in = In::Nothing;
    for (std::size_t at = 0; at < name.size();) {
        if (const std::size_t length = printableLength(at); length > 0) {
            if (in != In::Quotes)
                quoted += in == In::Escapes ? "''" : "'";
            in = In::Quotes;
            if (name[at] == '\'')
                quoted += "'\\''";
            else
                quoted.append(name.substr(at, length));
            at += length;
            continue;
        }
        if (in != In::Escapes)
            quoted += in == In::Quotes ? "'$'" : "$'";
        in = In::Escapes;
        const auto byte = static_cast<unsigned char>(name[at++]);
        switch (byte) {
        case '\a': quoted += "\\a"; break;
        case '\b': quoted += "\\b"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\v': quoted += "\\v"; break;
        case '\f': quoted += "\\f"; break;
        case '\r': quoted += "\\r"; break;
        default:
            quoted += '\\';
            quoted += static_cast<char>('0' + (byte >> 6));
            quoted += static_cast<char>('0' + ((byte >> 3) & 7));
            quoted += static_cast<char>('0' + (byte & 7));
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace quendrel::text
