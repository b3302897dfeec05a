#pragma once

// Small zip packages for tests, built with libzip: a minimal workbook with a
// style sheet of our choosing, and the odd damaged or oversized package.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/ZipArchive.h"

namespace quendrel::testing::package {

struct Entry {
    std::string name;
    std::string content;
    // Deflate level; 0: libzip's default; negative: stored.
    int level = 0;
};

using Contents = std::map<std::string, std::string>;

// Every file (name and bytes) in `folder`, links by their target.
inline Contents Snapshot(const std::filesystem::path& folder)
{
    Contents files;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = ReadBytes(entry.path());
        else
            files[name] = "<folder>";
    }
    return files;
}

inline void WritePackage(const std::string& path, const std::vector<Entry>& entries)
{
    ZipArchive archive(path, ZIP_CREATE | ZIP_TRUNCATE);
    for (const Entry& entry : entries)
        archive.Put(entry.name, entry.content, entry.level);
    archive.Commit();
}

// Every entry of the package with its inflated content.
inline Contents ReadPackage(const std::string& path)
{
    const ZipEntries entries = ReadZipEntries(path);
    return Contents(entries.begin(), entries.end());
}

inline std::string CellStyle(const std::string& name, int xfId, int builtinId = -1)
{
    std::string entry = "<cellStyle name=\"" + name + "\" xfId=\"" + std::to_string(xfId) + "\"";
    if (builtinId >= 0)
        entry += " builtinId=\"" + std::to_string(builtinId) + "\"";
    return entry + "/>";
}

// A style sheet whose style list holds `cellStyles` (Normal first, then any
// custom ones named "Custom 1", "Custom 2", ...).
inline std::string StyleSheet(int customStyles)
{
    std::string styles = CellStyle("Normal", 0, 0);
    for (int i = 1; i <= customStyles; ++i)
        styles += CellStyle("Custom " + std::to_string(i), i);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellStyles count=\"" +
           std::to_string(customStyles + 1) + "\">" + styles +
           "</cellStyles><dxfs count=\"0\"/></styleSheet>";
}

// The same style sheet with every custom style gone.
inline std::string PrunedStyleSheet(int customStyles)
{
    std::string sheet = StyleSheet(customStyles);
    const auto start = sheet.find(CellStyle("Custom 1", 1));
    if (start != std::string::npos)
        sheet.erase(start, sheet.find("</cellStyles>") - start);
    return sheet;
}

inline std::vector<Entry> Workbook(const std::string& styleSheet)
{
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", "<Relationships/>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\"/></sheets></workbook>"},
        {"xl/styles.xml", styleSheet},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>"
                                     "</sheetData></worksheet>"},
    };
}

// A workbook whose relationships name its style part: the style sheet is
// stored as `styleEntry` and the workbook's relationship points at it with
// `styleTarget`.
inline std::vector<Entry> RelatedWorkbook(const std::string& styleEntry, const std::string& styleTarget,
                                          const std::string& styleSheet)
{
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Target='" + styleTarget + "' Id='rId3' "
         "Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles'/></Relationships>"},
        {styleEntry, styleSheet},
    };
}

inline std::vector<Entry> WorkbookWithoutStyleSheet()
{
    std::vector<Entry> entries = Workbook("");
    std::erase_if(entries, [](const Entry& e) { return e.name == "xl/styles.xml"; });
    return entries;
}

inline Contents ContentsOf(const std::vector<Entry>& entries)
{
    Contents contents;
    for (const Entry& entry : entries)
        contents[entry.name] = entry.content;
    return contents;
}

namespace detail {
inline uint32_t Read32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
inline uint16_t Read16(const std::string& bytes, size_t at)
{
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}
inline void Write32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
} // namespace detail

// Rewrites the uncompressed size that the package states for `entryName`
// (local header and central directory), leaving the data as it is: a stated
// size that lies either way. The package must have no archive comment.
inline void SetStatedSize(const std::string& path, const std::string& entryName, uint32_t statedSize)
{
    using namespace detail;
    std::string bytes = ReadBytes(path);
    const size_t end = bytes.size() - 22;
    if (Read32(bytes, end) != 0x06054b50)
        throw std::runtime_error("no end of central directory in " + path);
    const uint16_t count = Read16(bytes, end + 10);
    size_t at = Read32(bytes, end + 16);
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t nameLength = Read16(bytes, at + 28);
        const size_t recordLength = 46 + nameLength + Read16(bytes, at + 30) + Read16(bytes, at + 32);
        if (bytes.compare(at + 46, nameLength, entryName) == 0) {
            Write32(bytes, at + 24, statedSize);
            Write32(bytes, Read32(bytes, at + 42) + 22, statedSize);
            WriteBytes(path, bytes);
            return;
        }
        at += recordLength;
    }
    throw std::runtime_error("no entry " + entryName + " in " + path);
}

// A package whose `entryName` really inflates to `size` bytes of blanks,
// streamed through libzip (level 1) so nothing large touches the disk.
inline void WritePackageWithLargeEntry(const std::string& path, const std::string& entryName, uint64_t size)
{
    struct Blanks {
        uint64_t size;
        uint64_t offset = 0;
    };
    auto callback = [](void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) -> zip_int64_t {
        auto* blanks = static_cast<Blanks*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            blanks->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const uint64_t n = std::min<uint64_t>(length, blanks->size - blanks->offset);
            std::memset(data, ' ', n);
            blanks->offset += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = blanks->size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE:
            delete blanks;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    };
    ZipArchive archive(path, ZIP_CREATE | ZIP_TRUNCATE);
    for (const Entry& entry : WorkbookWithoutStyleSheet())
        archive.Put(entry.name, entry.content);
    auto* state = new Blanks{size}; // freed by the source
    zip_source_t* source = zip_source_function_create(callback, state, nullptr);
    if (source == nullptr) {
        delete state;
        throw std::runtime_error("cannot stream " + entryName);
    }
    archive.PutSource(entryName, source, 1);
    archive.Commit();
}

} // namespace quendrel::testing::package
