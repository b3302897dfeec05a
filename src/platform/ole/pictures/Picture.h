#pragma once

// The platform's standard picture object: a bitmap or an icon handle of the
// device-context layer, with its palette, and its size in HIMETRIC units
// (hundredths of a millimetre, 2540 to the inch). A picture made to own its
// handle frees it, and the palette with it, exactly once: when the last
// reference goes. An empty reference (null) stands for "no picture".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi/Types.h"

namespace quendrel::ole {

inline constexpr int16_t PICTYPE_UNINITIALIZED = -1;
inline constexpr int16_t PICTYPE_NONE = 0;
inline constexpr int16_t PICTYPE_BITMAP = 1;
inline constexpr int16_t PICTYPE_ICON = 3;

// As the platform lays it out for a bitmap or an icon.
struct PICTDESC {
    uint32_t cbSizeofstruct = 20;
    uint32_t picType = PICTYPE_BITMAP;
    int32_t handle = 0; // the bitmap or icon
    int32_t hpal = 0;   // the palette of a bitmap, or 0
};

class Picture {
public:
    Picture(int16_t type, int32_t handle, int32_t palette, bool owns);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    int32_t Handle() const { return handle_; }
    int32_t hPal() const { return palette_; }
    int16_t Type() const { return type_; }
    // HIMETRIC at the screen's logical resolution, as the picture was made.
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    // Writes a bitmap picture as a standard bitmap file (24 bits per pixel).
    // Raises PlatformError naming the path and the system's reason when the
    // file cannot be written, or when the picture holds no bitmap.
    void SaveAsFile(const std::string& path) const;

private:
    int16_t type_;
    int32_t handle_;
    int32_t palette_;
    bool owns_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

using PictureRef = std::shared_ptr<Picture>;

// Only IID_IDispatch and IID_IPicture are asked for here: the picture object
// answers both. The result is null for a description it cannot take (a wrong
// size, a type other than bitmap or icon, a handle of the wrong kind).
PictureRef OleCreatePictureIndirect(const PICTDESC* description, bool ownsHandle);

// HIMETRIC of a size in pixels at the screen's resolution, and back, each
// rounded to the nearest.
int32_t PixelsToHimetric(int32_t pixels, int pixelsPerInch);
int64_t HimetricToPixels(int64_t himetric, int pixelsPerInch);

} // namespace quendrel::ole
