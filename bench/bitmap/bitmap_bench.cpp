// The credits animation's frame and the per-pixel blend, at the sizes the
// About window uses (a 305 x 129 panel).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/FontSetup.h"
#include "platform/ole/pictures/StdFont.h"

namespace {

using quendrel::clsBitmap;

constexpr int16_t kPanelWidth = 305;
constexpr int16_t kPanelHeight = 129;
constexpr int32_t kBlack = 0x000000;
constexpr int32_t kYellow = 0x00FFFF;
constexpr int32_t kWhite = 0xFFFFFF;

const char16_t kCredits[] =
    u"Quendrel 1.0.0\r\nRemoves custom cell styles\r\n\r\nCoded By Brannoc\r\nbrannoc@quendrel.example\r\n"
    u"https://quendrel.example\r\n\r\nThanks for using it\r\n\r\nCopyright 2026\r\n\r\nAll rights reserved\r\n";

// The kept surfaces of the animation: textures and the mask with the text.
struct CreditsScene {
    CreditsScene()
    {
        const quendrel::ole::StdFont font(u"Comic Sans MS", 11.25);
        const int16_t lineHeight = back.GetTextHeight(font);
        textHeight = static_cast<int16_t>(14 * lineHeight);
        back.SetBitmap(kPanelHeight, kPanelWidth, kYellow);
        back.Gradient(kYellow, kBlack, 0, kPanelHeight - 2 * lineHeight, kPanelWidth, 2 * lineHeight);
        back.Gradient(kBlack, kYellow, 0, 0, kPanelWidth, 2 * lineHeight);
        fore.SetBitmap(kPanelHeight, kPanelWidth, kBlack);
        mask.SetBitmap(static_cast<int16_t>(2 * kPanelHeight + textHeight), kPanelWidth, kBlack);
        mask.DrawString(kCredits, kPanelHeight, 0, textHeight, kPanelWidth, font, kWhite);
        window.SetBitmap(kPanelHeight, kPanelWidth, kBlack);
    }

    clsBitmap back;
    clsBitmap fore;
    clsBitmap mask;
    clsBitmap window;
    int16_t textHeight = 0;
};

void CreditsFrame(benchmark::State& state)
{
    CreditsScene scene;
    int16_t scrollY = kPanelHeight;
    for (auto _ : state) {
        clsBitmap frame;
        frame.SetBitmap(kPanelHeight, kPanelWidth, kBlack, 0);
        if (--scrollY < -scene.textHeight)
            scrollY = kPanelHeight;
        const int16_t maskY = static_cast<int16_t>(kPanelHeight - scrollY);
        frame.MergeBitmaps(scene.back.hdc(), scene.fore.hdc(), scene.mask.hdc(), clsBitmap::NotGiven,
                           clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven,
                           clsBitmap::NotGiven, clsBitmap::NotGiven, maskY);
        frame.Paint(scene.window.hdc());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CreditsFrame)->Unit(benchmark::kMicrosecond);

void PerPixelBlend(benchmark::State& state)
{
    const auto side = static_cast<int16_t>(state.range(0));
    clsBitmap blender;
    clsBitmap first;
    first.SetBitmap(side, side, 0x0000FF);
    clsBitmap second;
    second.SetBitmap(side, side, 0xFF0000);
    clsBitmap destination;
    destination.SetBitmap(side, side, kBlack);
    clsBitmap mask;
    mask.SetBitmap(side, side, kBlack);
    mask.DrawRect(kWhite, 0, 0, side, static_cast<int16_t>(side / 2));
    const bool masked = state.range(1) != 0;
    for (auto _ : state)
        blender.BFAlphaBlend(destination.hdc(), first.hdc(), second.hdc(), 0, 0, side, side, 0, 0, 0, 0, 0.5f,
                             masked ? mask.hdc() : 0);
    state.SetItemsProcessed(state.iterations() * side * side);
    state.SetLabel(masked ? "with mask (pixels/s)" : "no mask (pixels/s)");
}
BENCHMARK(PerPixelBlend)->Args({305, 0})->Args({305, 1})->Unit(benchmark::kMillisecond);

// The frame's parts, to see where its time goes.
void StepNewSurface(benchmark::State& state)
{
    for (auto _ : state) {
        clsBitmap frame;
        frame.SetBitmap(kPanelHeight, kPanelWidth, kBlack, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StepNewSurface)->Unit(benchmark::kMicrosecond);

void StepMerge(benchmark::State& state)
{
    CreditsScene scene;
    clsBitmap frame;
    frame.SetBitmap(kPanelHeight, kPanelWidth, kBlack, 0);
    for (auto _ : state) {
        frame.MergeBitmaps(scene.back.hdc(), scene.fore.hdc(), scene.mask.hdc(), clsBitmap::NotGiven,
                           clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven,
                           clsBitmap::NotGiven, clsBitmap::NotGiven, 50);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StepMerge)->Unit(benchmark::kMicrosecond);

void StepPaint(benchmark::State& state)
{
    CreditsScene scene;
    for (auto _ : state) {
        scene.back.Paint(scene.window.hdc());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StepPaint)->Unit(benchmark::kMicrosecond);

void StepBlit(benchmark::State& state)
{
    CreditsScene scene;
    const auto rop = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        quendrel::gdi::BitBlt(scene.window.hdc(), 0, 0, kPanelWidth, kPanelHeight, scene.back.hdc(), 0, 0, rop);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StepBlit)->Arg(0xCC0020)->Arg(0xBB0226)->Arg(0x8800C6)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    quendrel::kernel::UseBundledFonts();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
