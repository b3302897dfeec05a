/*
 * Owns the drawing objects in one table of slots and hands out integer handles built from a slot
 * index and a generation number. The first call to Handles() builds the table, then the stock
 * objects, then the screen context that selects some of them. Device contexts refer to their
 * selected objects by handle, and select is where the selection counts change; DeleteObject and
 * SelectObject rely on those counts. Removing an object frees its slot for reuse under a new
 * generation, so an old handle differs from the next one given out for that slot.
 */
#include "platform/gdi/HandleTable.h"

#include <cstring>

namespace quendrel::gdi {

namespace {

// Size of the stock list; each index assigned in createStockObjects must be below it. An index
// without an object stays 0, which callers see as failure.
constexpr int kStockCount = 18;
constexpr int kDefaultScreenWidth = 1920;
constexpr int kDefaultScreenHeight = 1080;

std::unique_ptr<GdiObject> MakeBrush(uint32_t style, ColorRef colour)
{
    auto brush = std::make_unique<BrushObject>();
    brush->style = style;
    brush->colour = colour;
    return brush;
}

std::unique_ptr<GdiObject> MakePen(uint32_t style, ColorRef colour)
{
    auto pen = std::make_unique<PenObject>();
    pen->style = style;
    pen->colour = colour;
    return pen;
}

std::unique_ptr<GdiObject> MakeFont(const char* face, int height, int weight, int pitch)
{
    auto font = std::make_unique<FontObject>();
    font->logFont.lfHeight = height;
    font->logFont.lfWeight = weight;
    font->logFont.lfPitchAndFamily = static_cast<uint8_t>(pitch);
    std::strncpy(font->logFont.lfFaceName, face, LF_FACESIZE - 1);
    return font;
}

std::unique_ptr<GdiObject> MakeDefaultPalette()
{
    // The twenty static colours of a palette device.
    static constexpr uint8_t kColours[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    auto palette = std::make_unique<PaletteObject>();
    for (const auto& c : kColours)
        palette->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    return palette;
}

} // namespace

// Built on first use. Nothing that runs in the constructor may call Handles(), because entering
// the initialisation of a local static again is undefined; that is why the code below uses its own
// members.
HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

HandleTable::HandleTable()
{
    slots_.resize(1); // slot 0 is never used, so no handle is 0
    createStockObjects();
}

// Takes ownership and returns the new handle. The most recently freed slot is reused first, and
// the table grows only when none is free.
int32_t HandleTable::add(std::unique_ptr<GdiObject> object)
{
    uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        // The index has to fit in the low bits of the handle, so kIndexMask is the last usable
        // slot. When the table is full the object is destroyed and 0 returned.
        if (slots_.size() > kIndexMask)
            return 0;
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    // Taken only after emplace_back, which may move the slots and would leave an earlier reference
    // dangling.
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    return static_cast<int32_t>((slot.generation << kIndexBits) | index);
}

// Ignores a handle that find does not accept, but checks neither the stock flag nor the selection
// count. Callers decide that first, as DeleteObject does.
void HandleTable::remove(int32_t handle)
{
    if (!find(handle))
        return;
    const uint32_t index = static_cast<uint32_t>(handle) & kIndexMask;
    Slot& slot = slots_[index];
    slot.object.reset();
    // Wraps to 1, not 0: after kGenerations - 1 comes 1 again. The value must stay below
    // kGenerations to fit above the index bits.
    slot.generation = slot.generation + 1 < kGenerations ? slot.generation + 1 : 1;
    freeSlots_.push_back(index);
}

// The flag makes DeleteObject leave the object in place and lets SelectObject put one bitmap into
// several contexts.
int32_t HandleTable::addStock(std::unique_ptr<GdiObject> object)
{
    object->stock = true;
    return add(std::move(object));
}

void HandleTable::createStockObjects()
{
    stock_.assign(kStockCount, 0);
    stock_[WHITE_BRUSH] = addStock(MakeBrush(BS_SOLID, ColorRef::FromChannels(255, 255, 255)));
    stock_[LTGRAY_BRUSH] = addStock(MakeBrush(BS_SOLID, ColorRef::FromChannels(192, 192, 192)));
    stock_[GRAY_BRUSH] = addStock(MakeBrush(BS_SOLID, ColorRef::FromChannels(128, 128, 128)));
    stock_[DKGRAY_BRUSH] = addStock(MakeBrush(BS_SOLID, ColorRef::FromChannels(64, 64, 64)));
    stock_[BLACK_BRUSH] = addStock(MakeBrush(BS_SOLID, ColorRef::FromChannels(0, 0, 0)));
    stock_[NULL_BRUSH] = addStock(MakeBrush(BS_NULL, ColorRef{}));
    stock_[WHITE_PEN] = addStock(MakePen(PS_SOLID, ColorRef::FromChannels(255, 255, 255)));
    stock_[BLACK_PEN] = addStock(MakePen(PS_SOLID, ColorRef::FromChannels(0, 0, 0)));
    stock_[NULL_PEN] = addStock(MakePen(PS_NULL, ColorRef{}));
    stock_[OEM_FIXED_FONT] = addStock(MakeFont("Terminal", 12, FW_NORMAL, FIXED_PITCH));
    stock_[ANSI_FIXED_FONT] = addStock(MakeFont("Courier New", 13, FW_NORMAL, FIXED_PITCH));
    stock_[ANSI_VAR_FONT] = addStock(MakeFont("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH));
    stock_[SYSTEM_FONT] = addStock(MakeFont("System", 16, FW_BOLD, VARIABLE_PITCH));
    stock_[DEVICE_DEFAULT_FONT] = addStock(MakeFont("System", 16, FW_BOLD, VARIABLE_PITCH));
    stock_[DEFAULT_PALETTE] = addStock(MakeDefaultPalette());
    stock_[SYSTEM_FIXED_FONT] = addStock(MakeFont("Fixedsys", 15, FW_NORMAL, FIXED_PITCH));
    // In a LOGFONT a negative height asks for a character height, here 11, while the positive ones
    // above give the cell height.
    stock_[DEFAULT_GUI_FONT] = addStock(MakeFont("MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH));

    defaultBitmap_ = addStock(std::make_unique<BitmapObject>(1, 1, PixelFormat::Monochrome));
    // Has to come last, since the first call selects the stock pen, brush, font and palette made
    // above.
    resizeScreen(kDefaultScreenWidth, kDefaultScreenHeight);
}

int32_t HandleTable::stock(int index) const
{
    return index >= 0 && index < kStockCount ? stock_[static_cast<size_t>(index)] : 0;
}

// The first call also creates the screen context; later calls only swap its bitmap, so the
// context's handle stays the same. The old picture is not carried over.
void HandleTable::resizeScreen(int width, int height)
{
    if (screenDc_ == 0) {
        auto dc = std::make_unique<DeviceContext>(DcKind::Screen);
        dc->stock = true;
        screenDc_ = add(std::move(dc));
        // Needs this-> because the local unique_ptr named dc hides the method.
        DeviceContext& screen = *this->dc(screenDc_);
        select(screen, ObjectKind::Pen, stock(BLACK_PEN));
        select(screen, ObjectKind::Brush, stock(WHITE_BRUSH));
        select(screen, ObjectKind::Font, stock(SYSTEM_FONT));
        select(screen, ObjectKind::Palette, stock(DEFAULT_PALETTE));
    }
    DeviceContext& screen = *dc(screenDc_);
    const int32_t oldBitmap = screenBitmap_;
    screenBitmap_ = addStock(std::make_unique<BitmapObject>(width, height, PixelFormat::Colour32));
    // Select the new bitmap before removing the old one. In the other order the context would hold
    // a pointer to a destroyed bitmap in between.
    select(screen, ObjectKind::Bitmap, screenBitmap_);
    if (oldBitmap != 0)
        remove(oldBitmap);
}

int32_t SelectedHandle(const DeviceContext& dc, ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Bitmap: return dc.bitmapHandle;
    case ObjectKind::Pen: return dc.pen;
    case ObjectKind::Brush: return dc.brush;
    case ObjectKind::Font: return dc.font;
    case ObjectKind::Palette: return dc.palette;
    case ObjectKind::DeviceContext:
    case ObjectKind::Icon: return 0;
    }
    return 0;
}

// Moves one selection from the old object to the new one, then stores the handle. Choosing the
// same object again leaves its count as it was. The caller must make sure that the object is of
// the given kind, since the cast below is unchecked.
void HandleTable::select(DeviceContext& dc, ObjectKind kind, int32_t handle)
{
    if (GdiObject* old = find(SelectedHandle(dc, kind)))
        --old->selections;
    GdiObject* object = find(handle);
    if (object)
        ++object->selections;
    switch (kind) {
    case ObjectKind::Bitmap:
        dc.bitmapHandle = handle;
        // The pointer is kept beside the handle, so both must change together; an unknown handle
        // sets it to null.
        dc.bitmap = static_cast<BitmapObject*>(object);
        break;
    case ObjectKind::Pen: dc.pen = handle; break;
    case ObjectKind::Brush: dc.brush = handle; break;
    case ObjectKind::Font: dc.font = handle; break;
    case ObjectKind::Palette: dc.palette = handle; break;
    case ObjectKind::DeviceContext:
    case ObjectKind::Icon: break;
    }
}

} // namespace quendrel::gdi
