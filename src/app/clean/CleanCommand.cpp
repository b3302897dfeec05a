#include "cleaning/MemoryBudget.h"
#include "app/clean/CleanCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/clean/CleanOptions.h"
#include "ui/ConsolePopUp.h"
#include "cleaning/WorkbookJob.h"
#include "cleaning/CleanPackage.h"
#include "cleaning/CleanWorkbook.h"
#include "cleaning/CleanXls.h"
#include "cleaning/CleaningReport.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "formats/FormatError.h"
#include "platform/excel/ExcelApplication.h"
#include "fs/Interruption.h"
#include "fs/ReplaceFile.h"
#include "fs/SpareFile.h"
#include "fs/WorkbookClaim.h"
#include "errors/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "formats/Utf.h"
#include "text/ShownName.h"
#include "ui/Catalog.h"
#include "walk/WorkbookWalk.h"

namespace quendrel {

namespace {

namespace fs = std::filesystem;
namespace qfs = quendrel::fs;
using Json = nlohmann::ordered_json;

constexpr const char* kProgramName = "quendrel-clean";

void RegisterServices()
{
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
}

struct Outcome {
    // Compacted: no style went, but --compact rewrote the style part.
    // Skipped: not started, the batch having been stopped by a signal first.
    enum class Kind { Cleaned, Compacted, Unchanged, Refused, Failed, Skipped };
    Kind kind = Kind::Skipped;
    RunMessages messages;
    // What went wrong: of a refusal or failure, or of a workbook cleaned
    // whose folder could not be synced after.
    std::optional<ErrorFacts> failure;
    // The refusal is the claim's: --force would clean it all the same.
    bool forceWouldClean = false;
    CleaningReport report;
    std::chrono::milliseconds time{0};
    // Its replacement, handed to the batch's group, is yet to be renamed:
    // the job as it ended, and how many of its lines came before the hand-off.
    std::shared_ptr<qfs::PendingReplacement> pending;
    JobResult job;
    std::size_t linesBeforeHandOff = 0;
};

// One workbook to clean: as the user named it (or as found in a folder
// named), and its full path. A name that is no workbook, or a folder that
// cannot be read, comes with its outcome already.
struct Target {
    std::string name;
    std::string path;
    std::optional<Outcome> known;
};

// A line for the terminal: its names are quoted already where they must be
// (text::ShownName); nothing left in it may break the line.
std::string PrintableLine(std::string line)
{
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

// "NAME: what happened; what was done", the name as the user gave it, quoted
// only where it must be; with -v, the detail of the layer that failed on a
// line of its own below it.
void PrintErrorLines(std::ostream& err, const std::string& name, const ErrorFacts& facts, bool forceWouldClean,
                     bool verbose)
{
    const std::string shown = text::ShownName(name);
    err << PrintableLine(text::ErrorLine(shown, facts) + (forceWouldClean ? text::ForceHint() : std::string()))
        << '\n';
    if (verbose && !facts.detail.empty())
        err << PrintableLine(shown + ":     " + facts.detail) << '\n';
}

Outcome KnownOutcome(Outcome::Kind kind, ErrorFacts failure)
{
    Outcome outcome;
    outcome.kind = kind;
    outcome.failure = std::move(failure);
    return outcome;
}

// The targets the names give, each workbook once, in the order named; a name
// that is no workbook comes with its outcome.
std::vector<Target> CollectTargets(const CleanOptions& options, const std::vector<std::string>& names)
{
    walk::WalkOptions walkOptions;
    walkOptions.recursive = options.recursive;
    walkOptions.hidden = options.hidden;
    walkOptions.excludes = options.excludes;
    std::vector<Target> targets;
    for (walk::WalkedName& walked : walk::WalkNames(names, walkOptions)) {
        auto known = [&](Outcome::Kind kind, ErrorKind error) {
            const std::string detail = walked.error ? walked.error.message() : std::string();
            return KnownOutcome(kind, ErrorFacts{error, walked.name, detail, {}, {}});
        };
        const bool denied = walked.error == std::errc::permission_denied;
        std::optional<Outcome> outcome;
        switch (walked.problem) {
        case walk::NameProblem::None: break;
        case walk::NameProblem::Folder: outcome = known(Outcome::Kind::Refused, ErrorKind::IsAFolder); break;
        case walk::NameProblem::NotAWorkbook: outcome = known(Outcome::Kind::Refused, ErrorKind::NotAWorkbook); break;
        case walk::NameProblem::Missing: outcome = known(Outcome::Kind::Failed, ErrorKind::NoSuchFile); break;
        case walk::NameProblem::Unreadable:
            outcome = known(Outcome::Kind::Failed, denied ? ErrorKind::ReadPermissionDenied : ErrorKind::ReadFailed);
            break;
        case walk::NameProblem::FolderUnreadable:
            outcome = known(Outcome::Kind::Failed, denied ? ErrorKind::ReadPermissionDenied : ErrorKind::CannotReadFolder);
            break;
        }
        targets.push_back({std::move(walked.name), std::move(walked.path), std::move(outcome)});
    }
    return targets;
}

Outcome::Kind KindOf(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::Cleaned: return Outcome::Kind::Cleaned;
    case JobOutcome::Compacted: return Outcome::Kind::Compacted;
    case JobOutcome::Unchanged: return Outcome::Kind::Unchanged;
    case JobOutcome::Refused: return Outcome::Kind::Refused;
    case JobOutcome::NotStarted: return Outcome::Kind::Skipped;
    case JobOutcome::Failed: break;
    }
    return Outcome::Kind::Failed;
}

// The outcome `job` gives. Its failure names the workbook by the path the job
// was given; the lines put the user's name in its place.
void FillOutcome(Outcome& outcome, const JobResult& job, const CleanOptions& options)
{
    outcome.kind = KindOf(job.outcome);
    outcome.report = job.report;
    outcome.failure = job.failure;
    outcome.forceWouldClean = job.forceWouldClean;
    outcome.messages.removedStyles = outcome.report.removedCount;
    if (options.dryRun && (outcome.kind == Outcome::Kind::Cleaned || outcome.kind == Outcome::Kind::Unchanged)) {
        const std::size_t count = outcome.report.removedCount;
        if (count > 0)
            outcome.messages.countLine = outcome.messages.lines.size();
        outcome.messages.lines.push_back(count == 0 ? text::WouldRemoveNothing() : text::WouldRemove(count));
    }
}

Outcome CleanTarget(const Target& target, const CleanOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    CollectRunMessages collect(outcome.messages);
    CleaningOptions cleaning;
    cleaning.dryRun = options.dryRun;
    cleaning.compact = options.compact;
    cleaning.mergeFormats = options.mergeFormats;
    // Only -v and --json print the names.
    cleaning.wantNames = options.verbose || options.json;
    cleaning.force = options.force;
    cleaning.preserveTimestamps = options.preserveTimestamps;
    if (options.backup)
        cleaning.backupSuffix = options.backupSuffix;
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    // In a batch the cleaned workbook's rename comes with its group's commit.
    const qfs::HandOffToGroup handOff([&] { outcome.linesBeforeHandOff = outcome.messages.lines.size(); });
    JobResult job = RunWorkbookJob(*fileSystem, target.path, cleaning);
    FillOutcome(outcome, job, options);
    if (handOff.Pending()) {
        outcome.pending = handOff.Pending();
        outcome.job = std::move(job);
    }
    outcome.time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

// A handed-off job once its group is done with it (`error` null: renamed):
// a failure, or a stop that left it as it was, takes the place of the lines
// said after the hand-off.
void SettleOutcome(Outcome& outcome, const std::exception_ptr& error, const Target& target,
                   const CleanOptions& options)
{
    if (error) {
        SettleHandedOffJob(outcome.job, error, target.path);
        outcome.messages.lines.resize(std::min(outcome.linesBeforeHandOff, outcome.messages.lines.size()));
        FillOutcome(outcome, outcome.job, options);
    }
    outcome.pending.reset();
    outcome.job = JobResult{};
}

const char* OutcomeName(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::Cleaned: return "cleaned";
    case Outcome::Kind::Compacted: return "compacted";
    case Outcome::Kind::Unchanged: return "unchanged";
    case Outcome::Kind::Refused: return "refused";
    case Outcome::Kind::Failed: return "failed";
    case Outcome::Kind::Skipped: break;
    }
    return "not started";
}

// JSON holds text: a name that is not UTF-8 is given with U+FFFD where its
// bad bytes were.
std::string JsonText(const std::string& text) { return formats::Utf8FromUtf16(formats::Utf16FromUtf8(text)); }

Json OutcomeJson(const Target& target, const Outcome& outcome)
{
    auto size = [](const std::optional<std::uint64_t>& bytes) { return bytes ? Json(*bytes) : Json(nullptr); };
    auto count = [](const std::optional<std::size_t>& number) { return number ? Json(*number) : Json(nullptr); };
    Json names = Json::array();
    for (const std::string& name : outcome.report.removedNames)
        names.push_back(JsonText(name));
    const bool handled = outcome.kind == Outcome::Kind::Cleaned || outcome.kind == Outcome::Kind::Compacted ||
                         outcome.kind == Outcome::Kind::Unchanged;
    return Json{{"path", JsonText(target.name)},
                {"format", outcome.report.format.empty() ? Json(nullptr) : Json(outcome.report.format)},
                {"outcome", OutcomeName(outcome.kind)},
                {"removed", handled ? outcome.report.removedCount : 0},
                {"removedNames", handled ? names : Json::array()},
                {"pinnedFormats", handled ? outcome.report.pinnedFormats : 0},
                {"differingFormats", handled ? outcome.report.differingFormats.size() : 0},
                {"cellFormatsBefore", count(outcome.report.cellFormatsBefore)},
                {"cellFormatsAfter", count(outcome.report.cellFormatsAfter)},
                {"stylePartBytesBefore", size(outcome.report.stylePartBytesBefore)},
                {"stylePartBytesAfter", size(outcome.report.stylePartBytesAfter)},
                {"message", outcome.failure ? Json(JsonText(text::Said(*outcome.failure) +
                                                            (outcome.forceWouldClean ? text::ForceHint() : "")))
                                            : Json(nullptr)},
                {"detail", outcome.failure && !outcome.failure->detail.empty()
                               ? Json(JsonText(outcome.failure->detail))
                               : Json(nullptr)},
                {"timeMs", outcome.time.count()}};
}

class Batch {
public:
    Batch(const std::vector<Target>& targets, const CleanOptions& options, const CleanConsole& console)
        : targets_(targets)
        , options_(options)
        , console_(console)
        , outcomes_(targets.size())
        , done_(targets.size(), false)
    {
    }

    // Runs every target and prints the outcomes in the order of the targets.
    void Run()
    {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            // While this worker may clean more, a group not yet full waits for it.
            const qfs::GroupWorker feeding;
            for (std::size_t index = next++; index < targets_.size(); index = next++) {
                Outcome outcome = OutcomeOf(targets_[index]);
                const std::shared_ptr<qfs::PendingReplacement> pending = outcome.pending;
                {
                    std::lock_guard lock(mutex_);
                    outcomes_[index] = std::move(outcome);
                    if (!pending)
                        Done(index);
                }
                // Reported once renamed, or with what kept it from that.
                if (pending)
                    pending->WhenDone([this, index](std::exception_ptr error) { Settle(index, error); });
            }
        };
        std::vector<std::thread> workers;
        // Joined however the printing ends.
        const struct Joined {
            std::vector<std::thread>& threads;
            ~Joined()
            {
                for (std::thread& thread : threads)
                    thread.join();
            }
        } joined{workers};
        const std::size_t workerCount = std::min<std::size_t>(options_.jobs, targets_.size());
        // One workbook, and no progress line to keep up meanwhile: cleaned
        // here, without a thread to start and hand over to.
        const bool progressMayShow = console_.errIsTerminal && !options_.quiet && !options_.json;
        if (targets_.size() == 1 && !progressMayShow) {
            work();
            PrintAsTheyFinish();
            return;
        }
        try {
            workers.reserve(workerCount);
            for (std::size_t w = 0; w < workerCount; ++w)
                workers.emplace_back(work);
        } catch (const std::exception&) {
            // Threads (or the memory for them) ran out: the batch goes on with
            // those that started, or on this thread alone.
            if (workers.empty())
                work();
        }
        PrintAsTheyFinish();
    }

    // Under mutex_.
    void Done(std::size_t index)
    {
        done_[index] = true;
        ++finished_;
        // The printer waits for the next workbook in order only.
        if (index == printed_)
            changed_.notify_one();
    }

    // A workbook handed to its group, once the group is done with it: on
    // the group's committer, which nothing here may hold up for long.
    void Settle(std::size_t index, const std::exception_ptr& error) noexcept
    {
        const std::lock_guard lock(mutex_);
        try {
            SettleOutcome(outcomes_[index], error, targets_[index], options_);
        } catch (...) {
            outcomes_[index].kind = Outcome::Kind::Failed;
            outcomes_[index].messages.lines.clear();
            try {
                outcomes_[index].failure = ErrorFacts{ErrorKind::NotEnoughMemory, targets_[index].path, {}, {}, {}};
            } catch (...) {
            }
        }
        Done(index);
    }

    // What became of one target. Nothing leaves a worker: a workbook whose
    // cleaning, or whose message, ran out of memory is a failure, told with
    // the words made for that at the start.
    Outcome OutcomeOf(const Target& target) const noexcept
    {
        try {
            // After a stop, no workbook is started; the ones under way end at their next check.
            return target.known                      ? *target.known
                   : qfs::PendingInterruption() != 0 ? Outcome{}
                                                     : CleanTarget(target, options_);
        } catch (...) {
        }
        Outcome failed;
        failed.kind = Outcome::Kind::Failed;
        try {
            failed.failure = ErrorFacts{ErrorKind::NotEnoughMemory, target.path, {}, {}, {}};
        } catch (...) {
        }
        return failed;
    }

    std::size_t Count(Outcome::Kind kind) const
    {
        return static_cast<std::size_t>(
            std::count_if(outcomes_.begin(), outcomes_.end(), [kind](const Outcome& o) { return o.kind == kind; }));
    }

    // The workbooks cleaned, in the order named.
    std::vector<std::string> CleanedNames() const
    {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if (outcomes_[i].kind == Outcome::Kind::Cleaned || outcomes_[i].kind == Outcome::Kind::Compacted)
                names.push_back(text::ShownName(targets_[i].name));
        return names;
    }

    // The workbooks cleaned (and written) in the folder of `path`, as named.
    std::vector<std::string> CleanedBeside(const std::string& path) const
    {
        const fs::path folder = fs::path(path).parent_path();
        std::vector<std::string> names;
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if ((outcomes_[i].kind == Outcome::Kind::Cleaned || outcomes_[i].kind == Outcome::Kind::Compacted) &&
                !options_.dryRun && fs::path(targets_[i].path).parent_path() == folder)
                names.push_back(targets_[i].name);
        if (names.empty())
            names.push_back(path);
        return names;
    }

    std::size_t RemovedStyles() const
    {
        std::size_t total = 0;
        for (const Outcome& outcome : outcomes_)
            if (outcome.kind == Outcome::Kind::Cleaned)
                total += outcome.messages.removedStyles;
        return total;
    }

    void PrintAsTheyFinish()
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (printed_ < targets_.size()) {
            // Woken by the next workbook in order, or now and then for the progress line.
            changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return done_[printed_]; });
            const bool progress = console_.errIsTerminal && !options_.quiet && !options_.json
                                  && std::chrono::steady_clock::now() - start >= console_.progressAfter;
            std::size_t ready = printed_;
            while (ready < targets_.size() && done_[ready])
                ++ready;
            if (ready > printed_ && progressShown_)
                ClearProgress();
            for (; printed_ < ready; ++printed_)
                Print(targets_[printed_], outcomes_[printed_]);
            if (progress && printed_ < targets_.size())
                ShowProgress();
        }
        if (progressShown_)
            ClearProgress();
    }

    // Whether a workbook was cleaned whose folder could not be synced after
    // (or whose run failed once it was in place).
    bool AnyNotDurable() const
    {
        return std::any_of(outcomes_.begin(), outcomes_.end(), [](const Outcome& o) {
            return o.failure && o.kind != Outcome::Kind::Failed && o.kind != Outcome::Kind::Refused;
        });
    }

    // Whether a workbook's lines could not all be printed for want of memory.
    bool PrintFailed() const { return printFailed_; }

private:
    void Print(const Target& target, const Outcome& outcome)
    {
        try {
            PrintOutcome(target, outcome);
        } catch (const std::bad_alloc&) {
            printFailed_ = true;
            try {
                console_.err << kProgramName << ": " << text::NotEnoughMemory() << '\n' << std::flush;
            } catch (...) {
            }
        }
    }

    void PrintOutcome(const Target& target, const Outcome& outcome)
    {
        if (outcome.kind == Outcome::Kind::Skipped)
            return;
        if (options_.json) {
            console_.out << OutcomeJson(target, outcome).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n'
                         << std::flush;
        } else if (!options_.quiet) {
            // With --verbose, the names follow the line that counts them.
            const std::string shown = text::ShownName(target.name);
            for (std::size_t at = 0; at < outcome.messages.lines.size(); ++at) {
                console_.out << PrintableLine(shown + ": " + outcome.messages.lines[at]) << '\n';
                if (options_.verbose && at == outcome.messages.countLine) {
                    for (const std::string& name : outcome.report.removedNames)
                        console_.out << PrintableLine(shown + ":     " + name) << '\n';
                    if (outcome.report.pinnedFormats > 0)
                        console_.out << PrintableLine(shown + ": " +
                                                      text::Pinned(outcome.report.pinnedFormats,
                                                                   outcome.report.differingFormats.size()))
                                     << '\n';
                }
            }
            console_.out.flush();
        }
        // Every line of a problem names the workbook first, in the run's words.
        if (outcome.failure)
            PrintErrorLines(console_.err, target.name, *outcome.failure, outcome.forceWouldClean, options_.verbose);
        console_.err.flush();
    }

    void ShowProgress()
    {
        console_.err << "\r\033[K" << kProgramName << ": " << finished_ << "/" << targets_.size()
                     << " workbooks" << std::flush;
        progressShown_ = true;
    }

    void ClearProgress()
    {
        console_.err << "\r\033[K" << std::flush;
        progressShown_ = false;
    }

    const std::vector<Target>& targets_;
    const CleanOptions& options_;
    const CleanConsole& console_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> done_;
    std::size_t finished_ = 0;
    // The next workbook to print, in order.
    std::size_t printed_ = 0;
    bool progressShown_ = false;
    bool printFailed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A report lost on its way out (a full disk, a closed descriptor) makes the
// run a failure, not a success.
int CheckOutput(const CleanConsole& console, int status)
{
    errno = 0;
    console.out.flush();
    if (console.out)
        return status;
    const int reason = errno;
    console.err << kProgramName << ": " << text::CannotWriteOutput(reason != 0 ? std::strerror(reason) : "") << '\n'
                << std::flush;
    return status == kExitHandled ? kExitFailed : status;
}

} // namespace

int RunCleanCommand(const std::vector<std::string>& arguments, const CleanConsole& console)
{
    const ParsedCommandLine parsed = ParseCleanCommandLine(arguments);
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help: console.out << CleanUsageText(); return CheckOutput(console, kExitHandled);
    case ParsedCommandLine::Action::Version:
        console.out << CleanVersionText();
        return CheckOutput(console, kExitHandled);
    case ParsedCommandLine::Action::UsageError:
        console.err << kProgramName << ": " << parsed.error << "\n"
                    << "Try 'quendrel-clean --help' for more information.\n";
        return kExitUsage;
    case ParsedCommandLine::Action::Clean: break;
    }
    const CleanOptions& options = parsed.options;
    // Made now, while there is memory to make it.
    (void)text::NotEnoughMemory();
    MemoryBudget::SetLimit(options.maxMemory);
    std::vector<std::string> names = options.paths;
    if (options.filesFrom) {
        if (const auto error = walk::ReadNameList(*options.filesFrom, console.in, options.nullSeparated, names)) {
            console.err << kProgramName << ": --files-from: cannot read \"" << *options.filesFrom << "\": " << *error
                        << '\n';
            return kExitUsage;
        }
    }

    RegisterServices();
    ole::ScopedObjectFactory consolePopUp(scripting::kWshShellProgId, [] { return std::make_unique<ConsolePopUp>(); });

    const auto start = std::chrono::steady_clock::now();
    const std::vector<Target> targets = CollectTargets(options, names);
    // The cleaned workbooks are made durable and renamed in groups, while
    // the workers clean on.
    qfs::GroupCommit groupCommit(options.jobs, targets.size());
    CleanOptions batchOptions = options;
    if (!options.dryRun)
        batchOptions.jobs = static_cast<unsigned>(groupCommit.Workers());
    Batch batch(targets, batchOptions, console);
    {
        // Each worker finds the private file for its next workbook made ahead in its folder.
        const qfs::SpareFiles spares(options.dryRun ? 0 : targets.size());
        batch.Run();
    }
    // A folder whose sync failed holds workbooks cleaned and renamed: they
    // count as cleaned, and a line for each says what a power loss may undo.
    const std::vector<ErrorFacts> syncFailures = groupCommit.Finish();
    for (const ErrorFacts& failure : syncFailures)
        for (const std::string& name : batch.CleanedBeside(failure.path))
            PrintErrorLines(console.err, name, failure, false, options.verbose);
    console.err.flush();

    const int signalNumber = qfs::PendingInterruption();
    text::SummaryCounts counts;
    counts.cleaned = batch.Count(Outcome::Kind::Cleaned);
    counts.compacted = batch.Count(Outcome::Kind::Compacted);
    counts.unchanged = batch.Count(Outcome::Kind::Unchanged);
    counts.refused = batch.Count(Outcome::Kind::Refused);
    counts.failed = batch.Count(Outcome::Kind::Failed);
    counts.notStarted = batch.Count(Outcome::Kind::Skipped);
    counts.removed = batch.RemovedStyles();
    counts.dryRun = options.dryRun;
    counts.stopped = signalNumber != 0;
    if (options.json) {
        Json summary{{"summary", true},
                     {"workbooks", targets.size()},
                     {"cleaned", counts.cleaned},
                     {"compacted", counts.compacted},
                     {"unchanged", counts.unchanged},
                     {"refused", counts.refused},
                     {"failed", counts.failed},
                     {"removed", counts.removed},
                     {"dryRun", options.dryRun},
                     {"timeMs", std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count()}};
        if (signalNumber != 0) {
            summary["notStarted"] = counts.notStarted;
            summary["stoppedBy"] = qfs::SignalName(signalNumber);
        }
        console.out << summary.dump() << '\n' << std::flush;
    } else if (!options.quiet) {
        console.out << text::Summary(counts) << '\n';
        // What a stop left done: those are cleaned for good.
        if (signalNumber != 0)
            console.out << text::Stopped(qfs::SignalName(signalNumber), batch.CleanedNames()) << '\n';
        console.out << std::flush;
    }
    if (signalNumber != 0)
        return CheckOutput(console, qfs::InterruptedError(signalNumber).ExitStatus());
    // A workbook cleaned that a power loss may yet bring back is not a
    // success a script should take for granted: status 1, counted as cleaned.
    const bool allDurable = syncFailures.empty() && !batch.AnyNotDurable();
    return CheckOutput(console, counts.refused + counts.failed == 0 && allDurable && !batch.PrintFailed()
                                    ? kExitHandled
                                    : kExitFailed);
}

int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    return RunCleanCommand(arguments, CleanConsole{out, err});
}

} // namespace quendrel
