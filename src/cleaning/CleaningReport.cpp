// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/CleaningReport.h"

#include <algorithm>
#include <iterator>

namespace quendrel {

namespace {

// The compaction may meet a cell format that the pruning counted already.
void Union(std::vector<std::uint32_t>& into, std::vector<std::uint32_t> more)
{
    // The pinning's walk lists them in order already: tens of thousands of
    // them for a bloated workbook.
    if (!std::is_sorted(more.begin(), more.end()))
        std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    if (into.empty()) {
        into = std::move(more);
        return;
    }
    std::vector<std::uint32_t> merged;
    merged.reserve(into.size() + more.size());
    std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(merged));
    into = std::move(merged);
}

} // namespace

void CleaningReport::AddPinning(std::vector<std::uint32_t> pinned, std::vector<std::uint32_t> differing)
{
    Union(pinnedPositions, std::move(pinned));
    pinnedFormats = pinnedPositions.size();
    Union(differingFormats, std::move(differing));
}


namespace {

thread_local CleaningReport* currentReport = nullptr;

} // namespace

ReportingTo::ReportingTo(CleaningReport& report) : previous_(currentReport) { currentReport = &report; }

ReportingTo::~ReportingTo() { currentReport = previous_; }

CleaningReport* CurrentReport() noexcept { return currentReport; }

} // namespace quendrel
