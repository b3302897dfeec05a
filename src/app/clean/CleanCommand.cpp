#include "app/clean/CleanCommand.h"

#include <filesystem>


#include "app/clean/ConsolePopUp.h"
#include "cleaning/CleanWorkbook.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"

namespace quendrel {

namespace {

constexpr const char* kProgramName = "quendrel-clean";

constexpr const char* kUsage =
    "usage: quendrel-clean [--compact] WORKBOOK...\n"
    "\n"
    "Removes every named cell style that is not built in from each workbook\n"
    "in place: .xlsx, .xlsm, .xlam and .xlsb inside their package, .xls\n"
    "(Excel 97-2003) inside its Workbook stream; older .xls through\n"
    "LibreOffice and back. Files of other kinds are skipped.\n"
    "The messages of each run are printed on standard output, one a line;\n"
    "errors go to standard error.\n"
    "\n"
    "  --compact   also remove the cell-style formats that nothing refers to\n"
    "              once the styles are gone, renumbering the references, so\n"
    "              the style part gets small too; every cell keeps its look\n"
    "              (in .xlsx, .xlsm, .xlam and .xlsb workbooks)\n"
    "\n"
    "Exit status: 0 when every workbook was handled, 1 when any failed,\n"
    "2 for a usage error, 128 plus the signal's number when stopped by\n"
    "SIGINT, SIGTERM or SIGHUP (the workbook being cleaned is left as it was).\n";

void RegisterServices()
{
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
}

// True when handled; errors are reported on `err`.
bool CleanOne(scripting::FileSystemObject& fileSystem, const std::string& argument, const CleaningOptions& options,
              std::ostream& err)
{
    try {
        const std::string path = fileSystem.GetAbsolutePathName(argument);
        if (!fileSystem.FileExists(path) && (fileSystem.FolderExists(path) || !std::filesystem::exists(path))) {
            err << kProgramName << ": " << argument << ": "
                << (fileSystem.FolderExists(path) ? "is a folder, not a workbook" : "no such file") << '\n';
            return false;
        }
        CleanChosenWorkbook(fileSystem, path, options);
        return true;
    } catch (const fs::InterruptedError& error) {
        err << kProgramName << ": " << argument << ": " << error.what() << '\n';
        throw;
    } catch (const std::exception& error) {
        const std::string detail = error.what();
        err << kProgramName << ": ";
        if (detail.find(argument) == std::string::npos)
            err << argument << ": ";
        err << detail << '\n';
        return false;
    }
}

} // namespace

void CleanChosenWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                         const CleaningOptions& options)
{
    CleanWorkbook(fileSystem, workbookPath, options);
}

int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> workbooks;
    CleaningOptions options;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && (argument == "-h" || argument == "--help")) {
            out << kUsage;
            return kExitHandled;
        }
        if (!optionsEnded && argument == "--compact") {
            options.compact = true;
        } else if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            err << kProgramName << ": unknown option " << argument << "\n" << kUsage;
            return kExitUsage;
        } else {
            workbooks.push_back(argument);
        }
    }
    if (workbooks.empty()) {
        err << kUsage;
        return kExitUsage;
    }

    RegisterServices();
    ole::ScopedObjectFactory consolePopUp(scripting::kWshShellProgId,
                                          [&out] { return std::make_unique<ConsolePopUp>(out); });
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    bool allHandled = true;
    const fs::DeferredFolderSync folderSync;
    try {
        for (const std::string& workbook : workbooks) {
            allHandled = CleanOne(*fileSystem, workbook, options, err) && allHandled;
            // A stop that came after a workbook was safely written ends the run here.
            fs::ThrowIfInterrupted();
        }
    } catch (const fs::InterruptedError& error) {
        return error.ExitStatus();
    }
    return allHandled ? kExitHandled : kExitFailed;
}

} // namespace quendrel
