// quendrel-serve: cleans workbooks sent from a browser or with POST.

#include <signal.h>
#include <string.h>

#include <iostream>

#include "cleaning/MemoryBudget.h"
#include "app/serve/service/EntryPointCleaner.h"
#include "app/serve/service/HttpService.h"
#include "app/serve/service/PrivateFiles.h"
#include "app/serve/service/ServeOptions.h"
#include "errors/Errors.h"

int main(int argc, char** argv)
{
    using namespace quendrel::serve;
    const ParsedServeCommandLine parsed = ParseServeCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case ParsedServeCommandLine::Action::Help: std::cout << ServeUsageText(); return 0;
    case ParsedServeCommandLine::Action::Version: std::cout << ServeVersionText(); return 0;
    case ParsedServeCommandLine::Action::UsageError:
        std::cerr << "quendrel-serve: " << parsed.error << "\nTry 'quendrel-serve --help' for more information.\n";
        return 2;
    case ParsedServeCommandLine::Action::Serve: break;
    }
    const ServeOptions& options = parsed.options;
    // Jobs wait for room in the budget, an upload no longer than it would
    // wait for a job.
    quendrel::MemoryBudget::SetLimit(options.maxMemory);
    quendrel::MemoryBudget::SetWaitLimit(std::chrono::milliseconds(options.queueWait));

    // The signals that stop the service are taken by this thread alone, and
    // no connection thread is cut short by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        const PrivateFolder folder("quendrel-serve-");
        EntryPointCleaner cleaner(folder.Path());
        HttpService service(options, cleaner, folder.Path());
        const bool v6 = options.host.find(':') != std::string::npos;
        std::cerr << "quendrel-serve: listening on http://" << (v6 ? "[" : "") << options.host << (v6 ? "]" : "")
                  << ":" << service.Port() << "/ (" << options.jobs << " jobs, uploads up to " << options.maxSize
                  << " bytes)" << std::endl;
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        std::cerr << "quendrel-serve: stopping (" << strsignal(signalNumber) << ")" << std::endl;
    } catch (const quendrel::Error& error) {
        std::cerr << "quendrel-serve: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
