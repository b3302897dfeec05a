#pragma once

// A pen, brush or font made for one drawing call: selected into a device
// context on construction; Release (or leaving the scope) selects the one it
// replaced back and deletes it, so the context ends as it started.

#include "platform/gdi/Gdi.h"

namespace quendrel::bitmap_detail {

class SelectedObject {
public:
    SelectedObject(gdi::HDC dc, gdi::HGDIOBJ created)
        : dc_(dc), created_(created), previous_(gdi::SelectObject(dc, created))
    {
    }
    // Takes over a selection already made: `created` is in `dc` in place of `previous`.
    SelectedObject(gdi::HDC dc, gdi::HGDIOBJ created, gdi::HGDIOBJ previous)
        : dc_(dc), created_(created), previous_(previous)
    {
    }
    ~SelectedObject() { Release(); }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

    void Release()
    {
        if (released_)
            return;
        released_ = true;
        gdi::SelectObject(dc_, previous_);
        gdi::DeleteObject(created_);
    }

private:
    gdi::HDC dc_;
    gdi::HGDIOBJ created_;
    gdi::HGDIOBJ previous_;
    bool released_ = false;
};

} // namespace quendrel::bitmap_detail
