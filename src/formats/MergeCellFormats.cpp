#include "formats/MergeCellFormats.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "formats/Xml.h"

namespace quendrel::formats {

namespace {

using xml::IsSpace;
using xml::npos;
using xml::Range;

// A refusal, carried out of the reading to the one place that reports it.
struct Refused {
    MergeRefusal refusal;
    std::string reason;
};

[[noreturn]] void Refuse(MergeRefusal refusal, const std::string& what, std::size_t at)
{
    throw Refused{refusal, what + " at byte " + std::to_string(at)};
}

[[noreturn]] void Malformed(const std::string& what, std::size_t at) { Refuse(MergeRefusal::Malformed, what, at); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// --- The document as a tree ---------------------------------------------------------

struct Attribute {
    Range name;
    Range value;
};

struct Element {
    Range name;                // qualified, as written
    std::size_t localBegin = 0; // where the name's part after any prefix begins
    std::size_t layoutBegin = 0; // start of the whitespace before its start tag
    std::size_t begin = 0;       // its start tag's '<'
    std::size_t end = 0;         // just past its end tag (or its empty tag)
    std::uint32_t firstAttribute = 0;
    std::uint32_t attributeCount = 0;
    std::int32_t firstChild = -1;
    std::int32_t lastChild = -1;
    std::int32_t nextSibling = -1;
    bool holdsText = false;        // text that is not blank, or a character data section
    bool holdsInstruction = false; // a processing instruction
};

struct Document {
    std::string_view text;
    std::vector<Element> elements; // in document order; the root first
    std::vector<Attribute> attributes;

    [[nodiscard]] std::string_view Text(Range range) const { return text.substr(range.begin, range.end - range.begin); }
    [[nodiscard]] std::string_view LocalName(const Element& element) const
    {
        return text.substr(element.localBegin, element.name.end - element.localBegin);
    }
    [[nodiscard]] std::string_view QualifiedName(const Element& element) const { return Text(element.name); }
};

// Reads the tag at `at` (a '<' that opens no unparsed section) into a new
// element; returns where the tag ends and whether it was an empty tag.
std::size_t ReadStartTag(Document& document, std::size_t at, Element& element, bool& empty)
{
    const std::string_view text = document.text;
    const xml::ElementNameRead name = xml::ReadElementName(text, at + 1);
    if (name.end == at + 1)
        Malformed("a tag without a name", at);
    element.name = {at + 1, name.end};
    element.localBegin = name.localBegin;
    element.begin = at;
    element.firstAttribute = static_cast<std::uint32_t>(document.attributes.size());
    const xml::AttributeRead last =
        xml::ReadAttributes(text, name.end, text.size(), [&](const xml::AttributeRead& read) {
            if (read.lessThanInValue) // XML has no '<' in a value: its closing quote is taken as missing
                Malformed("an attribute value that is not closed", read.name.begin);
            document.attributes.push_back({read.name, read.value});
        });
    element.attributeCount = static_cast<std::uint32_t>(document.attributes.size()) - element.firstAttribute;
    const std::size_t i = last.next;
    if (last.outcome == xml::AttributeRead::NoAttribute && i < text.size()) {
        if (text[i] == '>') {
            empty = false;
            return i + 1;
        }
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') {
            empty = true;
            return i + 2;
        }
    }
    if (last.outcome == xml::AttributeRead::NoQuotes)
        Malformed("an attribute value without quotes", last.name.begin);
    if (last.outcome == xml::AttributeRead::NotClosed)
        Malformed("an attribute value that is not closed", last.name.begin);
    Malformed("a tag that cannot be read", at);
}

Document ReadDocument(std::string_view text)
{
    Document document;
    document.text = text;
    // Every element opens with a '<' and every attribute has its '=': room
    // for all at once, as regrowing the lists of a large part would double
    // its peak memory.
    document.elements.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')));
    document.attributes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
    std::vector<std::int32_t> open;
    std::size_t layoutBegin = 0;
    const std::size_t first = text.starts_with(xml::kByteOrderMark) ? xml::kByteOrderMark.size() : 0;
    for (std::size_t i = first; i < text.size();) {
        if (text[i] != '<') {
            const std::size_t next = std::min(text.find('<', i), text.size());
            const bool blank = std::all_of(text.begin() + i, text.begin() + next, IsSpace);
            if (!blank) {
                if (open.empty())
                    Malformed("text outside the root element", i);
                document.elements[open.back()].holdsText = true;
                layoutBegin = next;
            }
            i = next;
            continue;
        }
        if (const xml::UnparsedSection* section = xml::UnparsedSectionAt(text, i)) {
            const std::size_t end = xml::UnparsedSectionEnd(text, i, *section);
            if (end == npos)
                Malformed(std::string(section->what) + " that is not closed", i);
            if (!open.empty() && section->open == "<![CDATA[")
                document.elements[open.back()].holdsText = true;
            else if (!open.empty() && section->open == "<?")
                document.elements[open.back()].holdsInstruction = true;
            i = layoutBegin = end;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '!') {
            // A document type could define entities that stand for formats.
            Refuse(MergeRefusal::NotUnderstood, "a document type declaration", i);
        }
        if (i + 1 < text.size() && text[i + 1] == '/') {
            const xml::ElementNameRead name = xml::ReadElementName(text, i + 2);
            std::size_t end = name.end;
            while (end < text.size() && IsSpace(text[end]))
                ++end;
            if (end >= text.size() || text[end] != '>')
                Malformed("an end tag that cannot be read", i);
            if (open.empty()
                || document.QualifiedName(document.elements[open.back()]) != text.substr(i + 2, name.end - i - 2))
                Malformed("an end tag that does not match its start tag", i);
            document.elements[open.back()].end = end + 1;
            open.pop_back();
            i = layoutBegin = end + 1;
            continue;
        }
        if (open.empty() && !document.elements.empty())
            Malformed("a second root element", i);
        Element element;
        bool empty = false;
        const std::size_t end = ReadStartTag(document, i, element, empty);
        element.layoutBegin = layoutBegin;
        element.end = end;
        const auto index = static_cast<std::int32_t>(document.elements.size());
        if (!open.empty()) {
            Element& parent = document.elements[open.back()];
            if (parent.lastChild < 0)
                parent.firstChild = index;
            else
                document.elements[parent.lastChild].nextSibling = index;
            parent.lastChild = index;
        }
        document.elements.push_back(element);
        if (!empty)
            open.push_back(index);
        i = layoutBegin = end;
    }
    if (!open.empty())
        Malformed("an element that is not closed", text.size());
    if (document.elements.empty())
        Malformed("no root element", text.size());
    return document;
}

// The value of the unprefixed attribute `name`, if the element has it once;
// a repeated one is a fault.
std::optional<Range> AttributeValue(const Document& document, const Element& element, std::string_view name)
{
    std::optional<Range> found;
    for (std::uint32_t a = 0; a < element.attributeCount; ++a) {
        const Attribute& attribute = document.attributes[element.firstAttribute + a];
        if (document.Text(attribute.name) != name)
            continue;
        if (found)
            Malformed("a repeated " + std::string(name) + " attribute", attribute.name.begin);
        found = attribute.value;
    }
    return found;
}

// The digits of a number attribute (blanks around them allowed by its type).
struct Number {
    Range digits;
    std::uint32_t value = 0;
};

std::optional<Number> ReadNumber(std::string_view text, Range value)
{
    std::size_t begin = value.begin;
    std::size_t end = value.end;
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return Number{{begin, end}, static_cast<std::uint32_t>(number)};
}

// --- Canonical content ----------------------------------------------------------------

// A value as text, when every reference in it is one the decoder knows (an
// unknown one would be left as written, and could then equal another
// value's decoded '&').
std::optional<std::string> DecodedExactly(std::string_view value)
{
    for (std::size_t at = value.find('&'); at != npos; at = value.find('&', at + 1)) {
        const std::size_t semicolon = value.find(';', at);
        if (semicolon == npos)
            return std::nullopt;
        const std::string_view reference = value.substr(at + 1, semicolon - at - 1);
        const bool named = reference == "amp" || reference == "lt" || reference == "gt" || reference == "quot"
                           || reference == "apos";
        if (!named) {
            // A code that is no character decodes to U+FFFD, as U+FFFD itself does.
            const std::string decoded = xml::DecodeReferences(value.substr(at, semicolon - at + 1));
            if (decoded == value.substr(at, semicolon - at + 1) || decoded == "\xEF\xBF\xBD")
                return std::nullopt;
        }
    }
    return xml::DecodeReferences(value);
}

// The value an attribute has when it is left out, by its element's local
// name, and whether it is a boolean, written 1/true or 0/false.
struct AttributeDefault {
    std::string_view element;
    std::string_view attribute;
    std::string_view value;
    bool boolean;
};

constexpr AttributeDefault kDefaults[] = {
    // Font properties: a boolean property written without a value is on.
    {"b", "val", "1", true},
    {"i", "val", "1", true},
    {"strike", "val", "1", true},
    {"condense", "val", "1", true},
    {"extend", "val", "1", true},
    {"outline", "val", "1", true},
    {"shadow", "val", "1", true},
    {"u", "val", "single", false},
    {"color", "tint", "0", false},
    // Borders and their sides.
    {"border", "outline", "1", true},
    {"border", "diagonalUp", "0", true},
    {"border", "diagonalDown", "0", true},
    {"left", "style", "none", false},
    {"right", "style", "none", false},
    {"top", "style", "none", false},
    {"bottom", "style", "none", false},
    {"diagonal", "style", "none", false},
    {"start", "style", "none", false},
    {"end", "style", "none", false},
    {"vertical", "style", "none", false},
    {"horizontal", "style", "none", false},
    // Gradient fills.
    {"gradientFill", "type", "linear", false},
    {"gradientFill", "degree", "0", false},
    {"gradientFill", "left", "0", false},
    {"gradientFill", "right", "0", false},
    {"gradientFill", "top", "0", false},
    {"gradientFill", "bottom", "0", false},
    // A cell format's alignment and protection.
    {"alignment", "horizontal", "general", false},
    {"alignment", "vertical", "bottom", false},
    {"alignment", "textRotation", "0", false},
    {"alignment", "wrapText", "0", true},
    {"alignment", "indent", "0", false},
    {"alignment", "relativeIndent", "0", false},
    {"alignment", "justifyLastLine", "0", true},
    {"alignment", "shrinkToFit", "0", true},
    {"alignment", "readingOrder", "0", false},
    {"protection", "locked", "1", true},
    {"protection", "hidden", "0", true},
};

// A boolean in its one spelling; nothing for an odd one.
std::optional<std::string_view> CanonicalBoolean(std::string_view value)
{
    value = xml::Trimmed(value);
    if (value == "1" || value == "true")
        return "1";
    if (value == "0" || value == "false")
        return "0";
    return std::nullopt;
}

void AppendField(std::string& out, std::string_view name, std::string_view value)
{
    out += name;
    out += '=';
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += ';';
}

// An element's attributes and children, written the one way: attributes
// sorted, defaults left out (so that a default written out and one left out
// compare equal), booleans in one spelling, children in order, blanks and
// comments between them dropped. Nothing when it holds what cannot be
// judged: text, an instruction, a reference the decoder does not know, a
// repeated attribute, an odd boolean.
std::optional<std::string> CanonicalContent(const Document& document, const Element& element)
{
    if (element.holdsText || element.holdsInstruction)
        return std::nullopt;
    const std::string_view local = document.LocalName(element);
    std::vector<std::pair<std::string_view, std::string>> attributes;
    for (std::uint32_t a = 0; a < element.attributeCount; ++a) {
        const Attribute& attribute = document.attributes[element.firstAttribute + a];
        const std::string_view name = document.Text(attribute.name);
        std::optional<std::string> value = DecodedExactly(document.Text(attribute.value));
        if (!value)
            return std::nullopt;
        const auto known = std::find_if(std::begin(kDefaults), std::end(kDefaults), [&](const AttributeDefault& d) {
            return d.element == local && d.attribute == name;
        });
        if (known != std::end(kDefaults)) {
            if (known->boolean) {
                const std::optional<std::string_view> boolean = CanonicalBoolean(*value);
                if (!boolean)
                    return std::nullopt;
                *value = *boolean;
            }
            if (*value == known->value)
                continue;
        }
        attributes.emplace_back(name, std::move(*value));
    }
    std::sort(attributes.begin(), attributes.end());
    for (std::size_t a = 1; a < attributes.size(); ++a)
        if (attributes[a].first == attributes[a - 1].first)
            return std::nullopt;
    std::string out;
    for (const auto& [name, value] : attributes)
        AppendField(out, name, value);
    for (std::int32_t child = element.firstChild; child >= 0; child = document.elements[child].nextSibling) {
        const Element& inner = document.elements[child];
        const std::optional<std::string> content = CanonicalContent(document, inner);
        if (!content)
            return std::nullopt;
        out += '<';
        out += document.QualifiedName(inner);
        out += '>';
        out += *content;
        out += "</>";
    }
    return out;
}

// --- The lists of the style sheet ---------------------------------------------------

struct List {
    std::int32_t element = -1;
    std::vector<std::int32_t> entries;
};

enum ListId { kNumberFormats, kFonts, kFills, kBorders, kCellStyleFormats, kCellFormats, kDifferential, kListCount };

struct ListKind {
    std::string_view listName;
    std::string_view entryName; // empty: a list whose entries the merge does not read
    ListId id;
};

constexpr ListKind kListKinds[] = {
    {"numFmts", "numFmt", kNumberFormats},
    {"fonts", "font", kFonts},
    {"fills", "fill", kFills},
    {"borders", "border", kBorders},
    {"cellStyleXfs", "xf", kCellStyleFormats},
    {"cellXfs", "xf", kCellFormats},
    {"dxfs", "dxf", kDifferential},
};

// Children of the root that name no font, fill, border or cell-format
// position: named styles name cell-style formats, table styles and the
// extension lists name dxfs, colors are a palette.
constexpr std::string_view kOtherChildren[] = {"cellStyles", "tableStyles", "colors", "extLst"};

struct StyleSheet {
    Document document;
    std::array<List, kListCount> lists;
};

StyleSheet ReadStyleSheet(std::string_view text)
{
    StyleSheet sheet{ReadDocument(text), {}};
    const Document& document = sheet.document;
    const Element& root = document.elements[0];
    if (document.LocalName(root) != "styleSheet")
        Malformed("a root element other than styleSheet", root.begin);
    if (root.holdsText || root.holdsInstruction)
        Refuse(MergeRefusal::NotUnderstood, "text or an instruction in the style sheet", root.begin);
    for (std::int32_t child = root.firstChild; child >= 0; child = document.elements[child].nextSibling) {
        const Element& element = document.elements[child];
        const std::string_view name = document.LocalName(element);
        const auto kind = std::find_if(std::begin(kListKinds), std::end(kListKinds),
                                       [&](const ListKind& k) { return k.listName == name; });
        if (kind == std::end(kListKinds)) {
            if (std::find(std::begin(kOtherChildren), std::end(kOtherChildren), name) == std::end(kOtherChildren))
                Refuse(MergeRefusal::NotUnderstood, "an element " + std::string(document.QualifiedName(element))
                                                        + " that could hold formats",
                       element.begin);
            continue;
        }
        List& list = sheet.lists[kind->id];
        if (list.element >= 0)
            Malformed("a second " + std::string(name) + " list", element.begin);
        list.element = child;
        if (element.holdsText || element.holdsInstruction)
            Refuse(MergeRefusal::NotUnderstood, "text or an instruction in the " + std::string(name) + " list",
                   element.begin);
        for (std::int32_t entry = element.firstChild; entry >= 0; entry = document.elements[entry].nextSibling) {
            if (document.LocalName(document.elements[entry]) != kind->entryName)
                Malformed("an element other than " + std::string(kind->entryName) + " in the " + std::string(name)
                              + " list",
                          document.elements[entry].begin);
            list.entries.push_back(entry);
        }
    }
    return sheet;
}

// --- Content classes ---------------------------------------------------------------------

// Each entry's class: the position of the first entry with the same content,
// or its own for one whose content cannot be judged or that must stay itself.
std::vector<std::uint32_t> ContentClasses(const Document& document, const List& list, std::size_t pinned)
{
    std::vector<std::uint32_t> classes(list.entries.size());
    std::unordered_map<std::string, std::uint32_t> first;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        classes[i] = static_cast<std::uint32_t>(i);
        if (i < pinned)
            continue;
        if (std::optional<std::string> content = CanonicalContent(document, document.elements[list.entries[i]]))
            classes[i] = first.try_emplace(std::move(*content), static_cast<std::uint32_t>(i)).first->second;
    }
    return classes;
}

// Number formats by id: the code of a listed one; a built-in id (below 164)
// is its own whatever the list says of it, as Excel shows some built-ins in
// the locale's way and LibreOffice by the code.
class NumberFormatClasses {
public:
    NumberFormatClasses(const Document& document, const List& list)
    {
        for (const std::int32_t entry : list.entries) {
            const Element& element = document.elements[entry];
            const std::optional<Range> id = AttributeValue(document, element, "numFmtId");
            const std::optional<Number> number = id ? ReadNumber(document.text, *id) : std::nullopt;
            if (!number)
                continue; // an entry nothing can name: kept, never compared
            const std::optional<Range> code = AttributeValue(document, element, "formatCode");
            std::optional<std::string> decoded = code ? DecodedExactly(document.Text(*code)) : std::nullopt;
            auto [at, inserted] = codes_.try_emplace(number->value, decoded ? "c" + *decoded : std::string());
            if (!inserted || !decoded)
                at->second.clear(); // twice listed, or a code that cannot be judged
        }
    }

    [[nodiscard]] std::string Class(std::uint32_t id) const
    {
        const auto listed = codes_.find(id);
        if (id < kFirstCustom || listed == codes_.end())
            return "i" + std::to_string(id) + (listed == codes_.end() ? "" : "+" + listed->second);
        return listed->second.empty() ? "i" + std::to_string(id) : listed->second;
    }

private:
    static constexpr std::uint32_t kFirstCustom = 164;
    std::unordered_map<std::uint32_t, std::string> codes_;
};

// --- Reading the cell formats -------------------------------------------------------------

enum IdKind { kNumberFormatId, kFontId, kFillId, kBorderId, kIdCount };
constexpr std::string_view kIdNames[] = {"numFmtId", "fontId", "fillId", "borderId"};
constexpr ListId kIdLists[] = {kNumberFormats, kFonts, kFills, kBorders};

struct FormatRead {
    std::array<std::optional<Number>, kIdCount> ids; // as written; left out means 0
    std::string key;                                 // empty: a format of its own
};

std::uint32_t Id(const FormatRead& format, IdKind kind) { return format.ids[kind] ? format.ids[kind]->value : 0; }

constexpr std::string_view kApplyFlags[] = {"applyNumberFormat", "applyFont",      "applyFill",
                                            "applyBorder",       "applyAlignment", "applyProtection"};

struct ContentClassesOfLists {
    std::array<std::vector<std::uint32_t>, kIdCount> classes; // fonts, fills, borders (numbers formats apart)
    const NumberFormatClasses* numberFormats;
};

// An entry's content class; a list that is not there leaves ids as they are.
std::uint32_t ClassOf(const std::vector<std::uint32_t>& classes, std::uint32_t id)
{
    return id < classes.size() ? classes[id] : id;
}

// A cell format's ids (checked against the lists that are there) and, for cellXfs, its
// key: equal keys mean identical formats.
FormatRead ReadFormat(const StyleSheet& sheet, std::int32_t entry, std::size_t position, const char* listName,
                      const ContentClassesOfLists* classes)
{
    const Document& document = sheet.document;
    const Element& element = document.elements[entry];
    FormatRead read;
    bool judged = true;
    std::optional<std::uint32_t> parent;
    std::array<std::string_view, 2> booleans{"0", "0"}; // quotePrefix, pivotButton
    std::array<char, std::size(kApplyFlags)> apply{};   // '-' left out, '0', '1'
    apply.fill('-');
    std::array<bool, kIdCount + 1> seen{};
    for (std::uint32_t a = 0; a < element.attributeCount; ++a) {
        const Attribute& attribute = document.attributes[element.firstAttribute + a];
        const std::string_view name = document.Text(attribute.name);
        const auto id = std::find(std::begin(kIdNames), std::end(kIdNames), name);
        if (id != std::end(kIdNames) || name == "xfId") {
            const auto kind = static_cast<std::size_t>(id - std::begin(kIdNames));
            if (seen[kind])
                Malformed("a repeated " + std::string(name) + " attribute", attribute.name.begin);
            seen[kind] = true;
            const std::optional<Number> number = ReadNumber(document.text, attribute.value);
            if (!number)
                Malformed("a " + std::string(name) + " that is not a number", attribute.value.begin);
            if (kind == kIdCount)
                parent = number->value;
            else
                read.ids[kind] = number;
            continue;
        }
        const std::optional<std::string_view> boolean = CanonicalBoolean(document.Text(attribute.value));
        const auto flag = std::find(std::begin(kApplyFlags), std::end(kApplyFlags), name);
        if (flag != std::end(kApplyFlags) && boolean)
            apply[static_cast<std::size_t>(flag - std::begin(kApplyFlags))] = (*boolean)[0];
        else if (name == "quotePrefix" && boolean)
            booleans[0] = *boolean;
        else if (name == "pivotButton" && boolean)
            booleans[1] = *boolean;
        else
            judged = false; // an unknown attribute, or an odd flag
    }
    for (int kind = kFontId; kind < kIdCount; ++kind) {
        const List& list = sheet.lists[kIdLists[kind]];
        const std::uint32_t id = Id(read, static_cast<IdKind>(kind));
        if (list.element >= 0 && id >= list.entries.size())
            Refuse(MergeRefusal::DanglingReference,
                   std::string(listName) + " " + std::to_string(position) + " names " + std::string(kIdNames[kind])
                       + " " + std::to_string(id) + ", but the list holds " + std::to_string(list.entries.size()),
                   element.begin);
    }
    if (classes == nullptr)
        return read;

    std::array<std::optional<std::string>, 2> children; // alignment, protection
    for (std::int32_t child = element.firstChild; child >= 0 && judged; child = document.elements[child].nextSibling) {
        const Element& inner = document.elements[child];
        const std::string_view name = document.LocalName(inner);
        const int slot = name == "alignment" ? 0 : name == "protection" ? 1 : -1;
        if (slot < 0 || children[slot]) {
            judged = false; // an extension list, or a child repeated
            break;
        }
        children[slot] = CanonicalContent(document, inner);
        judged = children[slot].has_value();
    }
    if (!judged || element.holdsText || element.holdsInstruction)
        return read;
    std::string& key = read.key;
    key = classes->numberFormats->Class(Id(read, kNumberFormatId));
    for (int kind = kFontId; kind < kIdCount; ++kind)
        key += "|" + std::to_string(ClassOf(classes->classes[kind], Id(read, static_cast<IdKind>(kind))));
    key += "|" + std::to_string(parent.value_or(0)) + "|" + std::string(booleans[0]) + std::string(booleans[1]) + "|";
    key.append(apply.data(), apply.size());
    for (const std::optional<std::string>& content : children) {
        key += '|';
        key += content.value_or(std::string());
    }
    return read;
}

// --- Edits ----------------------------------------------------------------------------------

struct Edit {
    Range range;
    std::string replacement;
};

std::string Applied(std::string_view text, std::vector<Edit>& edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.begin < b.range.begin; });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(copied, edit.range.begin - copied));
        out.append(edit.replacement);
        copied = edit.range.end;
    }
    out.append(text.substr(copied));
    return out;
}

// Removes the entries of a list that `kept` does not keep, and sets its count.
void DropEntries(const Document& document, const List& list, const std::vector<bool>& kept, std::vector<Edit>& edits)
{
    std::size_t keptCount = 0;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const Element& entry = document.elements[list.entries[i]];
        if (kept[i])
            ++keptCount;
        else if (!edits.empty() && edits.back().replacement.empty() && edits.back().range.end == entry.layoutBegin)
            edits.back().range.end = entry.end; // a run of removed entries is one edit
        else
            edits.push_back({{entry.layoutBegin, entry.end}, {}});
    }
    if (keptCount == list.entries.size() || list.element < 0)
        return;
    if (const std::optional<Range> count = AttributeValue(document, document.elements[list.element], "count")) {
        const std::optional<Number> number = ReadNumber(document.text, *count);
        edits.push_back({number ? number->digits : *count, std::to_string(keptCount)});
    }
}

// Which entries of a font, fill or border list stay, and where each goes:
// the used ones, an entry identical to an earlier used one becoming that
// one, the first `pinned` always where they are.
struct Renumbering {
    std::vector<bool> kept;
    std::vector<std::uint32_t> newPosition;
    std::size_t keptCount = 0;
};

Renumbering Renumber(const std::vector<bool>& used, const std::vector<std::uint32_t>& classes)
{
    Renumbering renumbering{std::vector<bool>(used.size(), false), std::vector<std::uint32_t>(used.size(), 0), 0};
    std::unordered_map<std::uint32_t, std::uint32_t> firstOfClass;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i])
            continue;
        const auto [at, first] = firstOfClass.try_emplace(classes[i], static_cast<std::uint32_t>(i));
        if (first) {
            renumbering.kept[i] = true;
            renumbering.newPosition[i] = static_cast<std::uint32_t>(renumbering.keptCount++);
        } else {
            renumbering.newPosition[i] = renumbering.newPosition[at->second];
        }
    }
    return renumbering;
}

CellFormatMerge Merged(std::string_view text, const CellFormatIndices& referenced, const MergeOptions& options)
{
    const StyleSheet sheet = ReadStyleSheet(text);
    const Document& document = sheet.document;
    const auto& lists = sheet.lists;
    const List& cellFormats = lists[kCellFormats];
    CellFormatMerge merge;
    if (!referenced.Empty() && referenced.Largest() >= cellFormats.entries.size())
        Refuse(MergeRefusal::DanglingReference,
               "a part names cell format " + std::to_string(referenced.Largest()) + ", but the list holds "
                   + std::to_string(cellFormats.entries.size()),
               cellFormats.element < 0 ? 0 : document.elements[cellFormats.element].begin);

    // Fonts, fills and borders by content. Excel reads the first two fills as
    // none and gray125 whatever they hold: they stay themselves.
    ContentClassesOfLists classes;
    const NumberFormatClasses numberFormats(document, lists[kNumberFormats]);
    classes.numberFormats = &numberFormats;
    for (int kind = kFontId; kind < kIdCount; ++kind)
        classes.classes[kind] = ContentClasses(document, lists[kIdLists[kind]], kind == kFillId ? 2 : 0);

    std::vector<FormatRead> styleFormats;
    for (std::size_t i = 0; i < lists[kCellStyleFormats].entries.size(); ++i)
        styleFormats.push_back(ReadFormat(sheet, lists[kCellStyleFormats].entries[i], i, "cell-style format", nullptr));
    // The cell formats: the first of each group of identical referenced ones.
    // Only those are held; every format is read, for its ids' sake.
    const std::size_t formatCount = cellFormats.entries.size();
    merge.newPosition.assign(formatCount, kDroppedCellFormat);
    std::vector<bool> keptFormats(formatCount, false);
    std::vector<std::pair<std::size_t, FormatRead>> kept;
    std::unordered_map<std::string, std::uint32_t> groups;
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < formatCount; ++i) {
        const bool used = i == 0 || referenced.Contains(static_cast<std::uint32_t>(i));
        FormatRead format = ReadFormat(sheet, cellFormats.entries[i], i, "cell format", used ? &classes : nullptr);
        if (!used)
            continue;
        if (!format.key.empty()) {
            const auto [at, first] = groups.try_emplace(std::move(format.key), next);
            if (!first) {
                merge.newPosition[i] = at->second;
                continue;
            }
        }
        keptFormats[i] = true;
        merge.newPosition[i] = next++;
        kept.emplace_back(i, std::move(format));
    }

    // What the remaining formats name.
    std::array<std::vector<bool>, kIdCount> used;
    for (int kind = kFontId; kind < kIdCount; ++kind) {
        used[kind].assign(lists[kIdLists[kind]].entries.size(), false);
        for (std::size_t i = 0; i < used[kind].size() && i < (kind == kFillId ? 2u : 1u); ++i)
            used[kind][i] = true;
    }
    std::vector<std::uint32_t> namedNumberFormats(options.keptNumberFormatIds);
    const auto markUsed = [&](const FormatRead& format) {
        for (int kind = kFontId; kind < kIdCount; ++kind)
            if (const std::uint32_t id = Id(format, static_cast<IdKind>(kind)); id < used[kind].size())
                used[kind][id] = true;
        namedNumberFormats.push_back(Id(format, kNumberFormatId));
    };
    for (const FormatRead& format : styleFormats)
        markUsed(format);
    for (const auto& [position, format] : kept)
        markUsed(format);
    // A differential format holds its own number format, but one that names a
    // listed id keeps it: the two may be read either way.
    for (const std::int32_t dxf : lists[kDifferential].entries)
        for (std::int32_t child = document.elements[dxf].firstChild; child >= 0;
             child = document.elements[child].nextSibling)
            if (document.LocalName(document.elements[child]) == "numFmt")
                if (const std::optional<Range> id = AttributeValue(document, document.elements[child], "numFmtId"))
                    if (const std::optional<Number> number = ReadNumber(text, *id))
                        namedNumberFormats.push_back(number->value);
    std::sort(namedNumberFormats.begin(), namedNumberFormats.end());

    std::vector<Edit> edits;
    std::array<Renumbering, kIdCount> renumbered;
    for (int kind = kFontId; kind < kIdCount; ++kind) {
        renumbered[kind] = Renumber(used[kind], classes.classes[kind]);
        DropEntries(document, lists[kIdLists[kind]], renumbered[kind].kept, edits);
    }
    const auto renumberIds = [&](const FormatRead& format) {
        for (int kind = kFontId; kind < kIdCount; ++kind) {
            const std::optional<Number>& id = format.ids[kind];
            if (id && id->value < renumbered[kind].newPosition.size()
                && renumbered[kind].newPosition[id->value] != id->value)
                edits.push_back({id->digits, std::to_string(renumbered[kind].newPosition[id->value])});
        }
    };
    for (const FormatRead& format : styleFormats)
        renumberIds(format);
    for (const auto& [position, format] : kept)
        renumberIds(format);
    DropEntries(document, cellFormats, keptFormats, edits);

    const List& numberFormatList = lists[kNumberFormats];
    std::vector<bool> keptNumberFormats(numberFormatList.entries.size(), true);
    for (std::size_t i = 0; i < numberFormatList.entries.size(); ++i) {
        const std::optional<Range> id =
            AttributeValue(document, document.elements[numberFormatList.entries[i]], "numFmtId");
        const std::optional<Number> number = id ? ReadNumber(text, *id) : std::nullopt;
        if (number)
            keptNumberFormats[i] =
                std::binary_search(namedNumberFormats.begin(), namedNumberFormats.end(), number->value);
    }
    DropEntries(document, numberFormatList, keptNumberFormats, edits);

    const auto counts = [](const std::vector<bool>& kept) {
        return EntryCounts{kept.size(), static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true))};
    };
    merge.cellFormats = counts(keptFormats);
    merge.fonts = counts(renumbered[kFontId].kept);
    merge.fills = counts(renumbered[kFillId].kept);
    merge.borders = counts(renumbered[kBorderId].kept);
    merge.numberFormats = counts(keptNumberFormats);
    if (!edits.empty())
        merge.bytes = Applied(text, edits);
    return merge;
}

} // namespace

CellFormatMerge MergeStyleSheet(std::string_view styleSheet, const CellFormatIndices& referenced,
                                const MergeOptions& options)
{
    try {
        return Merged(styleSheet, referenced, options);
    } catch (const Refused& refused) {
        CellFormatMerge merge;
        merge.refusal = refused.refusal;
        merge.reason = refused.reason;
        return merge;
    }
}

} // namespace quendrel::formats
