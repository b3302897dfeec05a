#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaning/CleaningReport.h"

namespace quendrel {
namespace {

using ::testing::ElementsAre;

// The pruning and then the compaction of one run may pin the same cell
// format (the compaction adds the flags its new parent needs): it counts once.
TEST(CleaningReport, ACellFormatPinnedByBothStepsCountsOnce)
{
    CleaningReport report;
    report.AddPinning({1, 3}, {3});
    report.AddPinning({5, 3}, {3, 0});
    EXPECT_EQ(report.pinnedFormats, 3u);
    EXPECT_THAT(report.pinnedPositions, ElementsAre(1, 3, 5));
    EXPECT_THAT(report.differingFormats, ElementsAre(0, 3));
}

} // namespace
} // namespace quendrel
