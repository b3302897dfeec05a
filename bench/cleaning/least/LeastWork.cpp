// The least work of a cleaning, as a program for compare.sh: WORKBOOK is
// replaced, under its own name, by its cleaned copy.
//
// usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "LeastWork.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET\n");
        return 2;
    }
    std::ifstream prunedFile(argv[2], std::ios::binary);
    const std::string pruned((std::istreambuf_iterator<char>(prunedFile)), std::istreambuf_iterator<char>());
    try {
        quendrel::bench::DoLeastWork(argv[1], pruned);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quendrel-least-work: %s\n", error.what());
        return 1;
    }
    return 0;
}
