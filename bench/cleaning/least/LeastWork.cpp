// The floor of a cleaning, as a program for compare.sh and the memory
// script: WORKBOOK is replaced, under its own name, by its cleaned copy.
//
// usage: quendrel-least-work WORKBOOK

#include <cstdio>
#include <exception>

#include "LeastWork.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quendrel-least-work WORKBOOK\n");
        return 2;
    }
    try {
        quendrel::bench::DoLeastWork(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quendrel-least-work: %s\n", error.what());
        return 1;
    }
    return 0;
}
