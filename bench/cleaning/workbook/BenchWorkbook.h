#pragma once

// A large workbook for the cleaning benchmarks: a style sheet bloated with
// custom cell styles (as workbooks copied between files for years get) and a
// big sheet of numbers, text and formulas.

#include <cstddef>
#include <string>

namespace quendrel::bench {

struct BenchWorkbookShape {
    int customStyles = 60000;
    // Cell formats, each on the style format of its own position; 0: one for
    // every style. Fewer leave the other style formats unused once pruned.
    int cellFormats = 0;
    // Uncompressed size of the sheet part, roughly.
    std::size_t sheetBytes = std::size_t{96} << 20;
};

// The style sheet alone.
std::string BenchStyleSheet(int customStyles, int cellFormats = 0);

// Writes the workbook at `path` (deflated, level 6, as spreadsheet programs do).
void WriteBenchWorkbook(const std::string& path, const BenchWorkbookShape& shape = {});

} // namespace quendrel::bench
