#include <unistd.h>

#include <cstring>
#include <iostream>
#include <new>

#include "app/clean/CleanCommand.h"
#include "fs/Interruption.h"

int main(int argc, char** argv)
{
    // Ctrl+C, SIGTERM and SIGHUP end a run as a failure with everything put back.
    const quendrel::fs::InterruptGuard interruptGuard;
    const quendrel::CleanConsole console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    try {
        // Gives the streams buffers of their own: an allocation too.
        std::ios::sync_with_stdio(false);
        return quendrel::RunCleanCommand(std::vector<std::string>(argv + 1, argv + argc), console);
    } catch (const std::bad_alloc&) {
        // Every workbook is whole: none is ever written into. Said without
        // allocating, as memory has run out.
        constexpr const char kLine[] = "quendrel-clean: not enough memory\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, std::strlen(kLine));
        return 1;
    } catch (const std::exception& error) {
        // Nothing else the run throws is left to abort it.
        const char* what = error.what();
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, "quendrel-clean: ", 16);
        written = ::write(STDERR_FILENO, what, std::strlen(what));
        written = ::write(STDERR_FILENO, "\n", 1);
        return 1;
    }
}
