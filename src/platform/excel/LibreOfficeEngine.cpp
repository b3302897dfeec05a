#include "platform/excel/LibreOfficeEngine.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel/Errors.h"

extern char** environ;

namespace quendrel::excel {

namespace fs = std::filesystem;

namespace {

std::atomic<int> startedConversions{0};

std::string SystemReason(int error) { return std::generic_category().message(error); }

// A file descriptor closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A file path that is removed when its owner goes, unless released.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(fs::path path)
        : path_(std::move(path))
    {
    }
    ~RemovedUnlessKept()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    void Keep() { path_.clear(); }

private:
    fs::path path_;
};

std::string FileUrl(const fs::path& absolute)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

struct ProcessOutcome {
    bool timedOut = false;
    int status = 0;
    std::string output;
};

// Runs `arguments` (the program first) in a process group of its own, its
// standard output and error captured together; the whole group is killed when
// the time limit is reached, and any process it left behind when it ends.
ProcessOutcome RunProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds timeLimit)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw PlatformError("Cannot start LibreOffice: " + SystemReason(errno));
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, arguments.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        throw PlatformError("Cannot start LibreOffice (\"" + arguments.front() + "\"): " + SystemReason(spawnError));
    writeEnd.Reset();
    ++startedConversions;

    ProcessOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    const auto millisecondsLeft = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    };
    bool ended = false;
    bool outputOpen = true;
    int status = 0;
    while (!ended && millisecondsLeft() > 0) {
        if (outputOpen) {
            pollfd poller{readEnd.Get(), POLLIN, 0};
            const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long long>(millisecondsLeft(), 100)));
            if (ready > 0) {
                char buffer[4096];
                const ssize_t count = ::read(readEnd.Get(), buffer, sizeof buffer);
                if (count > 0)
                    outcome.output.append(buffer, static_cast<size_t>(count));
                else if (count == 0 || errno != EINTR)
                    outputOpen = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A helper it started may hold the output open after it has ended.
        // Left unreaped, it keeps its group id from being handed out again.
        siginfo_t info{};
        ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    // Stops it at the time limit, and sweeps up whatever it left behind,
    // before reaping it frees the group id.
    ::killpg(pid, SIGKILL);
    outcome.timedOut = !ended;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = status;
    return outcome;
}

void ReplaceWith(const fs::path& result, const fs::path& target)
{
    std::error_code error;
    fs::rename(result, target, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw PlatformError("Cannot write \"" + target.string() + "\": " + error.message());
    // Another file system: copy beside the target first, so that the target
    // is replaced in one step or not at all.
    const fs::path staging = target.parent_path() / (".~" + target.filename().string() + ".quendrel-part");
    RemovedUnlessKept stagingGuard(staging);
    fs::copy_file(result, staging, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::rename(staging, target, error);
    if (error)
        throw PlatformError("Cannot write \"" + target.string() + "\": " + error.message());
    stagingGuard.Keep();
}

std::string ProcessFailure(const ProcessOutcome& outcome)
{
    if (WIFEXITED(outcome.status))
        return "it ended with code " + std::to_string(WEXITSTATUS(outcome.status));
    if (WIFSIGNALED(outcome.status))
        return std::string("it was ended by signal ") + ::strsignal(WTERMSIG(outcome.status));
    return "it ended abnormally";
}

} // namespace

// A folder removed with everything in it when its owner goes.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        if (error)
            base = "/tmp";
        std::string pattern = (base / "quendrel-excel-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw PlatformError("Cannot create a work folder in \"" + base.string() + "\": " + SystemReason(errno));
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::optional<TargetKind> TargetKindForFormat(int32_t fileFormat)
{
    switch (fileFormat) {
    case xlOpenXMLWorkbookMacroEnabled:
        return TargetKind{"xlsm", "Calc MS Excel 2007 VBA XML", kZipSignature};
    case xlExcel8:
        return TargetKind{"xls", "MS Excel 97", kCompoundFileSignature};
    default:
        return std::nullopt;
    }
}

fs::path FindSofficeProgram(const std::string& setting)
{
    std::string program = setting;
    if (program.empty()) {
        const char* fromEnvironment = std::getenv("QUENDREL_SOFFICE");
        program = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "soffice";
    }
    if (program.find('/') != std::string::npos)
        return fs::absolute(program);
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type start = 0;
    while (start <= folders.size()) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const fs::path folder = folders.substr(start, end - start);
        if (!folder.empty() && folder.is_absolute()) {
            const fs::path candidate = folder / program;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    throw PlatformError("LibreOffice (\"" + program
                        + "\") was not found on PATH; install it or set QUENDREL_SOFFICE to the soffice program");
}

bool HasSignatureOf(const fs::path& file, const TargetKind& kind)
{
    const std::string& signature = kind.signature;
    std::ifstream in(file, std::ios::binary);
    std::string head(signature.size(), '\0');
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == signature;
}

LibreOfficeEngine::LibreOfficeEngine(EngineSettings settings)
    : settings_(std::move(settings))
{
}

LibreOfficeEngine::~LibreOfficeEngine() = default;

int LibreOfficeEngine::StartedConversions() { return startedConversions.load(); }

void LibreOfficeEngine::Convert(const fs::path& source, const fs::path& target, const TargetKind& kind)
{
    const fs::path program = FindSofficeProgram(settings_.program);
    if (!workspace_)
        workspace_ = std::make_unique<TemporaryFolder>();
    const fs::path& workspace = workspace_->Path();

    // The engine sees only names of our own making, so no chosen path can be
    // read as an option, and nothing (lock files) is written beside it.
    const fs::path inbox = workspace / "in";
    const fs::path outbox = workspace / "out";
    std::error_code error;
    fs::remove_all(inbox, error);
    fs::remove_all(outbox, error);
    fs::create_directories(inbox, error);
    if (!error)
        fs::create_directories(outbox, error);
    if (error)
        throw PlatformError("Cannot prepare the work folder \"" + workspace.string() + "\": " + error.message());
    std::string sourceExtension = LowerCase(source.extension().string());
    if (sourceExtension.empty() || sourceExtension.find_first_not_of(".abcdefghijklmnopqrstuvwxyz") != std::string::npos)
        sourceExtension = ".xls";
    const fs::path input = inbox / ("workbook" + sourceExtension);
    fs::copy_file(source, input, error);
    if (error)
        throw PlatformError("Cannot read the workbook \"" + source.string() + "\": " + error.message());

    const std::vector<std::string> arguments{
        program.string(),
        "-env:UserInstallation=" + FileUrl(workspace / "profile"),
        "--headless",
        "--norestore",
        "--nolockcheck",
        "--nologo",
        "--nodefault",
        "--convert-to",
        kind.extension + ":" + kind.filter,
        "--outdir",
        outbox.string(),
        input.string(),
    };
    const ProcessOutcome outcome = RunProcess(arguments, settings_.timeLimit);
    const std::string engineOutput = Trimmed(outcome.output);
    const std::string action = "LibreOffice could not convert \"" + source.string() + "\" to ." + kind.extension;
    if (outcome.timedOut)
        throw PlatformError(action + ": it did not finish within "
                            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings_.timeLimit).count())
                            + " seconds and was stopped");

    const fs::path result = outbox / ("workbook." + kind.extension);
    if (!fs::is_regular_file(result, error) || !HasSignatureOf(result, kind)) {
        const std::string reason = !engineOutput.empty() ? engineOutput
                                   : fs::exists(result, error)
                                       ? "its result is not a ." + kind.extension + " workbook"
                                       : ProcessFailure(outcome) + " without writing a result";
        throw PlatformError(action + ": " + reason);
    }
    ReplaceWith(result, target);
}

} // namespace quendrel::excel
