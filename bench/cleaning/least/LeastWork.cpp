// The least work of a cleaning, as a program for compare.sh: WORKBOOK is
// replaced, under its own name, by its cleaned copy.
//
// usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "LeastWork.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET\n");
        return 2;
    }
    try {
        // In one read: loading the input is not part of the least work, and
        // reading it a character at a time would cost a third of it.
        std::ifstream prunedFile(argv[2], std::ios::binary | std::ios::ate);
        if (!prunedFile)
            throw std::runtime_error(std::string("cannot open ") + argv[2]);
        std::string pruned(static_cast<std::size_t>(prunedFile.tellg()), '\0');
        prunedFile.seekg(0);
        if (!prunedFile.read(pruned.data(), static_cast<std::streamsize>(pruned.size())))
            throw std::runtime_error(std::string("cannot read ") + argv[2]);
        quendrel::bench::DoLeastWork(argv[1], pruned);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quendrel-least-work: %s\n", error.what());
        return 1;
    }
    return 0;
}
