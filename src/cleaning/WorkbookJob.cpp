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
#include "platform/fs/Interruption.h"
#include "platform/fs/WorkbookClaim.h"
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

bool IsRefusal(const std::exception& error)
{
    if (const auto* format = dynamic_cast<const formats::FormatError*>(&error))
        return format->Kind() != formats::FormatErrorKind::ReadFailed;
    return dynamic_cast<const fs::WorkbookRefusedError*>(&error) != nullptr;
}

namespace {

// What the exception on its way says of the job, in `result`.
void RecordFailure(JobResult& result, const std::string& path)
{
    try {
        throw;
    } catch (const fs::InterruptedError& error) {
        // A stop before the claim (before its turn, in a batch): nothing of it was begun.
        result.outcome = result.report.started ? JobOutcome::Failed : JobOutcome::NotStarted;
        if (result.report.started)
            result.message = text::Problem(error, path);
    } catch (const fs::WorkbookRefusedError& error) {
        result.outcome = JobOutcome::Refused;
        result.message = text::Problem(error);
        result.forceWouldClean = true;
    } catch (const std::exception& error) {
        // A stop (fs::InterruptedError) is a failure: what the run did has
        // been put back.
        result.outcome = IsRefusal(error) ? JobOutcome::Refused : JobOutcome::Failed;
        result.message = text::Problem(error, path);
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
    result.message.clear();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        RecordFailure(result, path);
    }
}

CleaningReport SurveyCustomStyles(const std::string& path)
{
    if (!IsWorkbookName(path))
        throw Error("\"" + path + "\" is not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)");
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
