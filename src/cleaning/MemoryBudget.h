// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The memory the runs of one process may take at once. Before a job reads
// a workbook's style part into memory it reserves what that will need,
// known from the zip directory (the part's inflated size) or the file's size
// (an .xls), and waits until that fits beside the other jobs' reservations;
// a workbook that alone needs more than the whole budget is refused
// untouched. So any number of jobs at a time stays within the budget.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/FormatError.h"

namespace quendrel {

// The workbook needs more memory than the whole budget; it was not changed.
class BeyondMemoryBudgetError : public formats::FormatError {
public:
    explicit BeyondMemoryBudgetError(const std::string& message)
        : FormatError(formats::FormatErrorKind::TooLarge, ErrorKind::BeyondMemoryBudget, message)
    {
    }
};

// No room in the budget within the time the caller would wait.
class MemoryBudgetBusyError : public Error {
public:
    explicit MemoryBudgetBusyError(const std::string& message) : Error(ErrorKind::MemoryBudgetBusy, {}, message) {}
};

// Half of the physical memory or of this process's cgroup limit, whichever
// is less.
[[nodiscard]] std::uint64_t DefaultMemoryBudget();

// "512M", "1G", "1.5GiB", "800000000": bytes, or nothing for what is none.
[[nodiscard]] std::optional<std::uint64_t> ParseMemorySize(std::string_view text);

// What a job needs to clean a style part of `inflatedBytes` (the part, its
// pruned copy and what writing it out holds), and an .xls file of
// `fileBytes` (the file, its stream and the new file).
[[nodiscard]] std::uint64_t PackageJobBytes(std::uint64_t inflatedBytes);
// What a job needs that prunes a style part of `inflatedBytes` within its
// own buffer (a plain clean): the part, the pinning's lists, the deflated
// part and the run's own few megabytes; with `names`, the removed styles'
// names beside it.
[[nodiscard]] std::uint64_t InPlacePackageJobBytes(std::uint64_t inflatedBytes, bool names);
[[nodiscard]] std::uint64_t XlsJobBytes(std::uint64_t fileBytes);
// What --merge-formats needs beyond that for a style part of
// `stylePartBytes`: the part read as a tree and written anew, and the
// buffers of a sheet streaming through, however large the sheet.
[[nodiscard]] std::uint64_t FormatMergeJobBytes(std::uint64_t stylePartBytes);

class MemoryBudget {
public:
    // The budget of this process; unlimited until set.
    static void SetLimit(std::uint64_t bytes);
    [[nodiscard]] static std::uint64_t Limit();
    // How long a reservation waits for room before MemoryBudgetBusyError;
    // none: as long as it takes (a batch), the service sets its own.
    static void SetWaitLimit(std::optional<std::chrono::milliseconds> wait);
    // Bytes reserved now, for the service's figures.
    [[nodiscard]] static std::uint64_t Reserved();

    // Reserves `bytes` for the calling thread's job until the job ends
    // (ReleaseJobReservations); waits for room. Throws
    // BeyondMemoryBudgetError naming `path` when `bytes` and what the job
    // holds already exceed the limit.
    static void ReserveForJob(std::uint64_t bytes, const std::string& path);
    // Gives back what the calling thread's job reserved.
    static void ReleaseJobReservations() noexcept;
};

// Gives back the thread's reservations when a job ends, however it ends.
class JobMemoryScope {
public:
    JobMemoryScope() = default;
    ~JobMemoryScope() { MemoryBudget::ReleaseJobReservations(); }
    JobMemoryScope(const JobMemoryScope&) = delete;
    JobMemoryScope& operator=(const JobMemoryScope&) = delete;
};

} // namespace quendrel
