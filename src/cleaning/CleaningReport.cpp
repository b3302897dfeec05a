// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/CleaningReport.h"

namespace quendrel {

namespace {

thread_local CleaningReport* currentReport = nullptr;

} // namespace

ReportingTo::ReportingTo(CleaningReport& report) : previous_(currentReport) { currentReport = &report; }

ReportingTo::~ReportingTo() { currentReport = previous_; }

CleaningReport* CurrentReport() noexcept { return currentReport; }

} // namespace quendrel
