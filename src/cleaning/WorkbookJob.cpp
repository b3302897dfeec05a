// SPDX-License-Identifier: GPL-3.0-or-later
#include "cleaning/MemoryBudget.h"
#include "cleaning/WorkbookJob.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "cleaning/CleanWorkbook.h"
#include "cleaning/CleanXls.h"
#include "formats/FormatError.h"
#include "fs/Interruption.h"
#include "fs/WorkbookClaim.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"

namespace quendrel {

namespace {

constexpr std::array<std::pair<std::string_view, WorkbookFormat>, 5> kFormats{{
    {"xlsx", WorkbookFormat::Xlsx},
    {"xlsm", WorkbookFormat::Xlsm},
    {"xlam", WorkbookFormat::Xlam},
    {"xlsb", WorkbookFormat::Xlsb},
    {"xls", WorkbookFormat::Xls},
}};

} // namespace

std::optional<WorkbookFormat> FormatOfName(std::string_view name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    if (extension.empty())
        return std::nullopt;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, format] : kFormats)
        if (extension == known)
            return format;
    return std::nullopt;
}

std::string_view FormatName(WorkbookFormat format)
{
    for (const auto& [name, known] : kFormats)
        if (known == format)
            return name;
    return "";
}

bool IsWorkbookName(std::string_view name) { return FormatOfName(name).has_value(); }

bool IsRefusal(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::NotAWorkbook:
    case ErrorKind::DamagedWorkbook:
    case ErrorKind::EncryptedWorkbook:
    case ErrorKind::TooLarge:
    case ErrorKind::UnsupportedWorkbook:
    case ErrorKind::NoBuiltInStyle:
    case ErrorKind::ReadOnly:
    case ErrorKind::OpenInExcel:
    case ErrorKind::OpenInLibreOffice:
    case ErrorKind::ReadPermissionDenied:
    case ErrorKind::WritePermissionDenied:
    case ErrorKind::BeyondMemoryBudget:
    case ErrorKind::IsAFolder: return true;
    default: break;
    }
    return false;
}

bool IsRefusal(const std::exception& error) { return IsRefusal(FactsOf(error).kind); }

namespace {

// What the exception on its way says of the job, in `result`.
void RecordFailure(JobResult& result, const std::string& path)
{
    try {
        throw;
    } catch (const std::exception& error) {
        ErrorFacts facts = FactsOf(error);
        // The workbook is known by the name the job was given, whatever the
        // layer that failed named.
        facts.path = path;
        if (facts.kind == ErrorKind::Interrupted && !result.report.started)
            facts.kind = ErrorKind::NotStarted;
        switch (facts.kind) {
        case ErrorKind::NotStarted:
            // A stop before the claim (before its turn, in a batch): nothing of it was begun.
            result.outcome = JobOutcome::NotStarted;
            return;
        case ErrorKind::FolderNotSynced:
            // Renamed into place (the rename is what failed to be made
            // durable): cleaned, and told what a power loss may yet undo.
            result.outcome = result.report.removedCount > 0 ? JobOutcome::Cleaned : JobOutcome::Compacted;
            break;
        case ErrorKind::FailedAfterCleaning:
            result.outcome = result.report.removedCount > 0 ? JobOutcome::Cleaned
                             : result.report.rewritten      ? JobOutcome::Compacted
                                                            : JobOutcome::Unchanged;
            break;
        case ErrorKind::ReadOnly:
        case ErrorKind::OpenInExcel:
        case ErrorKind::OpenInLibreOffice:
            result.outcome = JobOutcome::Refused;
            result.forceWouldClean = true;
            break;
        default:
            // A stop (Interrupted) is a failure: what the run did has been put back.
            result.outcome = IsRefusal(facts.kind) ? JobOutcome::Refused : JobOutcome::Failed;
            break;
        }
        result.failure = std::move(facts);
    }
}

} // namespace

JobResult RunWorkbookJob(scripting::FileSystemObject& fileSystem, const std::string& path,
                         const CleaningOptions& options)
{
    JobResult result;
    try {
        const JobMemoryScope memory;
        result.report.namesWanted = options.wantNames;
        const ReportingTo reporting(result.report);
        CleanWorkbook(fileSystem, path, options);
        result.outcome = result.report.removedCount > 0 ? JobOutcome::Cleaned
                         : result.report.rewritten      ? JobOutcome::Compacted
                                                        : JobOutcome::Unchanged;
    } catch (const MemoryBudgetBusyError&) {
        // Not the workbook's doing: the caller answers it (the service: 503).
        throw;
    } catch (const std::exception&) {
        RecordFailure(result, path);
    }
    return result;
}

void SettleHandedOffJob(JobResult& result, const std::exception_ptr& error, const std::string& path)
{
    if (!error)
        return;
    // Its group's stop came before its rename: the workbook is as it was, not started.
    result.report.started = false;
    result.forceWouldClean = false;
    result.failure.reset();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        RecordFailure(result, path);
    }
}

CleaningReport SurveyCustomStyles(const std::string& path)
{
    if (!IsWorkbookName(path))
        throw Error(ErrorKind::NotAWorkbook, path,
                    "\"" + path + "\" is not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)");
    CleaningReport report;
    const ReportingTo reporting(report);
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    CleaningOptions options;
    options.dryRun = true;
    CleanWorkbook(*fileSystem, path, options);
    return report;
}

std::size_t CountCustomStyles(const std::string& path) { return SurveyCustomStyles(path).removedCount; }

} // namespace quendrel
