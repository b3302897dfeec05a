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
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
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
};

std::string ErrorLine(const std::string& name, const std::string& detail)
{
    // The platform's messages usually name the file already.
    if (detail.find(name) != std::string::npos)
        return std::string(kProgramName) + ": " + detail;
    return std::string(kProgramName) + ": " + name + ": " + detail;
}

bool IsLeftoverName(const std::string& fileName)
{
    // The spreadsheet programs' lock files carry a workbook's extension.
    return fileName.rfind("~$", 0) == 0 || fileName.rfind(".~lock.", 0) == 0;
}

// The workbooks below `folder`, sorted; other files are skipped, and links to
// folders are not followed, nor folders the user may not read.
std::vector<std::string> WorkbooksIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        std::error_code error;
        const std::string fileName = it->path().filename().string();
        if (it->is_regular_file(error) && IsWorkbookName(fileName) && !IsLeftoverName(fileName))
            found.push_back(it->path().string());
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
                try {
                    for (const std::string& found : WorkbooksIn(name))
                        add(found);
                } catch (const fs::filesystem_error& walk) {
                    problem = "cannot read the folder: " + walk.code().message();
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
            err << kProgramName << ": " << name << ": " << problem << '\n';
            ++failures;
        }
    }
    return targets;
}

// Keeps the original beside the workbook as NAME~, replacing an earlier
// backup; never writes through a link of that name.
void MakeBackup(const std::string& path)
{
    const std::string backup = path + "~";
    std::error_code error;
    const fs::file_status existing = fs::symlink_status(backup, error);
    if (fs::is_directory(existing))
        throw PlatformError("Cannot keep a backup of \"" + path + "\": \"" + backup + "\" is a folder");
    // The copy is made under a hidden name and renamed over an earlier
    // backup, so that a copy that fails midway does not cost the user that one.
    const fs::path backupPath(backup);
    std::string partial = (backupPath.parent_path() / ("." + backupPath.filename().string() + ".XXXXXX")).string();
    const int partialFd = ::mkstemp(partial.data());
    if (partialFd < 0)
        throw PlatformError("Cannot keep a backup of \"" + path + "\" as \"" + backup + "\": " + std::strerror(errno));
    ::close(partialFd);
    struct RemoveUnlessKept {
        const std::string& name;
        bool kept = false;
        ~RemoveUnlessKept()
        {
            std::error_code ignored;
            if (!kept)
                fs::remove(name, ignored);
        }
    } partialFile{partial};
    if (!fs::copy_file(path, partial, fs::copy_options::overwrite_existing, error))
        throw PlatformError("Cannot keep a backup of \"" + path + "\" as \"" + backup + "\": " + error.message());
    fs::rename(partial, backup, error);
    if (error)
        throw PlatformError("Cannot replace the backup \"" + backup + "\": " + error.message());
    partialFile.kept = true;
}

Outcome CleanTarget(const Target& target, const CleanOptions& options)
{
    Outcome outcome;
    CollectRunMessages collect(outcome.messages);
    try {
        if (options.dryRun) {
            const std::size_t count = CountCustomStyles(target.path);
            outcome.messages.removedStyles = count;
            outcome.messages.lines.push_back(count == 0 ? std::string("no custom styles to remove")
                                                        : "would remove " + std::to_string(count) + " custom styles");
        } else {
            if (options.backup)
                MakeBackup(target.path);
            auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
            CleanChosenWorkbook(*fileSystem, target.path, CleaningOptions{options.compact});
        }
        outcome.kind = outcome.messages.removedStyles > 0 ? Outcome::Kind::Cleaned : Outcome::Kind::Unchanged;
    } catch (const qfs::InterruptedError& error) {
        // What the run did has been put back; the batch ends (see Batch::Run).
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = error.what();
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
                console_.out << target.name << ": " << line << '\n';
            console_.out.flush();
        }
        if (outcome.kind == Outcome::Kind::Failed)
            console_.err << ErrorLine(target.name, outcome.error) << '\n' << std::flush;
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
    {
        const qfs::DeferredFolderSync folderSync;
        batch.Run();
    }
    if (const int signalNumber = qfs::PendingInterruption(); signalNumber != 0)
        return qfs::InterruptedError(signalNumber).ExitStatus();

    const std::size_t failed = batch.Count(Outcome::Kind::Failed) + namingFailures;
    if (!options.quiet) {
        const std::size_t cleaned = batch.Count(Outcome::Kind::Cleaned);
        const std::size_t unchanged = batch.Count(Outcome::Kind::Unchanged);
        const std::size_t removed = batch.RemovedStyles();
        console.out << Plural(cleaned, "workbook", "workbooks") << (options.dryRun ? " to clean, " : " cleaned, ")
                    << unchanged << " unchanged, " << failed << " failed; " << Plural(removed, "style", "styles")
                    << (options.dryRun ? " to remove\n" : " removed\n") << std::flush;
    }
    return CheckOutput(console, failed == 0 ? kExitHandled : kExitFailed);
}

int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    return RunCleanCommand(arguments, CleanConsole{out, err});
}

} // namespace quendrel
