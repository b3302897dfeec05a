#include "about/CreditsAnimation.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "about/Credits.h"
#include "formats/Utf.h"

namespace quendrel {

namespace {

using runtime::CInt;
using runtime::Integer;
using runtime::Long;
using runtime::Single;

constexpr Long kWhite = 0xFFFFFF;

// nearest() of a Single expression.
Integer NearestSingle(double value) { return CInt(static_cast<Single>(value)); }


} // namespace

void CreditsAnimation::ComposeFrame(clsBitmap& bmpFrame, const CreditsPanel& picText,
                                    const std::string& strCredits, bool& blnStarted, Long windowDc)
{
    const Integer W = picText.width;
    const Integer H = picText.height;
    if (lngLastTick_ == 0)
        lngLastTick_ = bmpFrame.GetTick();
    bmpFrame.SetBitmap(H, W, picText.backColour, 0);
    if (intLineCount_ == 0)
        intLineCount_ = CountTextLines(strCredits);
    const Integer T = NearestSingle(static_cast<Single>(intLineCount_) * static_cast<Single>(picText.lineHeight));
    intTextHeight_ = T;
    intScrollY_ = runtime::Subtract<Integer>(intScrollY_, 1);
    if (intScrollY_ < -T || !blnStarted) {
        intScrollY_ = H;
        blnStarted = true;
    }
    if (!bmpTextureBack_)
        MakeTextures(picText);
    if (!bmpMask_)
        MakeMask(picText, strCredits, bmpFrame.Width());
    const Integer intMaskY = runtime::Narrow<Integer>(std::abs(runtime::Subtract<Integer>(intScrollY_, H)));
    constexpr Integer kDefault = clsBitmap::NotGiven;
    bmpFrame.MergeBitmaps(bmpTextureBack_->hdc(), bmpTextureFore_->hdc(), bmpMask_->hdc(), kDefault, kDefault,
                          kDefault, kDefault, kDefault, kDefault, kDefault, intMaskY, kDefault, kDefault,
                          clsBitmap::Pixels);
    bmpFrame.Paint(windowDc, 0, 0, -1, -1, 0, 0, clsBitmap::SrcCopy);
}

void CreditsAnimation::MakeTextures(const CreditsPanel& picText)
{
    const Integer W = picText.width;
    const Integer H = picText.height;
    auto back = std::make_unique<clsBitmap>();
    back->SetBitmap(H, W, picText.foreColour, 0);
    // Two line heights: T / lines is L again, up to T's rounding.
    const double D = static_cast<double>(intTextHeight_) / intLineCount_ * 2;
    const Integer B = CInt(D);
    // The bottom band first, so that where the bands overlap the top one wins.
    back->Gradient(picText.foreColour, picText.backColour, 0, CInt(back->Height() - D), back->Width(), B,
                   clsBitmap::GradientTopToBottom, 1);
    back->Gradient(picText.backColour, picText.foreColour, 0, 0, back->Width(), B, clsBitmap::GradientTopToBottom, 1);
    auto fore = std::make_unique<clsBitmap>();
    fore->SetBitmap(H, W, picText.backColour, 0);
    bmpTextureBack_ = std::move(back);
    bmpTextureFore_ = std::move(fore);
}

void CreditsAnimation::MakeMask(const CreditsPanel& picText, const std::string& strCredits, Integer intFrameWidth)
{
    const Integer W = picText.width;
    const Integer H = picText.height;
    const Integer T = intTextHeight_;
    auto mask = std::make_unique<clsBitmap>();
    mask->SetBitmap(NearestSingle(2.0f * static_cast<Single>(H) + static_cast<Single>(T)), W, 0, 0);
    mask->DrawString(formats::Utf16FromUtf8(strCredits), H, 0, T, intFrameWidth, picText.font, kWhite, clsBitmap::AlignCentre, 0,
                     clsBitmap::Pixels);
    bmpMask_ = std::move(mask);
}

void CreditsAnimation::PaceFrame()
{
    clsBitmap& clock = *bmpTextureBack_;
    const Long now = clock.GetTick();
    // The wrapping difference: across the tick count's wrap it is still the
    // milliseconds that passed, where now - lngLastTick as a Long would overflow.
    const int64_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(lngLastTick_));
    const int64_t wait = std::clamp<int64_t>(kFrameTicks - elapsed, std::numeric_limits<Long>::min(), kFrameTicks);
    clock.Pause(static_cast<Long>(wait), true);
    lngLastTick_ = clock.GetTick();
}

} // namespace quendrel
