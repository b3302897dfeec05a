#include "app/windows/PlatformObjects.h"

#include "platform/user/PopUpBox.h"

namespace quendrel {

void RegisterPlatformObjects()
{
    user::RegisterWshShell();
}

} // namespace quendrel
