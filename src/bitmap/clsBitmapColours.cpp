// Colours: making and splitting them, gradients of lines, and the colour
// adjustment of HALFTONE stretching.
#include <algorithm>

#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::CInt;
using runtime::Narrow;

namespace {

template <class Value>
Value KeptOr(Value value, bool kept, Value replacement)
{
    return kept ? value : replacement;
}

bool IsKeptGamma(clsBitmap::Long gamma)
{
    return gamma == 10000 || (gamma >= 25000 && gamma <= 65000);
}

bool IsWithin(clsBitmap::Long value, clsBitmap::Long low, clsBitmap::Long high)
{
    return value >= low && value <= high;
}

runtime::Single Clamped(runtime::Single channel)
{
    return std::clamp(channel, 0.0f, 255.0f);
}

} // namespace

void clsBitmap::AdjustColour(Long enmNegative, Long enmIlluminant, Long lngRedGamma, Long lngGreenGamma,
                             Long lngBlueGamma, Integer intRoundToBlackAt, Integer intRoundToWhiteFrom,
                             Integer intContrast, Integer intBrightness, Integer intColourfulness,
                             Integer intRedGreenTint)
{
    if (hSurfaceDc_ == 0)
        return;
    gdi::COLORADJUSTMENT adjustment;
    adjustment.caSize = sizeof(gdi::COLORADJUSTMENT);
    adjustment.caFlags = static_cast<uint16_t>(Narrow<Integer>(enmNegative));
    adjustment.caIlluminantIndex = static_cast<uint16_t>(Narrow<Integer>(enmIlluminant));
    adjustment.caRedGamma = static_cast<uint16_t>(KeptOr<Long>(lngRedGamma, IsKeptGamma(lngRedGamma), 10000));
    adjustment.caGreenGamma = static_cast<uint16_t>(KeptOr<Long>(lngGreenGamma, IsKeptGamma(lngGreenGamma), 10000));
    adjustment.caBlueGamma = static_cast<uint16_t>(KeptOr<Long>(lngBlueGamma, IsKeptGamma(lngBlueGamma), 10000));
    adjustment.caReferenceBlack =
        static_cast<uint16_t>(KeptOr<Long>(intRoundToBlackAt, IsWithin(intRoundToBlackAt, 0, 4000), 0));
    adjustment.caReferenceWhite =
        static_cast<uint16_t>(KeptOr<Long>(intRoundToWhiteFrom, IsWithin(intRoundToWhiteFrom, 6000, 10000), 10000));
    adjustment.caContrast = KeptOr<Integer>(intContrast, IsWithin(intContrast, -100, 100), 0);
    adjustment.caBrightness = KeptOr<Integer>(intBrightness, IsWithin(intBrightness, -100, 100), 0);
    adjustment.caColorfulness = KeptOr<Integer>(intColourfulness, IsWithin(intColourfulness, -100, 100), 0);
    adjustment.caRedGreenTint = KeptOr<Integer>(intRedGreenTint, IsWithin(intRedGreenTint, -100, 100), 0);
    gdi::SetColorAdjustment(hSurfaceDc_, &adjustment);
}

clsBitmap::Long clsBitmap::FromRGB(Byte bytRed, Byte bytGreen, Byte bytBlue)
{
    return bytRed + 256 * bytGreen + 65536 * bytBlue;
}

void clsBitmap::GetRGB(Long lngColour, Integer& intRed, Integer& intGreen, Integer& intBlue)
{
    const double index = static_cast<double>(lngColour) + 2147483648.0;
    Long colour = lngColour;
    if (index <= 28)
        colour = gdi::GetSysColor(static_cast<int>(index));
    else if (lngColour > 0xFFFFFF || lngColour < -16777215)
        return;
    intRed = static_cast<Integer>(colour & 0xFF);
    intGreen = static_cast<Integer>((colour >> 8) & 0xFF);
    intBlue = static_cast<Integer>((colour >> 16) & 0xFF);
}

void clsBitmap::GetRGB(Long lngColour, Integer& intRed, Integer& intGreen)
{
    Integer blue = 0;
    GetRGB(lngColour, intRed, intGreen, blue);
}

void clsBitmap::GetRGB(Long lngColour, Integer& intRed)
{
    Integer green = 0;
    Integer blue = 0;
    GetRGB(lngColour, intRed, green, blue);
}

void clsBitmap::GetRGB(Long lngColour)
{
    Integer red = 0;
    Integer green = 0;
    Integer blue = 0;
    GetRGB(lngColour, red, green, blue);
}

void clsBitmap::Gradient(Long lngStartCol, Long lngFinishCol, Integer intLeft, Integer intTop, Integer intWidth,
                         Integer intHeight, Long Direction, Byte bytLineWidth)
{
    Integer r = 0;
    Integer g = 0;
    Integer b = 0;
    GetRGB(lngStartCol, r, g, b);
    const Single startRed = r, startGreen = g, startBlue = b;
    GetRGB(lngFinishCol, r, g, b);
    const Single finishRed = r, finishGreen = g, finishBlue = b;

    Integer span = 0;
    if (Direction == GradientTopToBottom)
        span = intHeight;
    else if (Direction == GradientLeftToRight)
        span = intWidth;
    const Integer step = bytLineWidth;
    const auto perLine = [&](Single start, Single finish) {
        return runtime::CSng(runtime::Divide(static_cast<double>(finish - start) * step, span));
    };
    const Single deltaRed = perLine(startRed, finishRed);
    const Single deltaGreen = perLine(startGreen, finishGreen);
    const Single deltaBlue = perLine(startBlue, finishBlue);
    // A step of 0 would never reach the end of the span.
    if (step == 0)
        return;

    Single red = startRed, green = startGreen, blue = startBlue;
    for (Integer offset = 0; offset <= span; offset = Add<Integer>(offset, step)) {
        red = Clamped(red);
        green = Clamped(green);
        blue = Clamped(blue);
        const Long colour = CInt(red) + 256 * CInt(green) + 65536 * CInt(blue);
        if (Direction == GradientTopToBottom) {
            const Integer y = Add<Integer>(intTop, offset);
            DrawLine(intLeft, y, Add<Integer>(intLeft, intWidth), y, colour, step, Pixels);
        } else {
            const Integer x = Add<Integer>(intLeft, offset);
            DrawLine(x, intTop, x, Add<Integer>(intTop, intHeight), colour, step, Pixels);
        }
        red = red + deltaRed;
        green = green + deltaGreen;
        blue = blue + deltaBlue;
    }
}

} // namespace quendrel
