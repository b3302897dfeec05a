#include "app/windows/PlatformObjects.h"

#include "app/windows/GuiThreadPopUp.h"
#include "app/windows/OpenWorkbookDialog.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"

namespace quendrel {

void RegisterPlatformObjects()
{
    ole::ObjectRegistry::Instance().Register(scripting::kWshShellProgId,
                                             [] { return std::make_unique<GuiThreadPopUp>(); });
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
    excel::SetOpenFilenameDialog(OpenWorkbookDialog);
    excel::SetOpenFilenamesDialog(OpenWorkbooksDialog);
}

} // namespace quendrel
