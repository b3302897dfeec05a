#pragma once

// The table behind every window handle: shared by the handle registration and
// the window-manager queries, not part of the layer's interface.

#include <cstdint>
#include <map>

class QWidget;

namespace quendrel::user::detail {

struct WindowTable {
    // Ordered by handle, which is the order of registration: the sibling order.
    std::map<int32_t, QWidget*> windows;
    // Handles look like the platform's: small, even, never reused soon.
    int32_t next = 0x000A0010;
};

WindowTable& Windows();

// The handle of a registered widget, 0 when it has none.
int32_t HandleOf(const QWidget* widget);

} // namespace quendrel::user::detail
