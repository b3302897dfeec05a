// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/CleaningReport.h"

#include <algorithm>
#include <iterator>

namespace quendrel {

void CleaningReport::AddPinning(std::size_t pinned, const std::vector<std::uint32_t>& differing)
{
    pinnedFormats += pinned;
    // The compaction may meet a cell format that the pruning counted already.
    std::vector<std::uint32_t> merged;
    merged.reserve(differingFormats.size() + differing.size());
    std::set_union(differingFormats.begin(), differingFormats.end(), differing.begin(), differing.end(),
                   std::back_inserter(merged));
    differingFormats = std::move(merged);
}


namespace {

thread_local CleaningReport* currentReport = nullptr;

} // namespace

ReportingTo::ReportingTo(CleaningReport& report) : previous_(currentReport) { currentReport = &report; }

ReportingTo::~ReportingTo() { currentReport = previous_; }

CleaningReport* CurrentReport() noexcept { return currentReport; }

} // namespace quendrel
