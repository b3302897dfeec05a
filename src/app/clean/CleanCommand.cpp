#include "app/clean/CleanCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/clean/CleanOptions.h"
#include "app/clean/ConsolePopUp.h"
#include "app/clean/StyleCount.h"
#include "cleaning/CleanWorkbook.h"
#include "cleaning/CleaningReport.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/fs/WorkbookClaim.h"
#include "platform/kernel/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"

namespace quendrel {

namespace {

namespace fs = std::filesystem;
namespace qfs = quendrel::fs;

constexpr const char* kProgramName = "quendrel-clean";

void RegisterServices()
{
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
}

// One workbook to clean: as the user named it (or as found in a folder
// named), and its full path.
struct Target {
    std::string name;
    std::string path;
};

struct Outcome {
    // Skipped: not started, the batch having been stopped by a signal first.
    enum class Kind { Cleaned, Unchanged, Failed, Skipped };
    Kind kind = Kind::Skipped;
    RunMessages messages;
    std::string error;
    CleaningReport report;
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

// The workbooks below `folder`, sorted; other files are skipped. Links met
// inside are not followed (a link named on the command line is). Each folder
// that cannot be read goes into `problems` with the reason.
std::vector<std::string> WorkbooksIn(const fs::path& folder, std::vector<std::pair<std::string, std::string>>& problems)
{
    std::vector<std::string> found;
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code statusError;
            const fs::file_status status = it->symlink_status(statusError);
            const std::string fileName = it->path().filename().string();
            if (fs::is_directory(status))
                folders.push_back(it->path());
            else if (fs::is_regular_file(status) && IsWorkbookName(fileName) && !qfs::IsLockFileName(fileName))
                found.push_back(it->path().string());
        }
        if (error)
            problems.emplace_back(current.string(), "cannot read the folder: " + error.message());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The targets the paths name, each workbook once. Each path that names no
// workbook is reported on `err` and counted in `failures`.
std::vector<Target> CollectTargets(const CleanOptions& options, std::ostream& err, std::size_t& failures)
{
    std::vector<Target> targets;
    std::vector<std::string> seen;
    auto add = [&](const std::string& name) {
        std::error_code error;
        const std::string path = fs::weakly_canonical(fs::absolute(name), error).string();
        const std::string key = error ? fs::absolute(name).lexically_normal().string() : path;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return;
        seen.push_back(key);
        targets.push_back({name, fs::absolute(name).lexically_normal().string()});
    };
    for (const std::string& name : options.paths) {
        std::error_code error;
        const fs::file_status status = fs::status(name, error);
        std::string problem;
        if (fs::is_directory(status)) {
            if (!options.recursive) {
                problem = "is a folder (use --recursive to clean the workbooks in it)";
            } else {
                std::vector<std::pair<std::string, std::string>> problems;
                for (const std::string& found : WorkbooksIn(name, problems))
                    add(found);
                for (const auto& [folder, what] : problems) {
                    err << SafeLine(std::string(kProgramName) + ": " + folder + ": " + what, folder, folder) << '\n';
                    ++failures;
                }
            }
        } else if (!fs::exists(status)) {
            problem = error && error != std::errc::no_such_file_or_directory ? error.message() : "no such file";
        } else if (!IsWorkbookName(name)) {
            problem = "not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)";
        } else {
            add(name);
        }
        if (!problem.empty()) {
            err << SafeLine(std::string(kProgramName) + ": " + name + ": " + problem, name, name) << '\n';
            ++failures;
        }
    }
    return targets;
}

Outcome CleanTarget(const Target& target, const CleanOptions& options)
{
    Outcome outcome;
    CollectRunMessages collect(outcome.messages);
    try {
        if (options.dryRun) {
            outcome.report = SurveyCustomStyles(target.path);
            const std::size_t count = outcome.report.removedCount;
            outcome.messages.removedStyles = count;
            outcome.messages.lines.push_back(count == 0 ? std::string("no custom styles to remove")
                                                        : "would remove " + std::to_string(count) + " custom styles");
        } else {
            CleaningOptions cleaning;
            cleaning.compact = options.compact;
            cleaning.force = options.force;
            if (options.backup)
                cleaning.backupSuffix = options.backupSuffix;
            auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
            const ReportingTo reporting(outcome.report);
            CleanChosenWorkbook(*fileSystem, target.path, cleaning);
            outcome.messages.removedStyles = outcome.report.removedCount;
        }
        outcome.kind = outcome.messages.removedStyles > 0 ? Outcome::Kind::Cleaned : Outcome::Kind::Unchanged;
    } catch (const qfs::InterruptedError& error) {
        // What the run did has been put back; the batch ends (see Batch::Run).
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = error.what();
    } catch (const qfs::WorkbookRefusedError& error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = std::string(error.what()) + " (--force cleans it all the same)";
    } catch (const std::exception& error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = error.what();
    }
    return outcome;
}

// Workbooks whose runs could meet on disk (Book.xls and Book.xlsb both use
// Book.xlsm as their intermediate, which Book.xlsm's own run renames) share
// a key, and run one after the other.
std::string MeetingKey(const Target& target)
{
    const fs::path path(target.path);
    std::string stem = path.stem().string();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path.parent_path().string() + "/" + stem;
}

std::vector<std::vector<std::size_t>> GroupTargets(const std::vector<Target>& targets)
{
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::string, std::size_t> groupOfKey;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto [it, added] = groupOfKey.try_emplace(MeetingKey(targets[i]), groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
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
        const auto groups = GroupTargets(targets_);
        std::atomic<std::size_t> nextGroup{0};
        std::vector<std::thread> workers;
        const std::size_t workerCount = std::min<std::size_t>(options_.jobs, groups.size());
        for (std::size_t w = 0; w < workerCount; ++w)
            workers.emplace_back([&] {
                for (std::size_t g = nextGroup++; g < groups.size(); g = nextGroup++)
                    for (std::size_t index : groups[g]) {
                        // After a stop, no workbook is started; the ones under way end at their next check.
                        Outcome outcome = qfs::PendingInterruption() != 0 ? Outcome{}
                                                                           : CleanTarget(targets_[index], options_);
                        std::lock_guard lock(mutex_);
                        outcomes_[index] = std::move(outcome);
                        done_[index] = true;
                        ++finished_;
                        changed_.notify_one();
                    }
            });
        PrintAsTheyFinish();
        for (std::thread& worker : workers)
            worker.join();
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
            if (outcomes_[i].kind == Outcome::Kind::Cleaned)
                names.push_back(ShownName(targets_[i].name));
        return names;
    }

    std::size_t RemovedStyles() const
    {
        std::size_t total = 0;
        for (const Outcome& outcome : outcomes_)
            total += outcome.messages.removedStyles;
        return total;
    }

private:
    void PrintAsTheyFinish()
    {
        const auto start = std::chrono::steady_clock::now();
        std::size_t printed = 0;
        std::unique_lock lock(mutex_);
        while (printed < targets_.size()) {
            // Woken by the next workbook in order, or now and then for the progress line.
            changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return done_[printed]; });
            const bool progress = console_.errIsTerminal && !options_.quiet
                                  && std::chrono::steady_clock::now() - start >= console_.progressAfter;
            std::size_t ready = printed;
            while (ready < targets_.size() && done_[ready])
                ++ready;
            if (ready > printed && progressShown_)
                ClearProgress();
            for (; printed < ready; ++printed)
                Print(targets_[printed], outcomes_[printed]);
            if (progress && printed < targets_.size())
                ShowProgress();
        }
        if (progressShown_)
            ClearProgress();
    }

    void Print(const Target& target, const Outcome& outcome)
    {
        if (!options_.quiet) {
            for (const std::string& line : outcome.messages.lines)
                console_.out << SafeLine(target.name + ": " + line, target.name, target.path) << '\n';
            console_.out.flush();
        }
        if (outcome.kind == Outcome::Kind::Failed)
            console_.err << ErrorLine(target.name, target.path, outcome.error) << '\n' << std::flush;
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
    bool progressShown_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

std::string Plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A report lost on its way out (a full disk, a closed descriptor) makes the
// run a failure, not a success.
int CheckOutput(const CleanConsole& console, int status)
{
    errno = 0;
    console.out.flush();
    if (console.out)
        return status;
    const int reason = errno;
    console.err << kProgramName << ": cannot write to standard output"
                << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n' << std::flush;
    return status == kExitHandled ? kExitFailed : status;
}

} // namespace

void CleanChosenWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                         const CleaningOptions& options)
{
    CleanWorkbook(fileSystem, workbookPath, options);
}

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

    RegisterServices();
    ole::ScopedObjectFactory consolePopUp(scripting::kWshShellProgId, [] { return std::make_unique<ConsolePopUp>(); });

    std::size_t namingFailures = 0;
    const std::vector<Target> targets = CollectTargets(options, console.err, namingFailures);
    Batch batch(targets, options, console);
    std::vector<std::string> syncFailures;
    {
        qfs::DeferredFolderSync folderSync;
        batch.Run();
        syncFailures = folderSync.Finish();
    }
    for (const std::string& failure : syncFailures)
        console.err << SafeLine(std::string(kProgramName) + ": " + failure, "", "") << '\n';
    console.err.flush();

    const int signalNumber = qfs::PendingInterruption();
    const std::size_t failed = batch.Count(Outcome::Kind::Failed) + namingFailures + syncFailures.size();
    if (!options.quiet) {
        const std::size_t cleaned = batch.Count(Outcome::Kind::Cleaned);
        const std::size_t unchanged = batch.Count(Outcome::Kind::Unchanged);
        const std::size_t removed = batch.RemovedStyles();
        console.out << Plural(cleaned, "workbook", "workbooks") << (options.dryRun ? " to clean, " : " cleaned, ")
                    << unchanged << " unchanged, " << failed << " failed";
        if (signalNumber != 0)
            console.out << ", " << batch.Count(Outcome::Kind::Skipped) << " not started";
        console.out << "; " << Plural(removed, "style", "styles") << (options.dryRun ? " to remove\n" : " removed\n");
        if (signalNumber != 0) {
            // What a stop left done: those are cleaned for good.
            const std::vector<std::string> names = batch.CleanedNames();
            console.out << "Stopped by " << qfs::SignalName(signalNumber) << "; "
                        << (names.empty() ? std::string("no workbook was cleaned before the stop")
                                          : std::string("cleaned before the stop: "));
            for (std::size_t i = 0; i < names.size(); ++i)
                console.out << (i > 0 ? ", " : "") << names[i];
            console.out << '\n';
        }
        console.out << std::flush;
    }
    if (signalNumber != 0)
        return CheckOutput(console, qfs::InterruptedError(signalNumber).ExitStatus());
    return CheckOutput(console, failed == 0 ? kExitHandled : kExitFailed);
}

int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    return RunCleanCommand(arguments, CleanConsole{out, err});
}

} // namespace quendrel
