/*
 * Checks how memory sizes are parsed and how jobs share one reservation limit. Reservations add up
 * until the enclosing JobMemoryScope ends. The limits are static state, so the second test resets
 * both at its end for whatever runs after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "cleaning/MemoryBudget.h"

namespace quendrel {
namespace {

TEST(MemoryBudget, SizesAsTheCommandLineTakesThem)
{
    // Suffixes are binary multiples: "1.5G" is 3 times 2^29, or 1610612736 bytes. The number with
    // T exceeds 64 bits and is refused rather than wrapped.
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"800000000", 800000000},          {"512M", 512ull << 20},  {"512MiB", 512ull << 20},
        {"2g", 2ull << 30},                {"1.5G", 3ull << 29},    {"64k", 64ull << 10},
        {"", std::nullopt},                {"M", std::nullopt},     {"-1G", std::nullopt},
        {"12 M", std::nullopt},            {"1.2.3M", std::nullopt}, {"0", std::nullopt},
        {"99999999999T", std::nullopt},    {"lots", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMemorySize(c.text), c.bytes) << c.text;
}

TEST(MemoryBudget, AJobBeyondTheWholeBudgetIsRefusedAndNothingStaysReserved)
{
    MemoryBudget::SetLimit(100 << 20);
    {
        const JobMemoryScope job;
        MemoryBudget::ReserveForJob(60 << 20, "A.xlsx");
        EXPECT_EQ(MemoryBudget::Reserved(), 60u << 20);
        EXPECT_THROW(MemoryBudget::ReserveForJob(101 << 20, "B.xlsx"), BeyondMemoryBudgetError);
        // A job's own reservations count: it would wait for itself for ever.
        EXPECT_THROW(MemoryBudget::ReserveForJob(60 << 20, "A.xlsx"), BeyondMemoryBudgetError);
        // 60 + 40 fills the limit of 100 exactly, which also shows that the two refused requests
        // reserved nothing.
        MemoryBudget::ReserveForJob(40 << 20, "A.xlsx");
    }
    EXPECT_EQ(MemoryBudget::Reserved(), 0u);
    // The service waits only so long for another job's room.
    MemoryBudget::SetWaitLimit(std::chrono::milliseconds(0));
    {
        const JobMemoryScope job;
        MemoryBudget::ReserveForJob(60 << 20, "A.xlsx");
        // 60 would fit alone but not beside the 60 held here, hence busy instead of beyond the
        // budget. Joining inside the block keeps the first reservation alive meanwhile.
        std::thread([] {
            const JobMemoryScope other;
            EXPECT_THROW(MemoryBudget::ReserveForJob(60 << 20, "B.xlsx"), MemoryBudgetBusyError);
        }).join();
    }
    MemoryBudget::SetWaitLimit(std::nullopt);
    MemoryBudget::SetLimit(0);
}

} // namespace
} // namespace quendrel
