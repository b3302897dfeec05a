#pragma once

#include "platform/scripting/WshShell.h"

namespace quendrel {

// The scripting shell's pop-up for runs off the user-interface thread: the
// box is shown there (by the message-box stand-in), and the caller waits for
// its answer.
class GuiThreadPopUp final : public scripting::WshShell {
public:
    int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title, int32_t type) override;
};

} // namespace quendrel
