#pragma once

// What the handle table holds: drawing objects and device contexts. A device
// context keeps what is selected into it and its drawing state; the pixels
// belong to the bitmap (Surface) selected into it.

#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/Color.h"
#include "platform/gdi/Surface.h"
#include "platform/gdi/Types.h"

namespace quendrel::gdi {

enum class ObjectKind { Bitmap, Pen, Brush, Font, Palette, DeviceContext, Icon };

struct GdiObject {
    explicit GdiObject(ObjectKind objectKind) : kind(objectKind) {}
    virtual ~GdiObject() = default;
    ObjectKind kind;
    bool stock = false;
    // Device contexts this object is selected into; it is not deleted meanwhile.
    int selections = 0;
};

struct BitmapObject : GdiObject {
    BitmapObject(int width, int height, PixelFormat format)
        : GdiObject(ObjectKind::Bitmap), surface(width, height, format)
    {
    }
    Surface surface;
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(ObjectKind::Pen) {}
    uint32_t style = PS_SOLID; // with the type, end-cap and join bits
    int width = 1;
    ColorRef colour;
    uint32_t lineStyle() const { return style & PS_STYLE_MASK; }
    bool geometric() const { return (style & PS_TYPE_MASK) == PS_GEOMETRIC; }
    bool draws() const { return lineStyle() != PS_NULL; }
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(ObjectKind::Brush) {}
    uint32_t style = BS_SOLID;
    ColorRef colour;
    int hatch = 0;
    bool fills() const { return style != BS_NULL; }
};

// The device font made from a LOGFONT, when first used (Text.cpp).
struct DeviceFont;

struct FontObject : GdiObject {
    FontObject();
    ~FontObject() override;
    LOGFONT logFont;
    std::unique_ptr<DeviceFont> deviceFont;
};

struct PaletteObject : GdiObject {
    PaletteObject() : GdiObject(ObjectKind::Palette) {}
    std::vector<PALETTEENTRY> entries;
};

// An icon or cursor: a colour picture and a mask that is white where the
// picture is transparent.
struct IconObject : GdiObject {
    IconObject(int width, int height, bool icon)
        : GdiObject(ObjectKind::Icon), isIcon(icon), colour(width, height, PixelFormat::Colour32),
          mask(width, height, PixelFormat::Monochrome)
    {
    }
    bool isIcon;
    int hotspotX = 0;
    int hotspotY = 0;
    Surface colour;
    Surface mask;
};

enum class DcKind { Memory, Screen, Window };

struct DeviceContext : GdiObject {
    explicit DeviceContext(DcKind dcKind) : GdiObject(ObjectKind::DeviceContext), dcKind(dcKind) {}
    DcKind dcKind;

    HBITMAP bitmapHandle = 0;
    BitmapObject* bitmap = nullptr; // the selected bitmap, kept alive by its selection
    HPEN pen = 0;
    HBRUSH brush = 0;
    HFONT font = 0;
    HPALETTE palette = 0;

    int bkMode = OPAQUE;
    ColorRef bkColour = ColorRef::FromChannels(255, 255, 255);
    ColorRef textColour = ColorRef::FromChannels(0, 0, 0);
    POINT penPosition;
    POINT brushOrigin;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
    COLORADJUSTMENT colourAdjustment;

    Surface* surface() { return bitmap ? &bitmap->surface : nullptr; }
    void resetState()
    {
        bkMode = OPAQUE;
        bkColour = ColorRef::FromChannels(255, 255, 255);
        textColour = ColorRef::FromChannels(0, 0, 0);
        penPosition = {};
        brushOrigin = {};
        stretchMode = BLACKONWHITE;
        polyFillMode = ALTERNATE;
        colourAdjustment = COLORADJUSTMENT{};
    }
};

} // namespace quendrel::gdi
