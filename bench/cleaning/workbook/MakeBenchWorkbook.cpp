// quendrel-bench-workbook OUTPUT [CUSTOM_STYLES [SHEET_MIB]]: writes the
// cleaning benchmarks' workbook.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "BenchWorkbook.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: quendrel-bench-workbook OUTPUT [CUSTOM_STYLES [SHEET_MIB]]\n";
        return 2;
    }
    quendrel::bench::BenchWorkbookShape shape;
    if (argc > 2)
        shape.customStyles = std::atoi(argv[2]);
    if (argc > 3)
        shape.sheetBytes = static_cast<std::size_t>(std::atoi(argv[3])) << 20;
    try {
        quendrel::bench::WriteBenchWorkbook(argv[1], shape);
    } catch (const std::exception& error) {
        std::cerr << "quendrel-bench-workbook: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
