#include "cleaning/CleanWorkbook.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "cleaning/CleanPackage.h"
#include "cleaning/CleanXls.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/fs/WorkbookClaim.h"
#include "platform/kernel/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "ui/ShowMessage.h"

namespace quendrel {

namespace {

enum class WorkbookKind { Unsupported, Package, Xls, Xlsb };

std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

WorkbookKind KindOfExtension(const std::string& upperExtension)
{
    if (upperExtension == "XLSX" || upperExtension == "XLSM" || upperExtension == "XLAM")
        return WorkbookKind::Package;
    if (upperExtension == "XLS")
        return WorkbookKind::Xls;
    if (upperExtension == "XLSB")
        return WorkbookKind::Xlsb;
    return WorkbookKind::Unsupported;
}

// Removes the intermediate workbook (under its own name, or under the package
// name the package handling gives it meanwhile) unless the run got through.
// Only files this run made are removed: the intermediate name was free when
// the run began, and the package name is removed only if it was free too.
class IntermediateCleanup {
public:
    IntermediateCleanup(std::string intermediate, bool packageNameWasFree)
        : intermediate_(std::move(intermediate))
        , packageNameWasFree_(packageNameWasFree)
    {
    }
    ~IntermediateCleanup()
    {
        if (done_)
            return;
        std::error_code ignored;
        std::filesystem::remove(intermediate_, ignored);
        if (packageNameWasFree_)
            std::filesystem::remove(intermediate_ + ".zip", ignored);
    }
    IntermediateCleanup(const IntermediateCleanup&) = delete;
    IntermediateCleanup& operator=(const IntermediateCleanup&) = delete;
    void Done() { done_ = true; }

private:
    std::string intermediate_;
    bool packageNameWasFree_;
    bool done_ = false;
};

// Sets one of the engine's flags to false for its lifetime. Restore() sets it
// back and reports a failure; a guard left by an exception sets it back quietly,
// so that the error on its way stays the one the user is told.
class EngineFlagOff {
public:
    using Setter = void (excel::Application::*)(bool);
    EngineFlagOff(excel::Application& application, Setter set) : application_(application), set_(set)
    {
        (application_.*set_)(false);
    }
    ~EngineFlagOff()
    {
        if (restored_)
            return;
        try {
            (application_.*set_)(true);
        } catch (const std::exception&) {
        }
    }
    EngineFlagOff(const EngineFlagOff&) = delete;
    EngineFlagOff& operator=(const EngineFlagOff&) = delete;

    void Restore()
    {
        restored_ = true;
        (application_.*set_)(true);
    }

private:
    excel::Application& application_;
    Setter set_;
    bool restored_ = false;
};

void SaveAndClose(excel::Workbook& workbook, const std::string& target, int32_t fileFormat)
{
    workbook.SaveAs(target, fileFormat);
    workbook.Close(true);
}

// The .xls run: the chosen file stays until the cleaned copy replaces it.
void CleanXlsWorkbook(scripting::FileSystemObject& fileSystem, excel::Application& excel,
                      const std::string& workbookPath, const std::string& intermediate,
                      const CleaningOptions& options)
{
    IntermediateCleanup cleanup(intermediate, !fileSystem.FileExists(intermediate + ".zip"));
    auto workbook = excel.GetWorkbooks().Open(workbookPath);
    SaveAndClose(*workbook, intermediate, excel::xlOpenXMLWorkbookMacroEnabled);
    CleanPackage(fileSystem, intermediate, options);
    workbook = excel.GetWorkbooks().Open(intermediate);
    SaveAndClose(*workbook, intermediate.substr(0, intermediate.size() - 1), excel::xlExcel8);
    workbook.reset();
    fileSystem.DeleteFile(intermediate, true);
    cleanup.Done();
}

// The .xlsb run. The chosen file is not deleted before the save back: that
// save replaces it, so a failure on the way leaves it as it was.
void CleanXlsbWorkbook(scripting::FileSystemObject& fileSystem, excel::Application& excel,
                       const std::string& workbookPath, const std::string& intermediate,
                       const CleaningOptions& options)
{
    IntermediateCleanup cleanup(intermediate, !fileSystem.FileExists(intermediate + ".zip"));
    auto workbook = excel.GetWorkbooks().Open(workbookPath);
    const std::string chosenFullPath = fileSystem.GetAbsolutePathName(workbookPath);
    SaveAndClose(*workbook, intermediate, excel::xlOpenXMLWorkbookMacroEnabled);
    CleanPackage(fileSystem, intermediate, options);
    workbook = excel.GetWorkbooks().Open(intermediate);
    SaveAndClose(*workbook, chosenFullPath, excel::xlExcel12);
    workbook.reset();
    fileSystem.DeleteFile(fileSystem.GetAbsolutePathName(intermediate), true);
    cleanup.Done();
}

void RefuseTakenIntermediate(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                             const std::string& intermediate)
{
    if (fileSystem.FileExists(intermediate) || std::filesystem::exists(intermediate))
        throw Error("Cannot clean \"" + workbookPath + "\": the cleaning needs the name \"" + intermediate
                    + "\" for a copy, and a file of that name already exists. Move or rename it, then try again; "
                      "nothing was changed.");
}

// Once a folder per process, whatever the format: what a stopped run left is
// there at the start. A workbook given through a link is written in its
// target's folder. Runs of a batch may work in parallel: the set is shared.
void RemoveLeftoversBeside(const std::string& workbookPath)
{
    static std::mutex tidiedMutex;
    static std::set<std::string> tidiedFolders;
    std::error_code error;
    const std::filesystem::path named = std::filesystem::absolute(workbookPath, error);
    const std::filesystem::path target = std::filesystem::canonical(workbookPath, error);
    for (const std::filesystem::path& folder : {named.parent_path(), error ? named.parent_path() : target.parent_path()}) {
        {
            const std::lock_guard lock(tidiedMutex);
            if (folder.empty() || !tidiedFolders.insert(folder.string()).second)
                continue;
        }
        for (const std::string& note : fs::RemoveLeftovers(folder))
            ShowMessage(note);
    }
}

} // namespace

std::string IntermediateWorkbookPath(const std::string& workbookPath, const std::string& upperExtension)
{
    if (upperExtension == "XLSB")
        return workbookPath.substr(0, workbookPath.size() - 1) + "m";
    return workbookPath + "m";
}

void CleanWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                   const CleaningOptions& options)
{
    const std::string extension = UpperCase(fileSystem.GetExtensionName(workbookPath));
    const WorkbookKind kind = KindOfExtension(extension);
    if (kind == WorkbookKind::Unsupported)
        return;
    RemoveLeftoversBeside(workbookPath);
    const fs::WorkbookClaim claim(workbookPath, {options.force, options.backupSuffix});

    // A BIFF8 .xls is cleaned where it is; the engine converts only what it must.
    std::optional<NativeXlsCleaning> nativeXls;
    std::string intermediate;
    if (kind == WorkbookKind::Xls) {
        nativeXls = PrepareNativeXlsCleaning(workbookPath);
        if (!nativeXls) {
            intermediate = IntermediateWorkbookPath(workbookPath, extension);
            RefuseTakenIntermediate(fileSystem, workbookPath, intermediate);
        }
    }

    auto excel = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
    excel::Application& application = excel->GetApplication();
    // An engine that cannot write .xlsb back gets no conversion: the package's
    // own binary style part is cleaned in place instead.
    const bool xlsbInPlace = kind == WorkbookKind::Xlsb && !application.CanSaveFormat(excel::xlExcel12);
    if (kind == WorkbookKind::Xlsb && !xlsbInPlace) {
        intermediate = IntermediateWorkbookPath(workbookPath, extension);
        RefuseTakenIntermediate(fileSystem, workbookPath, intermediate);
    }

    EngineFlagOff screenUpdating(application, &excel::Application::SetScreenUpdating);
    if (kind == WorkbookKind::Package) {
        CleanPackage(fileSystem, workbookPath, options);
    } else if (xlsbInPlace) {
        CleanPackageStylePart(fileSystem, workbookPath, BinaryStylePart(options));
    } else if (nativeXls) {
        FinishNativeXlsCleaning(workbookPath, *nativeXls);
    } else {
        EngineFlagOff displayAlerts(application, &excel::Application::SetDisplayAlerts);
        application.SetAskToUpdateLinks(false);
        if (kind == WorkbookKind::Xls)
            CleanXlsWorkbook(fileSystem, application, workbookPath, intermediate, options);
        else
            CleanXlsbWorkbook(fileSystem, application, workbookPath, intermediate, options);
        displayAlerts.Restore();
    }
    screenUpdating.Restore();
    for (const std::string& note : claim.Notes())
        ShowMessage(note);
}

void RunCleanupCommand()
{
    auto dialogInstance = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
    const excel::OpenFilenameAnswer answer = dialogInstance->GetApplication().GetOpenFilename(kWorkbookFilterText);
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    CleanWorkbook(*fileSystem, excel::AnswerText(answer));
    fileSystem.reset();
    dialogInstance.reset();
}

} // namespace quendrel
