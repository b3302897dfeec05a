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
#include "cleaning/CleaningReport.h"
#include "cleaning/WorkbookJob.h"
#include "platform/excel/ExcelApplication.h"
#include "fs/ReplaceFile.h"
#include "fs/WorkbookClaim.h"
#include "errors/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"

namespace quendrel {

namespace {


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

// Once a folder per process, whatever the format: what a stopped run left is
// there at the start. A workbook given through a link is written in its
// target's folder. Runs of a batch may work in parallel: the set is shared.
void RemoveLeftoversBeside(const std::string& workbookPath)
{
    static std::mutex tidiedMutex;
    static std::set<std::string> tidiedFolders;
    std::error_code error;
    const std::filesystem::path named = std::filesystem::absolute(workbookPath, error);
    // A link's target may sit in another folder; anything else is in its own.
    std::filesystem::path target = named;
    if (std::filesystem::is_symlink(workbookPath, error))
        target = std::filesystem::canonical(workbookPath, error);
    for (const std::filesystem::path& folder : {named.parent_path(), error ? named.parent_path() : target.parent_path()}) {
        {
            const std::lock_guard lock(tidiedMutex);
            if (folder.empty() || !tidiedFolders.insert(folder.string()).second)
                continue;
        }
        for (const fs::RemovedLeftover& removed : fs::RemoveLeftovers(folder))
            ShowMessage(text::LeftoverRemoved(removed.path, removed.folder));
    }
}

} // namespace

void CleanWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                   const CleaningOptions& options)
{
    // The format is decided here, once, from the name.
    const std::optional<WorkbookFormat> format = FormatOfName(workbookPath);
    if (!format)
        return;
    if (!options.dryRun)
        RemoveLeftoversBeside(workbookPath);
    // A dry run changes nothing, so nothing keeps it from looking.
    const fs::WorkbookClaim claim(workbookPath, {options.force || options.dryRun,
                                                 options.dryRun ? std::nullopt : options.backupSuffix,
                                                 options.preserveTimestamps});
    if (CleaningReport* report = CurrentReport()) {
        report->format = FormatName(*format);
        report->started = true;
    }

    // An .xls is read and checked before anything starts: one that cannot be
    // edited where it is is refused untouched, with the reason.
    std::optional<NativeXlsCleaning> xls;
    if (*format == WorkbookFormat::Xls)
        xls = PrepareNativeXlsCleaning(workbookPath, options);
    if (options.dryRun) {
        if (xls)
            ReportNativeXlsCleaning(*xls);
        else
            CleanPackageStylePart(fileSystem, workbookPath,
                                  *format == WorkbookFormat::Xlsb ? BinaryStylePart(options) : XmlStylePart(options));
        return;
    }

    auto excel = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
    EngineFlagOff screenUpdating(excel->GetApplication(), &excel::Application::SetScreenUpdating);
    if (xls)
        FinishNativeXlsCleaning(workbookPath, *xls);
    else if (*format == WorkbookFormat::Xlsb)
        CleanPackageStylePart(fileSystem, workbookPath, BinaryStylePart(options));
    else
        CleanPackage(fileSystem, workbookPath, options);
    screenUpdating.Restore();
    for (const std::string& backup : claim.BackupsKept())
        ShowMessage(text::BackupKept(backup));
    if (claim.OtherNamesKept() > 0)
        ShowMessage(text::OtherLinksKept(claim.OtherNamesKept()));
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
