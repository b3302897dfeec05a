#include "app/windows/GuiThreadPopUp.h"

#include "app/windows/GuiThread.h"
#include "platform/user/PopUpBox.h"

namespace quendrel {

int32_t GuiThreadPopUp::PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title, int32_t type)
{
    int32_t answer = kOk;
    RunOnGuiThread([&] { answer = user::PopUpBoxShell().PopUp(text, seconds, title, type); });
    return answer;
}

} // namespace quendrel
