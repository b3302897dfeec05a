// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/MergePackageFormats.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cleaning/MemoryBudget.h"
#include "formats/FormatError.h"
#include "formats/MergeCellFormats.h"
#include "formats/PackageRelationships.h"
#include "formats/PruneCellStyles.h"
#include "formats/Xml.h"

namespace quendrel {

namespace {

using formats::CellFormatHolding;
using formats::ZipEntry;

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The content type of every entry, as [Content_Types].xml gives it: its
// Override, else the Default of its extension.
class ContentTypes {
public:
    explicit ContentTypes(std::string_view xml)
    {
        for (const formats::ContentTypeOverride& entry : formats::ScanContentTypeOverrides(xml)) {
            std::string name = entry.partName;
            if (!name.empty() && name.front() == '/')
                name.erase(0, 1);
            overrides_.emplace_back(Lower(name), entry.contentType);
        }
        // <Default Extension="xml" ContentType="..."/>, either quote, any order.
        for (std::size_t at = xml.find("Default"); at != std::string_view::npos; at = xml.find("Default", at + 1)) {
            const std::size_t end = xml.find('>', at);
            if (end == std::string_view::npos)
                break;
            const std::string_view tag = xml.substr(at, end - at);
            const std::optional<std::string> extension = Attribute(tag, "Extension");
            const std::optional<std::string> type = Attribute(tag, "ContentType");
            if (extension && type)
                defaults_.emplace_back(Lower(*extension), *type);
        }
    }

    std::optional<std::string> Of(const std::string& entryName) const
    {
        const std::string name = Lower(entryName);
        for (const auto& [part, type] : overrides_)
            if (part == name)
                return type;
        const std::size_t dot = name.rfind('.');
        const std::size_t slash = name.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            for (const auto& [extension, type] : defaults_)
                if (extension == name.substr(dot + 1))
                    return type;
        return std::nullopt;
    }

private:
    static std::optional<std::string> Attribute(std::string_view tag, std::string_view name)
    {
        for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
            std::size_t i = at + name.size();
            while (i < tag.size() && formats::xml::IsSpace(tag[i]))
                ++i;
            if (i >= tag.size() || tag[i] != '=')
                continue;
            ++i;
            while (i < tag.size() && formats::xml::IsSpace(tag[i]))
                ++i;
            if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
                continue;
            const std::size_t close = tag.find(tag[i], i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            return std::string(tag.substr(i + 1, close - i - 1));
        }
        return std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> overrides_;
    std::vector<std::pair<std::string, std::string>> defaults_;
};

// Entries that are no parts of their own.
bool IsPackageIndex(const std::string& name)
{
    const std::string lower = Lower(name);
    return lower == "[content_types].xml" || lower.ends_with(".rels") || lower.ends_with('/');
}

const ZipEntry* EntryNamed(const formats::ZipDirectory& directory, const std::string& name)
{
    for (const ZipEntry& entry : directory.entries)
        if (Lower(entry.name) == Lower(name))
            return &entry;
    return nullptr;
}

// The renumbering of one sheet, as the package writer streams it.
class SheetRenumbering : public formats::EntryRewriter {
public:
    explicit SheetRenumbering(std::shared_ptr<const std::vector<std::uint32_t>> newPosition)
        : renumberer_(*newPosition)
    {
    }
    void Feed(std::string_view chunk, std::string& out) override { renumberer_.Feed(chunk, out); }
    void Finish(std::string& out) override { renumberer_.Finish(out); }

private:
    formats::SheetCellFormatRenumberer renumberer_;
};

} // namespace

PackageFormatMerge MergePackageFormats(int fd, const formats::ZipDirectory& directory, const std::string& packagePath,
                                       const std::string& styleSheet, const std::string& styleEntry)
{
    PackageFormatMerge result;
    MemoryBudget::ReserveForJob(FormatMergeJobBytes(styleSheet.size()), packagePath);
    const ZipEntry* typesEntry = EntryNamed(directory, "[Content_Types].xml");
    if (typesEntry == nullptr) {
        result.refusal = "the package has no [Content_Types].xml to say what its parts are";
        return result;
    }
    const ContentTypes types(formats::ReadEntry(fd, *typesEntry, packagePath, formats::kMaxPackageIndexPartSize));

    // Which parts name cell formats, and what they use.
    std::vector<std::pair<const ZipEntry*, formats::CellFormatIndices>> sheets;
    formats::CellFormatIndices used;
    formats::MergeOptions options;
    try {
        for (const ZipEntry& entry : directory.entries) {
            if (IsPackageIndex(entry.name) || Lower(entry.name) == Lower(styleEntry))
                continue;
            const std::optional<std::string> type = types.Of(entry.name);
            const formats::PartCellFormatUse use =
                formats::PartHoldsCellFormatIndices(entry.name, type.value_or(std::string()));
            if (!type || use.holding == CellFormatHolding::Unknown) {
                result.refusal = "the part " + entry.name + " may name cell formats (" +
                                 (type ? std::string(use.why) : std::string("its content type is not given")) + ")";
                return result;
            }
            if (use.holding == CellFormatHolding::Yes) {
                // Renumbering never lengthens a sheet (positions only move
                // down), but the package is written without zip64 entries.
                if (entry.size >= 0xFFFFFFFFu) {
                    result.refusal = "the sheet " + entry.name + " inflates to 4 GiB or more";
                    return result;
                }
                formats::SheetCellFormatScanner scanner;
                formats::StreamEntry(fd, entry, packagePath, [&](std::string_view chunk) { scanner.Feed(chunk); });
                scanner.Finish();
                used.InsertAll(scanner.Used());
                sheets.emplace_back(&entry, scanner.Used());
            }
            if (use.namesNumberFormats) {
                formats::NumberFormatIdScanner scanner;
                formats::StreamEntry(fd, entry, packagePath, [&](std::string_view chunk) { scanner.Feed(chunk); });
                scanner.Finish();
                if (!scanner.Used().Empty())
                    for (std::uint32_t id = 0; id <= scanner.Used().Largest(); ++id)
                        if (scanner.Used().Contains(id))
                            options.keptNumberFormatIds.push_back(id);
            }
        }
    } catch (const formats::FormatError& error) {
        result.refusal = error.what();
        return result;
    }

    formats::CellFormatMerge merge = formats::MergeStyleSheet(styleSheet, used, options);
    result.cellFormatsBefore = merge.cellFormats.before;
    result.cellFormatsAfter = merge.cellFormats.after;
    if (merge.refusal != formats::MergeRefusal::None) {
        result.refusal = merge.reason;
        return result;
    }
    if (!merge.Changed())
        return result;

    // The scan read each sheet as the renumberer will, so the positions it
    // found all fit the map: the renumbering cannot fail on them.
    const auto newPosition = std::make_shared<const std::vector<std::uint32_t>>(std::move(merge.newPosition));
    for (const auto& [sheet, sheetUses] : sheets) {
        if (!formats::RenumbersAny(*newPosition, sheetUses))
            continue;
        result.rewritten[sheet->name] = [newPosition] { return std::make_unique<SheetRenumbering>(newPosition); };
        ++result.sheetsRenumbered;
    }
    std::map<std::string, std::shared_ptr<const std::string>> replaced;
    replaced[styleEntry] = std::make_shared<const std::string>(std::move(merge.bytes));
    result.replaced = std::move(replaced);
    return result;
}

} // namespace quendrel
