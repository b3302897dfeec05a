#include "cleaning/MemoryBudget.h"
#include "app/clean/CleanCommand.h"

#include <fnmatch.h>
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
#include <unordered_set>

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
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/fs/WorkbookClaim.h"
#include "platform/kernel/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "text/Utf.h"
#include "ui/Catalog.h"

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
    std::string error;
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

// Names that hold control characters or are not UTF-8 are printed quoted, as
// GNU ls's shell-escape style does, so that no name can make a line of its
// own or pass for another.
std::string ShownName(const std::string& name)
{
    // The length of the printable UTF-8 character at `at`, or 0.
    auto printableLength = [&](size_t at) -> size_t {
        const auto lead = static_cast<unsigned char>(name[at]);
        if (lead < 0x20 || lead == 0x7F)
            return 0;
        if (lead < 0x80)
            return 1;
        const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || at + length > name.size())
            return 0;
        char32_t code = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[at + k]);
            if ((next & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool control = code >= 0x80 && code <= 0x9F;
        if (overlong || control || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return 0;
        return length;
    };
    bool plain = true;
    for (size_t at = 0; at < name.size() && plain;) {
        const size_t length = printableLength(at);
        plain = length > 0;
        at += length;
    }
    if (plain)
        return name;
    std::string quoted;
    enum class In { Nothing, Quotes, Escapes } in = In::Nothing;
    for (size_t at = 0; at < name.size();) {
        if (const size_t length = printableLength(at); length > 0) {
            if (in != In::Quotes)
                quoted += in == In::Escapes ? "''" : "'";
            in = In::Quotes;
            if (name[at] == '\'')
                quoted += "'\\''";
            else
                quoted.append(name, at, length);
            at += length;
            continue;
        }
        if (in != In::Escapes)
            quoted += in == In::Quotes ? "'$'" : "$'";
        in = In::Escapes;
        const auto byte = static_cast<unsigned char>(name[at++]);
        switch (byte) {
        case '\a': quoted += "\\a"; break;
        case '\b': quoted += "\\b"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\v': quoted += "\\v"; break;
        case '\f': quoted += "\\f"; break;
        case '\r': quoted += "\\r"; break;
        default:
            quoted += '\\';
            quoted += static_cast<char>('0' + (byte >> 6));
            quoted += static_cast<char>('0' + ((byte >> 3) & 7));
            quoted += static_cast<char>('0' + (byte & 7));
        }
    }
    quoted += '\'';
    return quoted;
}

// A line for the terminal about one workbook: its names quoted where they
// must be, and nothing else left that could break the line.
std::string SafeLine(std::string line, const std::string& name, const std::string& path)
{
    for (const std::string& raw : {path, name}) {
        const std::string shown = ShownName(raw);
        if (raw.empty() || shown == raw)
            continue;
        for (auto at = line.find(raw); at != std::string::npos; at = line.find(raw, at + shown.size()))
            line.replace(at, raw.size(), shown);
    }
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

std::string ErrorLine(const std::string& name, const std::string& path, const std::string& detail)
{
    // The platform's messages usually name the file already.
    if (detail.find(name) != std::string::npos || detail.find(path) != std::string::npos)
        return SafeLine(std::string(kProgramName) + ": " + detail, name, path);
    return SafeLine(std::string(kProgramName) + ": " + name + ": " + detail, name, path);
}

bool IsHidden(const std::string& fileName) { return !fileName.empty() && fileName[0] == '.'; }

// A glob without a slash is matched against the name alone, at any depth; one
// with a slash against the path below the folder named (as fd and ripgrep do).
bool Excluded(const CleanOptions& options, const fs::path& entry, const fs::path& folder)
{
    if (options.excludes.empty())
        return false;
    const fs::path relative = entry.lexically_relative(folder);
    const std::string name = relative.filename().string();
    const std::string path = relative.generic_string();
    for (const std::string& glob : options.excludes) {
        const bool byPath = glob.find('/') != std::string::npos;
        if (::fnmatch(glob.c_str(), byPath ? path.c_str() : name.c_str(), byPath ? FNM_PATHNAME : 0) == 0)
            return true;
    }
    return false;
}

// The workbooks below `folder`, sorted; other files are skipped, and hidden
// names and excluded ones unless asked. Links met inside are not followed (a
// link named on the command line is). Each folder that cannot be read goes
// into `problems` with the reason.
std::vector<std::string> WorkbooksIn(const fs::path& folder, const CleanOptions& options,
                                     std::vector<std::pair<std::string, std::string>>& problems)
{
    std::vector<std::string> found;
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const std::string fileName = it->path().filename().string();
            if ((!options.hidden && IsHidden(fileName)) || Excluded(options, it->path(), folder))
                continue;
            std::error_code statusError;
            const fs::file_status status = it->symlink_status(statusError);
            if (fs::is_directory(status))
                folders.push_back(it->path());
            else if (fs::is_regular_file(status) && IsWorkbookName(fileName) && !qfs::IsLockFileName(fileName))
                found.push_back(it->path().string());
        }
        if (error)
            problems.emplace_back(current.string(), text::CannotReadFolder(error.message()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

Outcome KnownOutcome(Outcome::Kind kind, std::string error)
{
    Outcome outcome;
    outcome.kind = kind;
    outcome.error = std::move(error);
    return outcome;
}

// The targets the names give, each workbook once, in the order named.
std::vector<Target> CollectTargets(const CleanOptions& options, const std::vector<std::string>& names)
{
    std::vector<Target> targets;
    std::unordered_set<std::string> seen;
    // Memory running out is an exception here too, never an abort.
    auto absoluteOf = [](const std::string& name) {
        std::error_code error;
        const fs::path absolute = fs::absolute(name, error);
        if (error)
            throw std::bad_alloc();
        return absolute.lexically_normal();
    };
    auto canonicalOf = [](const fs::path& absolute) {
        std::error_code error;
        fs::path path = fs::weakly_canonical(absolute, error);
        return error ? absolute : path;
    };
    auto addAs = [&](const std::string& name, const fs::path& absolute, const fs::path& canonical) {
        if (seen.insert(canonical.string()).second)
            targets.push_back({name, absolute.string(), std::nullopt});
    };
    auto add = [&](const std::string& name) {
        const fs::path absolute = absoluteOf(name);
        addAs(name, absolute, canonicalOf(absolute));
    };
    auto problem = [&](const std::string& name, Outcome::Kind kind, std::string what) {
        targets.push_back({name, name, KnownOutcome(kind, std::move(what))});
    };
    for (const std::string& name : names) {
        std::error_code error;
        const fs::file_status status = fs::status(name, error);
        if (fs::is_directory(status)) {
            if (!options.recursive) {
                problem(name, Outcome::Kind::Refused, text::IsAFolder());
                continue;
            }
            std::vector<std::pair<std::string, std::string>> problems;
            // The walk follows no link: below the folder, a name is its own canonical path.
            const fs::path folder = absoluteOf(name);
            const fs::path canonicalFolder = canonicalOf(folder);
            for (const std::string& found : WorkbooksIn(name, options, problems)) {
                const fs::path below = fs::path(found).lexically_relative(name);
                if (below.empty() || *below.begin() == "..")
                    add(found);
                else
                    addAs(found, (folder / below).lexically_normal(), (canonicalFolder / below).lexically_normal());
            }
            for (auto& [folder, what] : problems)
                problem(folder, Outcome::Kind::Failed, std::move(what));
        } else if (!fs::exists(status)) {
            problem(name, Outcome::Kind::Failed,
                    error && error != std::errc::no_such_file_or_directory ? error.message() : text::NoSuchFile());
        } else if (!IsWorkbookName(name)) {
            problem(name, Outcome::Kind::Refused, text::NotAWorkbook());
        } else {
            add(name);
        }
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

// The outcome `job` gives, its messages naming the workbook as the user named it.
void FillOutcome(Outcome& outcome, const JobResult& job, const Target& target, const CleanOptions& options)
{
    outcome.kind = KindOf(job.outcome);
    outcome.report = job.report;
    outcome.error = job.message;
    if (job.forceWouldClean)
        outcome.error += text::ForceHint();
    outcome.messages.removedStyles = outcome.report.removedCount;
    if (options.dryRun && (outcome.kind == Outcome::Kind::Cleaned || outcome.kind == Outcome::Kind::Unchanged)) {
        const std::size_t count = outcome.report.removedCount;
        outcome.messages.lines.push_back(count == 0 ? text::WouldRemoveNothing() : text::WouldRemove(count));
    }
    // A message names the workbook as the user named it, as every line does.
    for (auto at = outcome.error.find(target.path); !target.path.empty() && at != std::string::npos;
         at = outcome.error.find(target.path, at + target.name.size()))
        outcome.error.replace(at, target.path.size(), target.name);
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
    FillOutcome(outcome, job, target, options);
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
        FillOutcome(outcome, outcome.job, target, options);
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
std::string JsonText(const std::string& text) { return Utf8FromUtf16(Utf16FromUtf8(text)); }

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
                {"message", outcome.error.empty() ? Json(nullptr) : Json(JsonText(outcome.error))},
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
                outcomes_[index].error = text::NotEnoughMemory();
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
            failed.error = text::NotEnoughMemory();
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
                names.push_back(ShownName(targets_[i].name));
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
            const std::string countLine = options_.dryRun ? text::WouldRemove(outcome.report.removedCount)
                                                          : Utf8FromUtf16(text::RemovedStyles(outcome.report.removedCount));
            for (const std::string& line : outcome.messages.lines) {
                console_.out << SafeLine(target.name + ": " + line, target.name, target.path) << '\n';
                if (options_.verbose && line == countLine) {
                    for (const std::string& name : outcome.report.removedNames)
                        console_.out << SafeLine(target.name + ":     " + name, target.name, target.path) << '\n';
                    if (outcome.report.pinnedFormats > 0)
                        console_.out << SafeLine(target.name + ": " +
                                                     text::Pinned(outcome.report.pinnedFormats,
                                                                  outcome.report.differingFormats.size()),
                                                 target.name, target.path)
                                     << '\n';
                }
            }
            console_.out.flush();
        }
        // Problems with the names are told in the run's own words; what the
        // cleaning reports keeps its detail, after a word in the run's language.
        if (outcome.kind == Outcome::Kind::Failed || outcome.kind == Outcome::Kind::Refused)
            console_.err << ErrorLine(target.name, target.path,
                                      target.known ? outcome.error : text::FailureDetail(outcome.error))
                         << '\n' << std::flush;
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

// The names of --files-from, one a line or NUL-separated; empty ones are
// skipped.
bool ReadNames(const CleanOptions& options, std::istream& in, std::vector<std::string>& names, std::string& error)
{
    std::ifstream file;
    std::istream* source = &in;
    if (*options.filesFrom != "-") {
        file.open(*options.filesFrom, std::ios::binary);
        if (!file) {
            error = "--files-from: cannot read \"" + *options.filesFrom + "\": " + std::strerror(errno);
            return false;
        }
        source = &file;
    }
    const char separator = options.nullSeparated ? '\0' : '\n';
    for (std::string name; std::getline(*source, name, separator);) {
        if (!options.nullSeparated && !name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty())
            names.push_back(name);
    }
    return true;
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
        std::string error;
        if (!ReadNames(options, console.in, names, error)) {
            console.err << kProgramName << ": " << error << '\n';
            return kExitUsage;
        }
    }

    RegisterServices();
    ole::ScopedObjectFactory consolePopUp(scripting::kWshShellProgId, [] { return std::make_unique<ConsolePopUp>(); });

    const auto start = std::chrono::steady_clock::now();
    const std::vector<Target> targets = CollectTargets(options, names);
    // The cleaned workbooks are made durable and renamed in groups, while
    // the workers clean on.
    qfs::GroupCommit groupCommit(options.jobs);
    CleanOptions batchOptions = options;
    if (!options.dryRun)
        batchOptions.jobs = static_cast<unsigned>(groupCommit.Workers());
    Batch batch(targets, batchOptions, console);
    batch.Run();
    const std::vector<std::string> syncFailures = groupCommit.Finish();
    for (const std::string& failure : syncFailures)
        console.err << SafeLine(std::string(kProgramName) + ": " + text::FailureDetail(failure), "", "") << '\n';
    console.err.flush();

    const int signalNumber = qfs::PendingInterruption();
    text::SummaryCounts counts;
    counts.cleaned = batch.Count(Outcome::Kind::Cleaned);
    counts.compacted = batch.Count(Outcome::Kind::Compacted);
    counts.unchanged = batch.Count(Outcome::Kind::Unchanged);
    counts.refused = batch.Count(Outcome::Kind::Refused);
    counts.failed = batch.Count(Outcome::Kind::Failed) + syncFailures.size();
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
    return CheckOutput(console, counts.refused + counts.failed == 0 && !batch.PrintFailed() ? kExitHandled : kExitFailed);
}

int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    return RunCleanCommand(arguments, CleanConsole{out, err});
}

} // namespace quendrel
