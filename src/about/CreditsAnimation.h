#pragma once

// The scrolling credits: one frame per tick of the About window's timer,
// composed off-screen from three kept surfaces (the text's colour, the
// background, the text as a white-on-black mask), painted into the window,
// then paced so that frame ends lie 50 ms apart.

#include <memory>
#include <string>

#include "bitmap/clsBitmap.h"
#include "platform/ole/pictures/StdFont.h"

namespace quendrel {

// What the animation reads from the hidden picture box that carries its settings.
struct CreditsPanel {
    runtime::Integer width = 0;      // W
    runtime::Integer height = 0;     // H
    runtime::Long backColour = 0;    // 0x00BBGGRR
    runtime::Long foreColour = 0;
    ole::StdFont font;
    runtime::Integer lineHeight = 0; // L: the height of "I" in the font
};

class CreditsAnimation {
public:
    using Integer = runtime::Integer;
    using Long = runtime::Long;

    static constexpr Long kFrameTicks = 50;

    // Steps 2 to 11 of a tick, on the tick's own frame surface: the frame is
    // composed and painted into windowDc at (0, 0).
    void ComposeFrame(clsBitmap& bmpFrame, const CreditsPanel& picText, const std::string& strCredits,
                      bool& blnStarted, Long windowDc);
    // Steps 12 and 13: sleeps for what is left of 50 ms since the previous
    // frame's end, and takes this frame's end.
    void PaceFrame();

    // The kept state, for tests.
    Integer intScrollY() const { return intScrollY_; }
    Integer intLineCount() const { return intLineCount_; }
    Long lngLastTick() const { return lngLastTick_; }
    // T of the last frame.
    Integer intTextHeight() const { return intTextHeight_; }

private:
    void MakeTextures(const CreditsPanel& picText);
    void MakeMask(const CreditsPanel& picText, const std::string& strCredits, Integer intFrameWidth);

    Long lngLastTick_ = 0;
    std::unique_ptr<clsBitmap> bmpTextureBack_;
    std::unique_ptr<clsBitmap> bmpTextureFore_;
    std::unique_ptr<clsBitmap> bmpMask_;
    Integer intScrollY_ = 0;
    Integer intLineCount_ = 0;
    Integer intTextHeight_ = 0;
};

} // namespace quendrel
