// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a run did to one workbook, as data: the caller that wants it (the
// command line, the window's summary, the web service) binds a report to the
// thread that runs the workbook, and the run fills it in as it goes. The
// messages the user sees are unchanged by it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendrel {

struct CleaningReport {
    // The workbook's format as found: "xlsx", "xlsm", "xlam", "xlsb", or
    // "xls" with its version ("xls (Excel 5.0/95)").
    std::string format;
    // The custom styles removed (in a dry run: that would be), in the order
    // the style list held them; names in UTF-8.
    std::size_t removedCount = 0;
    std::vector<std::string> removedNames;
    // The style part (or record stream) before and after, in bytes.
    std::optional<std::uint64_t> stylePartBytesBefore;
    std::optional<std::uint64_t> stylePartBytesAfter;
    // The cell formats of removed styles that now state what they took from
    // their style, and the positions of those that hold an own value which
    // differs from their style's (readers disagreed on them before: Excel and
    // LibreOffice showed the own value, Gnumeric the style's), ascending.
    std::size_t pinnedFormats = 0;
    std::vector<std::uint32_t> pinnedPositions;
    std::vector<std::uint32_t> differingFormats;
    // Whether the run should name the styles removed (-v, --json, the
    // service's JSON result); set before the run.
    bool namesWanted = true;
    // The run has its claim on the workbook: from here on a stop is a
    // failure of this workbook, before it the workbook was not started.
    bool started = false;
    // The workbook was written anew: styles went, or --compact or
    // --merge-formats changed its style part.
    bool rewritten = false;
    // With --merge-formats: the cell formats before and after (the same when
    // the merge was refused or found nothing).
    std::optional<std::size_t> cellFormatsBefore, cellFormatsAfter;

    // Adds what one step pinned (the pruning, then the compaction).
    void AddPinning(std::vector<std::uint32_t> pinned, std::vector<std::uint32_t> differing);
};

// Binds `report` to the calling thread while alive.
class ReportingTo {
public:
    explicit ReportingTo(CleaningReport& report);
    ~ReportingTo();
    ReportingTo(const ReportingTo&) = delete;
    ReportingTo& operator=(const ReportingTo&) = delete;

private:
    CleaningReport* previous_;
};

// The report bound to this thread, or null.
CleaningReport* CurrentReport() noexcept;

} // namespace quendrel
