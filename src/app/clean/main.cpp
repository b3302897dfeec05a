#include <unistd.h>

#include <iostream>

#include "app/clean/CleanCommand.h"
#include "platform/fs/Interruption.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Ctrl+C, SIGTERM and SIGHUP end a run as a failure with everything put back.
    const quendrel::fs::InterruptGuard interruptGuard;
    const quendrel::CleanConsole console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    return quendrel::RunCleanCommand(std::vector<std::string>(argv + 1, argv + argc), console);
}
