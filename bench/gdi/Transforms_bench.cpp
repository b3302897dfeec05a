// A full-screen copy beside the machine's single-thread memcpy of the same
// bytes, and the mirrors and quarter turns of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace quendrel::gdi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

struct Bitmap {
    Bitmap(int width, int height)
        : dc(CreateCompatibleDC(0)), bitmap(CreateCompatibleBitmap(0, width, height)), previous(SelectObject(dc, bitmap))
    {
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 2)
                SetPixel(dc, x, y, RGB(x, y, x ^ y));
    }
    ~Bitmap()
    {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

void Rates(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
}

void BM_MemcpyOneThread(benchmark::State& state)
{
    std::vector<uint32_t> source(kBytes / 4, 0x12345678u), dest(kBytes / 4, 0);
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), kBytes);
        benchmark::ClobberMemory();
    }
    Rates(state);
}

void BM_SrcCopy(benchmark::State& state)
{
    Bitmap source(kWidth, kHeight), dest(kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(BitBlt(dest.dc, 0, 0, kWidth, kHeight, source.dc, 0, 0, SRCCOPY));
    Rates(state);
}

// Mirrors at unit scale: 0 left to right, 1 top to bottom.
void BM_Mirror(benchmark::State& state)
{
    Bitmap source(kWidth, kHeight), dest(kWidth, kHeight);
    const bool horizontal = state.range(0) == 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(StretchBlt(dest.dc, horizontal ? kWidth : 0, horizontal ? 0 : kHeight,
                                            horizontal ? -kWidth : kWidth, horizontal ? kHeight : -kHeight,
                                            source.dc, 0, 0, kWidth, kHeight, SRCCOPY));
    Rates(state);
}

void BM_QuarterTurn(benchmark::State& state)
{
    Bitmap source(kWidth, kHeight), dest(kHeight, kWidth);
    const POINT clockwise[3] = {{kHeight, 0}, {kHeight, kWidth}, {0, 0}};
    for (auto _ : state)
        benchmark::DoNotOptimize(PlgBlt(dest.dc, clockwise, source.dc, 0, 0, kWidth, kHeight, 0, 0, 0));
    Rates(state);
}

BENCHMARK(BM_MemcpyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrcCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace quendrel::gdi
