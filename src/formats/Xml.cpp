#include "formats/Xml.h"

#include "formats/Utf.h"

namespace quendrel::formats::xml {

std::size_t UnparsedSectionEnd(std::string_view text, std::size_t at, const UnparsedSection& section)
{
    const std::size_t close = text.find(section.close, at + section.open.size());
    return close == npos ? npos : close + section.close.size();
}

std::size_t FindOutsideUnparsed(std::string_view text, std::string_view needle, std::size_t from)
{
    for (std::size_t scan = from;;) {
        const std::size_t found = text.find(needle, scan);
        if (found == npos)
            return npos;
        // The first section that opens before it, if any, hides what it holds.
        const UnparsedSection* section = nullptr;
        std::size_t lt = scan;
        while ((lt = text.find('<', lt)) != npos && lt < found) {
            section = UnparsedSectionAt(text, lt);
            if (section != nullptr)
                break;
            ++lt;
        }
        if (section == nullptr || lt >= found)
            return found;
        scan = UnparsedSectionEnd(text, lt, *section);
        if (scan == npos)
            return npos;
    }
}

std::size_t TagEnd(std::string_view text, std::size_t from)
{
    const char* data = text.data();
    for (std::size_t i = from, size = text.size(); i < size; ++i) {
        const char c = data[i];
        if (c == '>')
            return i + 1;
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == npos)
                return npos;
        }
    }
    return npos;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<Range> FindAttributeValue(std::string_view text, std::size_t from, std::size_t to,
                                        std::string_view wanted)
{
    for (std::size_t i = from;;) {
        const AttributeRead read = ReadAttribute(text, i, to);
        if (read.outcome != AttributeRead::Read)
            return std::nullopt;
        if (text.substr(read.name.begin, read.name.end - read.name.begin) == wanted)
            return read.value;
        i = read.next;
    }
}

namespace {

// The character a reference between '&' and ';' stands for, as UTF-8;
// nothing for one that is not known.
std::optional<std::string> DecodedReference(std::string_view reference)
{
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, c] : kNamed)
        if (reference == name)
            return std::string(1, c);
    if (reference.size() < 2 || reference[0] != '#')
        return std::nullopt;
    const bool hex = reference[1] == 'x' || reference[1] == 'X';
    const std::string_view digits = reference.substr(hex ? 2 : 1);
    if (digits.empty())
        return std::nullopt;
    char32_t code = 0;
    for (const char d : digits) {
        const int v = d >= '0' && d <= '9'           ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        if (v < 0 || code > 0x10FFFF)
            return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    std::string out;
    AppendUtf8(out, code);
    return out;
}

} // namespace

std::string DecodeReferences(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::size_t semicolon = value[i] == '&' ? value.find(';', i) : npos;
        const std::optional<std::string> decoded =
            semicolon == npos || semicolon - i > 10 ? std::nullopt
                                                    : DecodedReference(value.substr(i + 1, semicolon - i - 1));
        if (!decoded) {
            out += value[i];
            continue;
        }
        out += *decoded;
        i = semicolon;
    }
    return out;
}

} // namespace quendrel::formats::xml
