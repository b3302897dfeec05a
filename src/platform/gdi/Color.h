/*
 * Holds a colour in two separate types, so that passing one form where the other is wanted does
 * not compile and red and blue cannot change places unnoticed. The constructors from a raw word
 * are private; the named factories clear the high byte of one form and fill it in the other. A
 * colour enters through FromBgr, goes through ToPixel to be drawn and comes back through
 * ToColorRef.
 */
#pragma once

// The two colour forms of the layer: ColorRef is the platform's 0x00BBGGRR at
// the edge, Pixel the 32-bit word in memory (0xFFRRGGBB, Qt's RGB32). The only
// conversion between them is here.

#include <cstdint>

namespace quendrel::gdi {

class ColorRef {
public:
    constexpr ColorRef() = default;
    // Dropping the high byte keeps value() from ever being negative, so a stored colour cannot be
    // mistaken for a negative failure value; 0x8000000F becomes 0x0000000F, red 15.
    static constexpr ColorRef FromBgr(int32_t value) { return ColorRef(static_cast<uint32_t>(value) & 0x00FFFFFFu); }
    static constexpr ColorRef FromChannels(int red, int green, int blue)
    {
        return ColorRef(static_cast<uint32_t>(red & 0xFF) | static_cast<uint32_t>(green & 0xFF) << 8
                        | static_cast<uint32_t>(blue & 0xFF) << 16);
    }
    constexpr int red() const { return static_cast<int>(bgr_ & 0xFF); }
    constexpr int green() const { return static_cast<int>((bgr_ >> 8) & 0xFF); }
    constexpr int blue() const { return static_cast<int>((bgr_ >> 16) & 0xFF); }
    constexpr int32_t value() const { return static_cast<int32_t>(bgr_); }
    constexpr bool operator==(const ColorRef&) const = default;

private:
    constexpr explicit ColorRef(uint32_t bgr) : bgr_(bgr) {}
    uint32_t bgr_ = 0;
};

class Pixel {
public:
    static constexpr uint32_t kOpaque = 0xFF000000u;
    static constexpr uint32_t kChannels = 0x00FFFFFFu;
    static constexpr uint32_t kBlack = kOpaque;
    static constexpr uint32_t kWhite = 0xFFFFFFFFu;

    constexpr Pixel() = default;
    // Forces the high byte to 0xFF, so words that differ only there compare equal.
    static constexpr Pixel FromWord(uint32_t word) { return Pixel(word | kOpaque); }
    static constexpr Pixel FromChannels(int red, int green, int blue)
    {
        return Pixel(kOpaque | static_cast<uint32_t>(red & 0xFF) << 16 | static_cast<uint32_t>(green & 0xFF) << 8
                     | static_cast<uint32_t>(blue & 0xFF));
    }
    constexpr int red() const { return static_cast<int>((word_ >> 16) & 0xFF); }
    constexpr int green() const { return static_cast<int>((word_ >> 8) & 0xFF); }
    constexpr int blue() const { return static_cast<int>(word_ & 0xFF); }
    constexpr uint32_t word() const { return word_; }
    constexpr bool operator==(const Pixel&) const = default;

private:
    constexpr explicit Pixel(uint32_t word) : word_(word) {}
    uint32_t word_ = kBlack;
};

constexpr Pixel ToPixel(ColorRef colour)
{
    const uint32_t bgr = static_cast<uint32_t>(colour.value());
    // Red and blue trade places while green stays: 0x000000FF, pure red, gives 0xFFFF0000.
    return Pixel::FromWord(((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF));
}

constexpr ColorRef ToColorRef(Pixel pixel)
{
    const uint32_t w = pixel.word();
    return ColorRef::FromBgr(static_cast<int32_t>(((w & 0xFF) << 16) | (w & 0xFF00) | ((w >> 16) & 0xFF)));
}

// A monochrome surface holds black or white only; other colours go to the
// nearer of the two by luminance.
constexpr Pixel ToMonochrome(Pixel pixel)
{
    // The weights add up to 1000, so the result stays within 0 to 255; pure green gives 149 and
    // turns white, pure red gives 76 and turns black.
    const int luminance = (pixel.red() * 299 + pixel.green() * 587 + pixel.blue() * 114) / 1000;
    return Pixel::FromWord(luminance >= 128 ? Pixel::kWhite : Pixel::kBlack);
}

} // namespace quendrel::gdi
