// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One workbook, from its name to its report: the job the command line, the
// window's list and the web service all run. The format is decided once,
// from the name; the workbook is claimed (found, opened and checked once, its
// folder and file held as descriptors); the style part is found once and the
// core runs on its bytes; then, unless it is a dry run, the result replaces
// the workbook. A dry run is the same job without that commit.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cleaning/CleaningOptions.h"
#include "cleaning/CleaningReport.h"
#include "errors/Errors.h"

namespace quendrel {

namespace scripting {
class FileSystemObject;
}

// The formats a workbook may have, by the extension of its name.
enum class WorkbookFormat { Xlsx, Xlsm, Xlam, Xlsb, Xls };

// The format a name's extension (in any case) gives, or nothing.
[[nodiscard]] std::optional<WorkbookFormat> FormatOfName(std::string_view name);
// "xlsx", "xlsm", "xlam", "xlsb", "xls".
[[nodiscard]] std::string_view FormatName(WorkbookFormat format);
// Whether `name` names a workbook by its extension.
[[nodiscard]] bool IsWorkbookName(std::string_view name);

enum class JobOutcome {
    Cleaned,   // custom styles went (in a dry run: would go)
    Compacted, // none went, but --compact rewrote the style part
    Unchanged, // nothing to remove: nothing written
    Refused,   // the workbook needs something of its user first; untouched
    Failed,    // something went wrong on the way; untouched
    NotStarted, // a stop came before its turn: nothing read, nothing changed
};

struct JobResult {
    JobOutcome outcome = JobOutcome::Failed;
    CleaningReport report;
    // Of a refusal or failure, or of a workbook cleaned whose folder could
    // not be synced after: what went wrong, as data (the catalog words it).
    // Its path is the one the job was given.
    std::optional<ErrorFacts> failure;
    // The refusal is the claim's (open elsewhere, read-only): --force would
    // clean it all the same.
    bool forceWouldClean = false;
};

// What a refusal is: the workbook is as it was, and cleaning it needs
// something of the user (close it, remove the password, mend it). Anything
// else that went wrong is a failure.
[[nodiscard]] bool IsRefusal(const std::exception& error);
[[nodiscard]] bool IsRefusal(ErrorKind kind) noexcept;

// Runs the job on the workbook at `path` through `fileSystem`; the run's
// messages go through ShowMessage as they come. Never throws for the
// workbook's sake: what went wrong is the result's outcome and message. A
// stop (fs::InterruptedError) is a failure, as is running out of memory.
// MemoryBudgetBusyError (no room in the budget within the caller's wait
// limit, which only the service sets) is thrown: nothing was done.
[[nodiscard]] JobResult RunWorkbookJob(scripting::FileSystemObject& fileSystem, const std::string& path,
                                       const CleaningOptions& options);

// A job whose replacement was handed to a batch's group (fs::HandOffToGroup)
// ends as if it were replaced; once the group is done with it, `error` (null:
// renamed) makes `result` final. A stop that came before its rename leaves
// it not started, as it leaves the workbook.
void SettleHandedOffJob(JobResult& result, const std::exception_ptr& error, const std::string& path);

// The dry run's report on the workbook at `path`, its own file-system object
// and no message shown; throws what the run would (a package without a style
// sheet has none to remove: 0).
[[nodiscard]] CleaningReport SurveyCustomStyles(const std::string& path);
[[nodiscard]] std::size_t CountCustomStyles(const std::string& path);

} // namespace quendrel
