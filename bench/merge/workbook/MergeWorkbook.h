#pragma once

// The workbook that brings a style part to Excel's limit: 64,000 cell
// formats of which 50 differ (their fonts copied 200 times over), and a
// sheet of a million cells that name all of them, made a chunk at a time.
// The merge benchmarks stream it; quendrel-merge-workbook writes it out.

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::bench::merge {

constexpr std::uint32_t kCellFormats = 64000;
constexpr std::uint32_t kDistinct = 50;
constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCellsPerRow = 10;
constexpr std::size_t kChunk = 64 * 1024;

inline double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Kind k of the 50: font k % 5 (one of its 200 copies), fill k / 5 % 5, border k / 25.
inline std::string StyleSheet()
{
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<fonts count=\"1000\">";
    for (int font = 0; font < 1000; ++font)
        sheet += "<font><sz val=\"" + std::to_string(10 + font % 5) + "\"/><name val=\"Calibri\"/></font>";
    sheet += "</fonts><fills count=\"7\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill>";
    for (int fill = 0; fill < 5; ++fill)
        sheet += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00" + std::to_string(10 + fill)
                 + "00\"/></patternFill></fill>";
    sheet += "</fills><borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
             "<border><left style=\"thin\"/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
             "<cellXfs count=\""
             + std::to_string(kCellFormats) + "\">";
    for (std::uint32_t i = 0; i < kCellFormats; ++i) {
        const std::uint32_t kind = i % kDistinct;
        const std::uint32_t font = kind % 5 + 5 * (i / kDistinct % 200);
        sheet += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(font) + "\" fillId=\""
                 + std::to_string(2 + kind / 5 % 5) + "\" borderId=\"" + std::to_string(kind / 25)
                 + "\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>";
    }
    return sheet + "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                   "</cellStyles><dxfs count=\"0\"/></styleSheet>";
}

// The sheet, made a chunk at a time: a million cells naming every format.
template <typename Consume>
std::size_t StreamSheet(Consume&& consume)
{
    std::string chunk = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<cols><col min=\"1\" max=\"10\" width=\"9\" style=\"7\"/></cols><sheetData>";
    std::size_t total = 0;
    const auto flush = [&](bool last) {
        if (chunk.size() < kChunk && !last)
            return;
        total += chunk.size();
        consume(std::string_view(chunk));
        chunk.clear();
    };
    std::uint32_t cell = 0;
    for (std::uint32_t row = 1; row <= kRows; ++row) {
        const std::string r = std::to_string(row);
        chunk += "<row r=\"" + r + "\">";
        for (std::uint32_t column = 0; column < kCellsPerRow; ++column, ++cell)
            chunk += "<c r=\"" + std::string(1, static_cast<char>('A' + column)) + r + "\" s=\""
                     + std::to_string(cell % kCellFormats) + "\"><v>" + std::to_string(cell) + "</v></c>";
        chunk += "</row>";
        flush(false);
    }
    chunk += "</sheetData></worksheet>";
    flush(true);
    return total;
}

// The map the merge gives the style part above (BM_MergeStyleSheet checks
// it): kind k first appears as format k. Made here, so that the streaming
// benchmark's peak memory is the streaming's alone.
inline std::vector<std::uint32_t> MergedMap()
{
    std::vector<std::uint32_t> map(kCellFormats);
    for (std::uint32_t i = 0; i < kCellFormats; ++i)
        map[i] = i % kDistinct;
    return map;
}

} // namespace quendrel::bench::merge
