// The least work of a cleaning, as a program for compare.sh.
//
// usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET COPY

#include <cstdio>
#include <fstream>
#include <iterator>

#include "LeastWork.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET COPY\n");
        return 2;
    }
    std::ifstream prunedFile(argv[2], std::ios::binary);
    const std::string pruned((std::istreambuf_iterator<char>(prunedFile)), std::istreambuf_iterator<char>());
    if (!quendrel::bench::DoLeastWork(argv[1], pruned, argv[3])) {
        std::perror("quendrel-least-work");
        return 1;
    }
    return 0;
}
