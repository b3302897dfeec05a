// The drawing class at full-screen size: bitmap files loaded and saved beside
// QImage doing the same with the same file, and flips and quarter turns
// beside a plain copy of the same pixels.
#include <benchmark/benchmark.h>

#include <QImage>

#include <filesystem>
#include <string>

#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"

namespace {

using quendrel::clsBitmap;

constexpr int16_t kWidth = 1920;
constexpr int16_t kHeight = 1080;

clsBitmap Screenful()
{
    clsBitmap surface;
    surface.SetBitmap(kHeight, kWidth, 0x336699);
    for (int y = 0; y < kHeight; y += 3)
        for (int x = 0; x < kWidth; x += 2)
            quendrel::gdi::SetPixel(surface.hdc(), x, y, (x * 7 + y) & 0xFFFFFF);
    return surface;
}

std::filesystem::path Scratch(const char* name)
{
    return std::filesystem::temp_directory_path() / name;
}

std::u16string U16(const std::filesystem::path& path)
{
    const std::string text = path.string();
    return std::u16string(text.begin(), text.end());
}

void Counters(benchmark::State& state)
{
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
}

// 0: ours (Save), 1: QImage::save, both 24-bit bitmap files.
void SaveBmp(benchmark::State& state)
{
    clsBitmap surface = Screenful();
    const QImage image = quendrel::gdi::SurfaceImage(surface.hdc()).copy();
    const std::filesystem::path file = Scratch("quendrel-bench-save.bmp");
    for (auto _ : state) {
        if (state.range(0) == 0)
            surface.Save(U16(file));
        else
            benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(file.string()), "BMP"));
    }
    std::filesystem::remove(file);
    Counters(state);
}

// 0: ours (LoadBitmap), 1: QImage reading the same file.
void LoadBmp(benchmark::State& state)
{
    const std::filesystem::path file = Scratch("quendrel-bench-load.bmp");
    Screenful().Save(U16(file));
    clsBitmap surface;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            surface.LoadBitmap(U16(file));
        } else {
            QImage image(QString::fromStdString(file.string()), "BMP");
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    std::filesystem::remove(file);
    Counters(state);
}

// 0: a plain copy (PaintFrom), 1: FlipHorizontal, 2: FlipVertical,
// 3: RotateClockwise, 4: RotateAntiClockwise.
void Turn(benchmark::State& state)
{
    const clsBitmap source = Screenful();
    clsBitmap target;
    target.SetBitmap(kWidth, kWidth, 0);
    const auto kind = state.range(0);
    for (auto _ : state) {
        if (kind == 0)
            target.PaintFrom(source.hdc(), kWidth, kHeight, 0, 0, 0, 0, kWidth, kHeight);
        else if (kind <= 2)
            target.FlipBitmap(0, 0, kWidth, kHeight, source.hdc(), 0, 0, kind - 1);
        else
            target.RotateBitmap(source.hdc(), kind - 3, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    Counters(state);
}

BENCHMARK(SaveBmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadBmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Turn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
