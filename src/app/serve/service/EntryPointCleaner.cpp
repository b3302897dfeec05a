#include "cleaning/MemoryBudget.h"
#include "app/serve/service/EntryPointCleaner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "ui/ConsolePopUp.h"
#include "cleaning/CleaningReport.h"
#include "fs/ReplaceFile.h"
#include "cleaning/WorkbookJob.h"
#include "cleaning/CleanWorkbook.h"
#include "platform/excel/ExcelApplication.h"
#include "fs/FileError.h"
#include "fs/FileOperations.h"
#include "fs/Interruption.h"
#include "ui/Catalog.h"
#include "fs/WorkbookClaim.h"
#include "errors/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/PackageParts.h"
#include "platform/shell/ShellApplication.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::serve {

namespace {

Outcome OutcomeOf(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::Cleaned: return Outcome::Cleaned;
    case JobOutcome::Compacted: return Outcome::Compacted;
    case JobOutcome::Unchanged: return Outcome::Unchanged;
    case JobOutcome::Refused: return Outcome::Refused;
    case JobOutcome::NotStarted:
    case JobOutcome::Failed: break;
    }
    return Outcome::Failed;
}

// The technical detail of a failure, as the file layer or the formats told
// it, may name the service's own copy: a client never learns the service's
// paths, and knows its workbook by its own name.
std::string WithoutPrivatePath(std::string detail, const std::string& workPath, const std::string& clientName)
{
    for (auto at = detail.find(workPath); !workPath.empty() && at != std::string::npos;
         at = detail.find(workPath, at + clientName.size()))
        detail.replace(at, workPath.size(), clientName);
    return detail;
}

} // namespace

struct EntryPointCleaner::Registrations {
    Registrations()
        : popUp(scripting::kWshShellProgId, [] { return std::make_unique<ConsolePopUp>(); })
    {
    }
    ole::ScopedObjectFactory popUp;
};

// A work folder taken for one cleaning, emptied and given back at its end.
class EntryPointCleaner::WorkFolder {
public:
    explicit WorkFolder(EntryPointCleaner& owner) : owner_(owner), path_(owner.TakeWorkFolder()) {}
    ~WorkFolder()
    {
        EmptyFolder(path_);
        owner_.GiveBack(std::move(path_));
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    EntryPointCleaner& owner_;
    std::filesystem::path path_;
};

EntryPointCleaner::EntryPointCleaner(std::filesystem::path folder)
    : folder_(std::move(folder))
{
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
    registrations_ = std::make_unique<Registrations>();
}

EntryPointCleaner::~EntryPointCleaner() = default;

std::filesystem::path EntryPointCleaner::TakeWorkFolder()
{
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
        std::filesystem::path folder = std::move(idle_.back());
        idle_.pop_back();
        return folder;
    }
    std::filesystem::path folder = folder_ / ("job-" + std::to_string(made_++));
    fs::CreateFolder(folder.string());
    return folder;
}

void EntryPointCleaner::GiveBack(std::filesystem::path folder)
{
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(folder));
}

CleanedWorkbook EntryPointCleaner::Clean(const UploadFile& upload, const CleaningRequest& request)
{
    const auto start = std::chrono::steady_clock::now();
    CleanedWorkbook cleaned;
    CleaningResult& result = cleaned.result;
    result.path = request.clientName;
    result.format = request.format;
    result.dryRun = request.dryRun;

    RunMessages messages;
    std::string workPath;
    std::optional<ErrorFacts> failure;
    try {
        const WorkFolder work(*this);
        workPath = (work.Path() / ("workbook." + std::string(FormatName(request.format)))).string();
        upload.LinkAs(workPath);
        const CollectRunMessages collect(messages);
        CleaningOptions options;
        options.compact = request.compact;
        options.mergeFormats = request.mergeFormats;
        options.wantNames = request.names;
        options.dryRun = request.dryRun;
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        // The copy lives as long as the request: no sync makes it safer.
        const fs::ScratchReplacements scratch;
        JobResult job = RunWorkbookJob(*fileSystem, workPath, options);
        result.outcome = OutcomeOf(job.outcome);
        failure = std::move(job.failure);
        const CleaningReport& report = job.report;
        result.removed = report.removedCount;
        result.removedNames = report.removedNames;
        result.pinnedFormats = report.pinnedFormats;
        result.differingFormats = report.differingFormats.size();
        result.rewritten = report.rewritten;
        result.cellFormatsBefore = report.cellFormatsBefore;
        result.cellFormatsAfter = report.cellFormatsAfter;
        result.styleBytesBefore = report.stylePartBytesBefore;
        const bool handled = result.outcome != Outcome::Refused && result.outcome != Outcome::Failed;
        if (!request.dryRun && handled) {
            result.styleBytesAfter = report.stylePartBytesAfter;
            cleaned.bytes = fs::OpenRegularFile(workPath, "read the cleaned workbook");
            struct stat status {};
            if (::fstat(cleaned.bytes.Get(), &status) != 0)
                throw fs::FileError("read the cleaned workbook", workPath, errno);
            cleaned.size = static_cast<std::uint64_t>(status.st_size);
        }
    } catch (const MemoryBudgetBusyError&) {
        // No room in time: the upload may come again.
        result.outcome = Outcome::Failed;
        result.busy = true;
    } catch (const std::exception& error) {
        // The work folder, the upload's link or the cleaned copy: the service's own.
        result.outcome = IsRefusal(error) ? Outcome::Refused : Outcome::Failed;
        failure = FactsOf(error);
    }
    if (failure) {
        // In the request's language; the client's name is the result's path.
        result.message = text::Said(*failure);
        result.detail = WithoutPrivatePath(failure->detail, workPath, request.clientName);
    }
    if (result.outcome == Outcome::Refused || result.outcome == Outcome::Failed) {
        cleaned.bytes.Reset();
        cleaned.size = 0;
        result.removed = 0;
        result.styleBytesAfter.reset();
    }
    result.time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return cleaned;
}

} // namespace quendrel::serve
