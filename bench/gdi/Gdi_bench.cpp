// Block transfers over a full screen, and the per-pixel reads and writes of
// the drawing class's own blend.

#include <benchmark/benchmark.h>

#include "platform/gdi/Gdi.h"

namespace quendrel::gdi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class Frame {
public:
    Frame(int width, int height)
        : dc_(CreateCompatibleDC(0)), bitmap_(CreateCompatibleBitmap(0, width, height)),
          previous_(SelectObject(dc_, bitmap_))
    {
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 5)
                SetPixel(dc_, x, y, RGB(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    }
    ~Frame()
    {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_;
};

void BlitFullScreen(benchmark::State& state, uint32_t rop)
{
    Frame source(kWidth, kHeight), dest(kWidth, kHeight);
    const HBRUSH brush = CreateSolidBrush(RGB(0x33, 0x66, 0x99));
    const HGDIOBJ previous = SelectObject(dest.dc(), brush);
    for (auto _ : state)
        benchmark::DoNotOptimize(BitBlt(dest.dc(), 0, 0, kWidth, kHeight, source.dc(), 0, 0, rop));
    SelectObject(dest.dc(), previous);
    DeleteObject(brush);
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

void BM_BitBltSrcCopy(benchmark::State& state) { BlitFullScreen(state, SRCCOPY); }
void BM_BitBltSrcAnd(benchmark::State& state) { BlitFullScreen(state, SRCAND); }
void BM_BitBltMergePaint(benchmark::State& state) { BlitFullScreen(state, MERGEPAINT); }
// PSDPxax (index 0xB8): pattern, source and destination, no fast loop.
void BM_BitBltGeneralRop(benchmark::State& state) { BlitFullScreen(state, 0x00B8074A); }

void BM_StretchBltHalve(benchmark::State& state)
{
    Frame source(kWidth, kHeight), dest(kWidth / 2, kHeight / 2);
    SetStretchBltMode(dest.dc(), static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StretchBlt(dest.dc(), 0, 0, kWidth / 2, kHeight / 2, source.dc(), 0, 0, kWidth, kHeight, SRCCOPY));
    state.counters["source pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

void BM_AlphaBlend(benchmark::State& state)
{
    Frame source(kWidth, kHeight), dest(kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(AlphaBlend(dest.dc(), 0, 0, kWidth, kHeight, source.dc(), 0, 0, kWidth, kHeight,
                                            BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0}));
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

// Three reads and one write per pixel, as the class's per-pixel blend does.
void BM_PixelBlend(benchmark::State& state)
{
    constexpr int width = 256, height = 256;
    Frame first(width, height), second(width, height), mask(width, height), out(width, height);
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const COLORREF a = GetPixel(first.dc(), x, y);
                const COLORREF b = GetPixel(second.dc(), x, y);
                const COLORREF m = GetPixel(mask.dc(), x, y);
                SetPixel(out.dc(), x, y, m ? a : b);
            }
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * width * height, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BitBltSrcCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitBltSrcAnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitBltMergePaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitBltGeneralRop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StretchBltHalve)->Arg(COLORONCOLOR)->Arg(BLACKONWHITE)->Arg(HALFTONE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaBlend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace quendrel::gdi

BENCHMARK_MAIN();
