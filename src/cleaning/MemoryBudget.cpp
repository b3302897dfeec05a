// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "fs/GroupSync.h"

namespace quendrel {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Budget {
    std::mutex mutex;
    std::condition_variable freed;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t reserved = 0;
    std::optional<std::chrono::milliseconds> waitLimit;
};

Budget& TheBudget()
{
    static Budget budget;
    return budget;
}

thread_local std::uint64_t jobReserved = 0;

// The memory limit of this process's cgroup (v2), if any.
std::optional<std::uint64_t> CgroupLimit()
{
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    std::optional<std::uint64_t> tightest;
    while (std::getline(membership, line)) {
        if (!line.starts_with("0::"))
            continue;
        // The group and every group above it may set a limit.
        for (std::string group = line.substr(3);; group = group.substr(0, group.rfind('/'))) {
            std::ifstream file("/sys/fs/cgroup" + group + "/memory.max");
            std::string value;
            if (file >> value && value != "max") {
                std::uint64_t bytes = 0;
                if (std::from_chars(value.data(), value.data() + value.size(), bytes).ec == std::errc())
                    tightest = std::min(tightest.value_or(bytes), bytes);
            }
            if (group.empty() || group == "/")
                break;
            if (group.rfind('/') == std::string::npos)
                break;
        }
    }
    return tightest;
}

std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

} // namespace

std::uint64_t DefaultMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                                     : std::numeric_limits<std::uint64_t>::max();
    if (const std::optional<std::uint64_t> cgroup = CgroupLimit())
        memory = std::min(memory, *cgroup);
    return memory / 2;
}

std::optional<std::uint64_t> ParseMemorySize(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    double number = 0;
    const std::string numberText(text.substr(0, digits));
    std::istringstream in(numberText);
    in.imbue(std::locale::classic());
    if (!(in >> number) || !in.eof() || !std::isfinite(number) || number <= 0)
        return std::nullopt;
    std::string unit(text.substr(digits));
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::toupper(c); });
    double factor = 0;
    if (unit.empty() || unit == "B")
        factor = 1;
    else if (unit == "K" || unit == "KB" || unit == "KIB")
        factor = 1024.0;
    else if (unit == "M" || unit == "MB" || unit == "MIB")
        factor = 1024.0 * 1024;
    else if (unit == "G" || unit == "GB" || unit == "GIB")
        factor = 1024.0 * 1024 * 1024;
    else if (unit == "T" || unit == "TB" || unit == "TIB")
        factor = 1024.0 * 1024 * 1024 * 1024;
    else
        return std::nullopt;
    const double bytes = number * factor;
    if (bytes < 1 || bytes > 9.0e18)
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

// The part and its pruned copy held side by side, the deflated entry written
// out, and the run's own few megabytes.
std::uint64_t PackageJobBytes(std::uint64_t inflatedBytes) { return inflatedBytes * 3 + 8 * kMiB; }

// Measured (/usr/bin/time maxrss, bench/memory): a part of 230 MiB whose
// million cell formats all need pinning peaks at 1.03 times the floor's
// memory (the part alone, inflated once), with its names at 1.15 times. An
// eighth of the part covers the pinning's lists and what deflating holds; a
// name costs a string object at least, about what its entry takes in the
// part when written with an xfId, so the names count as the part once more.
std::uint64_t InPlacePackageJobBytes(std::uint64_t inflatedBytes, bool names)
{
    return inflatedBytes + inflatedBytes / 8 + (names ? inflatedBytes : 0) + 8 * kMiB;
}

// The file, its record stream, the pruned stream and the new file.
std::uint64_t XlsJobBytes(std::uint64_t fileBytes) { return fileBytes * 4 + 8 * kMiB; }

// The tree of a style part takes about twice its text, the merged copy and
// the formats' keys as much again. A streaming sheet holds its chunks, zlib's
// states and at most one item cut by a chunk's end (1 MiB at most): a few
// megabytes, within the run's own that PackageJobBytes counts.
std::uint64_t FormatMergeJobBytes(std::uint64_t stylePartBytes) { return stylePartBytes * 4; }

void MemoryBudget::SetLimit(std::uint64_t bytes)
{
    // A run whose new file waits for a batch's group flush has done with
    // what it reserved; holding it, it could keep a run the group waits for
    // from starting.
    fs::SetBeforeGroupWait(&MemoryBudget::ReleaseJobReservations);
    Budget& budget = TheBudget();
    const std::lock_guard lock(budget.mutex);
    budget.limit = bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : bytes;
    budget.freed.notify_all();
}

std::uint64_t MemoryBudget::Limit()
{
    Budget& budget = TheBudget();
    const std::lock_guard lock(budget.mutex);
    return budget.limit;
}

void MemoryBudget::SetWaitLimit(std::optional<std::chrono::milliseconds> wait)
{
    Budget& budget = TheBudget();
    const std::lock_guard lock(budget.mutex);
    budget.waitLimit = wait;
}

std::uint64_t MemoryBudget::Reserved()
{
    Budget& budget = TheBudget();
    const std::lock_guard lock(budget.mutex);
    return budget.reserved;
}

void MemoryBudget::ReserveForJob(std::uint64_t bytes, const std::string& path)
{
    Budget& budget = TheBudget();
    std::unique_lock lock(budget.mutex);
    // What the job holds already counts: waiting for its own reservations to
    // go would wait for ever.
    if (bytes > budget.limit - std::min(budget.limit, jobReserved))
        throw BeyondMemoryBudgetError("The workbook " + path + " needs about " + MiB(jobReserved + bytes) +
                                      " of memory to be cleaned, more than the " + MiB(budget.limit) +
                                      " it may take (--max-memory); it was not changed.");
    const auto fits = [&] { return budget.reserved + bytes <= budget.limit; };
    if (budget.waitLimit) {
        if (!budget.freed.wait_for(lock, *budget.waitLimit, fits))
            throw MemoryBudgetBusyError("No memory free for " + path + " within the time a request waits");
    } else {
        budget.freed.wait(lock, fits);
    }
    budget.reserved += bytes;
    jobReserved += bytes;
}

void MemoryBudget::ReleaseJobReservations() noexcept
{
    if (jobReserved == 0)
        return;
    Budget& budget = TheBudget();
    const std::lock_guard lock(budget.mutex);
    budget.reserved -= jobReserved;
    jobReserved = 0;
    budget.freed.notify_all();
}

} // namespace quendrel
