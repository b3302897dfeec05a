#include "app/windows/PlatformObjects.h"

#include "app/windows/OpenWorkbookDialog.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "platform/user/PopUpBox.h"

namespace quendrel {

void RegisterPlatformObjects()
{
    user::RegisterWshShell();
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
    excel::SetOpenFilenameDialog(OpenWorkbookDialog);
}

} // namespace quendrel
