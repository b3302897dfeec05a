#pragma once

// The table behind every handle. A handle is a slot index in its low 20 bits
// and the slot's generation above them, so a stale handle to a reused slot
// finds nothing. Lookups are an array access: GetPixel and SetPixel depend on it.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Objects.h"

namespace quendrel::gdi {

class HandleTable {
public:
    HandleTable();

    int32_t add(std::unique_ptr<GdiObject> object);
    GdiObject* find(int32_t handle) const
    {
        const uint32_t index = static_cast<uint32_t>(handle) & kIndexMask;
        if (handle <= 0 || index >= slots_.size())
            return nullptr;
        const Slot& slot = slots_[index];
        return slot.generation == (static_cast<uint32_t>(handle) >> kIndexBits) ? slot.object.get() : nullptr;
    }
    template <typename T>
    T* find(int32_t handle, ObjectKind kind) const
    {
        GdiObject* object = find(handle);
        return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
    }
    void remove(int32_t handle);

    DeviceContext* dc(int32_t handle) const { return find<DeviceContext>(handle, ObjectKind::DeviceContext); }
    BitmapObject* bitmap(int32_t handle) const { return find<BitmapObject>(handle, ObjectKind::Bitmap); }
    PenObject* pen(int32_t handle) const { return find<PenObject>(handle, ObjectKind::Pen); }
    BrushObject* brush(int32_t handle) const { return find<BrushObject>(handle, ObjectKind::Brush); }
    FontObject* font(int32_t handle) const { return find<FontObject>(handle, ObjectKind::Font); }
    PaletteObject* palette(int32_t handle) const { return find<PaletteObject>(handle, ObjectKind::Palette); }
    IconObject* icon(int32_t handle) const { return find<IconObject>(handle, ObjectKind::Icon); }

    int32_t stock(int index) const;
    int32_t defaultBitmap() const { return defaultBitmap_; }
    int32_t screenDc() const { return screenDc_; }
    void resizeScreen(int width, int height);
    // Selection bookkeeping shared by SelectObject, the DC constructors and DeleteDC.
    void select(DeviceContext& dc, ObjectKind kind, int32_t handle);

private:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerations = 1u << (31 - kIndexBits);
    struct Slot {
        uint32_t generation = 1;
        std::unique_ptr<GdiObject> object;
    };
    void createStockObjects();
    int32_t addStock(std::unique_ptr<GdiObject> object);

    std::vector<Slot> slots_;
    std::vector<uint32_t> freeSlots_;
    std::vector<int32_t> stock_;
    int32_t defaultBitmap_ = 0;
    int32_t screenBitmap_ = 0;
    int32_t screenDc_ = 0;
};

// The one table of the process (one user-interface thread).
HandleTable& Handles();

int32_t SelectedHandle(const DeviceContext& dc, ObjectKind kind);

} // namespace quendrel::gdi
