// The helper threads of large copies: every word arrives whether helpers run,
// cannot be started, or are not scheduled until the copy is over.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <future>
#include <numeric>
#include <system_error>
#include <vector>

#include "TestSurface.h"
#include "platform/gdi/HelperThreads.h"

namespace quendrel::gdi {
namespace {

std::vector<uint32_t> Counting(size_t n)
{
    std::vector<uint32_t> words(n);
    std::iota(words.begin(), words.end(), 1u);
    return words;
}

// Sizes around the part size, and one that leaves a short last part.
constexpr size_t kSizes[] = {HelperThreads::kPartWords * 16 + 3, HelperThreads::kPartWords * 2, 1025 * 1025};

TEST(HelperThreads, EveryWordArrivesWithHelpers)
{
    HelperThreads helpers(3);
    for (size_t n : kSizes) {
        const std::vector<uint32_t> source = Counting(n);
        std::vector<uint32_t> dest(n + 1, 0);
        helpers.copy(dest.data(), source.data(), n);
        EXPECT_TRUE(std::equal(source.begin(), source.end(), dest.begin())) << n;
        EXPECT_EQ(dest[n], 0u) << "written past the end";
    }
    EXPECT_EQ(helpers.running(), 3u);
}

TEST(HelperThreads, ThreadsThatCannotStartLeaveTheCopyToTheCaller)
{
    HelperThreads helpers(3, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    const std::vector<uint32_t> source = Counting(kSizes[0]);
    std::vector<uint32_t> dest(source.size(), 0);
    helpers.copy(dest.data(), source.data(), source.size());
    EXPECT_EQ(dest, source);
    EXPECT_EQ(helpers.running(), 0u);
}

// Busy cores: helpers that get no time until the copy has returned. Waiting
// for them would never end.
TEST(HelperThreads, HelpersThatAreNotScheduledAreNotWaitedFor)
{
    std::promise<void> copied;
    std::shared_future<void> released = copied.get_future().share();
    HelperThreads helpers(2, [released](std::function<void()> loop) {
        return std::thread([released, loop] {
            released.wait();
            loop();
        });
    });
    const std::vector<uint32_t> source = Counting(kSizes[0]);
    std::vector<uint32_t> dest(source.size(), 0);
    helpers.copy(dest.data(), source.data(), source.size());
    copied.set_value();
    EXPECT_EQ(dest, source);
    // The late helpers find the next copy as well as the first.
    std::vector<uint32_t> again(source.size(), 0);
    helpers.copy(again.data(), source.data(), source.size());
    EXPECT_EQ(again, source);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Copies with room for small allocations and none for an 8 MiB thread stack;
// exits 0 when every pixel arrived.
[[noreturn]] void CopyWithoutRoomForThreads()
{
    testing::TestSurface source(1025, 1025), dest(1025, 1025);
    SetPixel(source.dc(), 1024, 1024, RGB(1, 2, 3));
    SetPixel(source.dc(), 0, 0, RGB(4, 5, 6));
    unsigned long pages = 0;
    std::FILE* status = std::fopen("/proc/self/statm", "r");
    if (!status || std::fscanf(status, "%lu", &pages) != 1)
        std::exit(2);
    std::fclose(status);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * 4096 + (2u << 20);
    setrlimit(RLIMIT_AS, &limit);
    BitBlt(dest.dc(), 0, 0, 1025, 1025, source.dc(), 0, 0, SRCCOPY);
    const bool whole = GetPixel(dest.dc(), 1024, 1024) == RGB(1, 2, 3) && GetPixel(dest.dc(), 0, 0) == RGB(4, 5, 6)
        && GetPixel(dest.dc(), 512, 512) == 0;
    std::exit(whole ? 0 : 1);
}

TEST(HelperThreadsDeathTest, BitBltWithoutRoomForThreadsStillCopies)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CopyWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace quendrel::gdi
