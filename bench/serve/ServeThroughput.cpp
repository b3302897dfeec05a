// Requests per second and the 50th/99th percentile latency of quendrel-serve
// for 1,000 uploads of a small real-shaped workbook from 1, 16 and 64 clients
// at once, and the cost per workbook beside quendrel-clean cleaning the same
// 1,000 files in one call (-j at the processors, as the service's jobs).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "app/serve/ServiceProcess.h"
#include "cleaning/PackageFixture.h"

using namespace quendrel::testing;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const int uploads = argc > 1 ? std::atoi(argv[1]) : 1000;
    ScratchFolder folder;
    // A workbook as LibreOffice writes them, small: 40 custom styles.
    package::WritePackage(folder / "Book.xlsx", package::Workbook(package::StyleSheet(40)));
    const std::string book = ReadBytes(folder / "Book.xlsx");

    struct Figures {
        double seconds = 0;
        std::vector<double> latencies;
    };
    // A job a processor, and room for every client to wait for one, so that
    // 64 clients measure the waiting rather than the 503s.
    auto serve = [&](int clients) {
        Figures figures;
        figures.latencies.resize(static_cast<std::size_t>(uploads));
        const ServiceProcess service({"--queue", "64"});
        const std::string url = service.Url("/api/clean?name=Book.xlsx");
        std::atomic<int> next{0}, failures{0};
        std::mutex mutex;
        std::map<long, int> statuses; // of the failures; 0: no answer
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (int i = next++; i < uploads; i = next++) {
                    const auto sent = Clock::now();
                    if (const long status = Request(url, &book).status; status != 200) {
                        ++failures;
                        const std::lock_guard lock(mutex);
                        ++statuses[status];
                    }
                    figures.latencies[static_cast<std::size_t>(i)] =
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failures > 0) {
            std::cerr << failures << " uploads were not answered with 200 at " << clients << " clients:";
            for (const auto& [status, count] : statuses)
                std::cerr << " " << count << " with " << (status != 0 ? std::to_string(status) : std::string("no answer"));
            std::cerr << "\n";
        }
        std::sort(figures.latencies.begin(), figures.latencies.end());
        return figures;
    };
    std::vector<std::pair<int, Figures>> runs;
    for (const int clients : {1, 16, 64})
        runs.emplace_back(clients, serve(clients));

    ScratchFolder files;
    std::string command = std::string(QUENDREL_CLEAN_PROGRAM) + " -q";
    for (int i = 0; i < uploads; ++i) {
        WriteBytes(files / ("Book" + std::to_string(i) + ".xlsx"), book);
        command += " " + (files / ("Book" + std::to_string(i) + ".xlsx")).string();
    }
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::cerr << "quendrel-clean failed\n";
    const double commandSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("uploads %d\n", uploads);
    for (const auto& [clients, figures] : runs)
        std::printf("service, %2d clients: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %.3f ms a workbook\n", clients,
                    uploads / figures.seconds, figures.latencies[figures.latencies.size() / 2],
                    figures.latencies[figures.latencies.size() * 99 / 100], figures.seconds * 1000 / uploads);
    const double serviceSeconds = runs[1].second.seconds;
    std::printf("quendrel-clean in one call: %.3f ms a workbook\n", commandSeconds * 1000 / uploads);
    std::printf("service at 16 clients / command line: %.2fx (at most 1.5x)\n", serviceSeconds / commandSeconds);
    return 0;
}
