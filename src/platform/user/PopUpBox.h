#pragma once

#include "platform/scripting/WshShell.h"

namespace quendrel::user {

// The scripting shell's pop-up as a modal message box on the user-interface
// thread that closes itself after the given seconds.
class PopUpBoxShell final : public scripting::WshShell {
public:
    int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title,
                  int32_t type) override;
};

// Makes "Wscript.shell" answer with PopUpBoxShell.
void RegisterWshShell();

} // namespace quendrel::user
