#pragma once

namespace quendrel::kernel {

// The present local date and time as an automation date: days since
// 1899-12-30 00:00, the time of day as the fraction. From the time source in
// place (Timing.h).
double Now();

} // namespace quendrel::kernel
