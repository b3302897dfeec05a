#pragma once

#include <cstdint>
#include <string>

#include "platform/ole/AutomationObject.h"

namespace quendrel::scripting {

inline constexpr const char* kWshShellProgId = "Wscript.shell";

// The scripting shell: only its pop-up is used.
class WshShell : public ole::AutomationObject {
public:
    // Button set in the low nibble, icon in the next (64: information).
    static constexpr int32_t kInformation = 64;
    static constexpr int32_t kTimedOut = -1;
    static constexpr int32_t kOk = 1;

    // A modal box; returns the button pressed, or kTimedOut when it closed
    // itself after `seconds` (0: never).
    virtual int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title,
                          int32_t type) = 0;
};

} // namespace quendrel::scripting
