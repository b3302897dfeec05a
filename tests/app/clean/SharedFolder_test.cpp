// quendrel-clean in folders shared with other people and programs: two
// co-workers (throw-away user ids, no accounts needed) and root in one sticky
// folder, runs killed midway, lock files, links out of a tree, odd names and
// a file-size limit. Each case checks that every file but the workbook named
// is exactly as it was.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "cleaning/PackageFixture.h"
#include "fs/UniqueFd.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uid_t kRoot = 0;
constexpr uid_t kAnna = 61001; // the workbooks' owner
constexpr uid_t kBao = 61002;  // a co-worker in the same folder
constexpr gid_t kCoworkers = 61000; // Anna's and Bao's shared group, the only one let into the program's copy

struct RunResult {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// The program as built: $QUENDREL_CLEAN_PROGRAM when set (a build copied
// elsewhere), else the one built with these tests.
std::string BuiltProgram()
{
    const char* chosen = std::getenv("QUENDREL_CLEAN_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? chosen : QUENDREL_CLEAN_PROGRAM;
}

// What a child does between fork and exec, in order; a step that fails is
// sent to the parent with its errno.
enum class StartStep : int { Output, FileSizeLimit, Groups, Group, User, Folder, Program };
constexpr const char* kStartStepNames[] = {"dup2", "setrlimit", "setgroups", "setgid", "setuid", "chdir", "execve"};

struct StartFailure {
    StartStep step;
    int error;
};

[[noreturn]] void FailStart(int report, StartStep step)
{
    const StartFailure failure{step, errno};
    [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

// This process's environment with LANG=en_US.UTF-8 instead of any language
// setting: these cases read the run's lines in English.
std::vector<std::string> EnglishEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG")
            variables.emplace_back(entry);
    }
    variables.emplace_back("LANG=en_US.UTF-8");
    return variables;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `program` with `arguments` in `folder` as `uid` (its own group and
// the co-workers' too), with `limitKiB` as its file-size limit when not 0.
// Returns once the program runs; a child that could not get that far is an
// exception naming the step and its error, not a run that printed nothing.
pid_t StartAs(const std::string& program, uid_t uid, const std::vector<std::string>& arguments,
              const std::filesystem::path& folder, const std::filesystem::path& out, const std::filesystem::path& err,
              rlim_t limitKiB = 0)
{
    const auto create = [](const std::filesystem::path& path) {
        fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd)
            throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
        return fd;
    };
    const fs::UniqueFd outFd = create(out);
    const fs::UniqueFd errFd = create(err);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = EnglishEnvironment();
    const std::vector<char*> args = PointersTo(argv);
    const std::vector<char*> env = PointersTo(environment);
    const bool switchUser = uid != ::geteuid();
    const gid_t groups[] = {kCoworkers};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    fs::UniqueFd reportRead(ends[0]);
    fs::UniqueFd reportWrite(ends[1]);

    // Only async-signal-safe calls in the child: the test program has threads.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        const int report = reportWrite.Get();
        if (::dup2(outFd.Get(), 1) < 0 || ::dup2(errFd.Get(), 2) < 0)
            FailStart(report, StartStep::Output);
        if (limitKiB != 0) {
            const struct rlimit limit {limitKiB * 1024, limitKiB * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                FailStart(report, StartStep::FileSizeLimit);
        }
        if (switchUser) {
            if (::setgroups(1, groups) != 0)
                FailStart(report, StartStep::Groups);
            if (::setgid(uid) != 0)
                FailStart(report, StartStep::Group);
            if (::setuid(uid) != 0)
                FailStart(report, StartStep::User);
        }
        if (::chdir(folder.c_str()) != 0)
            FailStart(report, StartStep::Folder);
        ::execve(args[0], args.data(), env.data());
        FailStart(report, StartStep::Program);
    }
    reportWrite.Reset();
    StartFailure failure{};
    ssize_t got = 0;
    do
        got = ::read(reportRead.Get(), &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    if (got != sizeof failure)
        return pid; // the pipe closed on exec
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(program + " did not start as user " + std::to_string(uid) + " in " + folder.string() +
                             ": " + kStartStepNames[static_cast<int>(failure.step)] + ": " +
                             std::generic_category().message(failure.error));
}

int Wait(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult RunAs(const std::string& program, uid_t uid, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, rlim_t limitKiB = 0)
{
    ScratchFolder capture;
    RunResult run;
    run.status = Wait(StartAs(program, uid, arguments, folder, capture / "out", capture / "err", limitKiB));
    run.out = ReadBytes(capture / "out");
    run.err = ReadBytes(capture / "err");
    return run;
}

// The program as the co-workers can reach it. The build may sit where they
// cannot enter (a home of mode 0700), so they run a copy, in a folder of mode
// 0750 that only root and their shared group enter, made once and removed at
// the end of the test program. Where the copy cannot be made or run (a
// temporary folder they cannot enter, a noexec mount, ids the system does not
// map), there is none, and the reason.
class CoworkersProgram {
public:
    static const CoworkersProgram& Get()
    {
        static const CoworkersProgram program;
        return program;
    }
    ~CoworkersProgram()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    CoworkersProgram(const CoworkersProgram&) = delete;
    CoworkersProgram& operator=(const CoworkersProgram&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& WhyNot() const { return whyNot_; }

private:
    CoworkersProgram()
    {
        try {
            std::string pattern = (std::filesystem::temp_directory_path() / "quendrel-program-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
            folder_ = pattern;
            if (::chown(folder_.c_str(), kRoot, kCoworkers) != 0 || ::chmod(folder_.c_str(), 0750) != 0)
                throw std::system_error(errno, std::generic_category(), "cannot give " + pattern + " to group " +
                                                                             std::to_string(kCoworkers));
            const std::filesystem::path copy = folder_ / "quendrel-clean";
            std::filesystem::copy_file(BuiltProgram(), copy);
            std::filesystem::permissions(copy, std::filesystem::perms(0755));
            // One run as a co-worker shows that nothing on the way keeps them
            // out, a library it would load from the build tree among them.
            const RunResult probe = RunAs(copy.string(), kAnna, {"--version"}, folder_);
            if (probe.status != 0)
                throw std::runtime_error(copy.string() + " --version as user " + std::to_string(kAnna) +
                                         " ended with status " + std::to_string(probe.status) + ": " + probe.err);
            path_ = copy.string();
        } catch (const std::exception& error) {
            whyNot_ = std::string("the co-workers cannot run a copy of the program: ") + error.what() +
                      "; these cases need a temporary folder (TMPDIR) that other users may enter and run programs in";
        }
    }

    std::filesystem::path folder_;
    std::string path_;
    std::string whyNot_;
};

pid_t Start(uid_t uid, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
            const std::filesystem::path& out, const std::filesystem::path& err)
{
    return StartAs(CoworkersProgram::Get().Path(), uid, arguments, folder, out, err);
}

RunResult CleanAs(uid_t uid, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                  rlim_t limitKiB = 0)
{
    return RunAs(CoworkersProgram::Get().Path(), uid, arguments, folder, limitKiB);
}

// Every name in the folder (hidden ones too, not descending) with its owner
// and bytes, or where it points.
std::map<std::string, std::string> Listing(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string what = std::to_string(status.st_uid) + " " + std::to_string(status.st_mode & 07777) + " ";
        if (S_ISLNK(status.st_mode))
            what += "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (S_ISREG(status.st_mode))
            what += ReadBytes(entry.path());
        else
            what += "folder";
        files[entry.path().filename().string()] = what;
    }
    return files;
}

void WriteWorkbookAs(uid_t owner, const std::filesystem::path& path, int customStyles, const std::string& extra = {})
{
    std::vector<Entry> entries = Workbook(StyleSheet(customStyles));
    if (!extra.empty())
        entries.push_back({"xl/media/noise.bin", extra, 0});
    WritePackage(path, entries);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

void WriteAs(uid_t owner, const std::filesystem::path& path, const std::string& bytes)
{
    WriteBytes(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

bool HasCustomStyles(const std::filesystem::path& path)
{
    return ReadPackage(path).at("xl/styles.xml").find("Custom") != std::string::npos;
}

class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "runs as root, to be two users in one folder";
        if (const std::string& whyNot = CoworkersProgram::Get().WhyNot(); !whyNot.empty())
            GTEST_SKIP() << whyNot;
        ASSERT_EQ(::chmod(share.Path().c_str(), 01777), 0);
    }
    ScratchFolder share;
};

// What co-workers and stopped runs put beside a workbook: a run on any
// workbook of the folder copies none of it anywhere and removes only its own
// user's leftovers.
TEST_F(SharedFolderTest, PlantedFilesAreNeitherCopiedInNorRemoved)
{
    struct Case {
        const char* what;
        uid_t runner;
    } cases[] = {{"the owner runs", kAnna}, {"root runs", kRoot}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
        WriteWorkbookAs(kAnna, folder / "Book.xlsx", 2);
        WriteWorkbookAs(c.runner, folder / "Other.xlsx", 1);
        WriteAs(kAnna, folder / "notes.txt", "Anna's notes");
        WriteAs(kRoot, folder / "root.txt", "root's file");
        WriteAs(kBao, folder / ".quendrel-pending.Book.xlsx.aaaaaaaa", "planted over the workbook");
        WriteAs(kBao, folder / ".quendrel-pending.notes.txt.bbbbbbbb", "planted over the notes");
        WriteAs(kBao, folder / ".quendrel-pending.root.txt.cccccccc", "");
        WriteAs(kBao, folder / ".quendrel-tmp.baos1234", "Bao's run's leftover");
        WriteAs(c.runner, folder / ".quendrel-tmp.mine5678", "a leftover of the runner's own");
        std::map<std::string, std::string> before = Listing(folder.Path());

        const RunResult run = CleanAs(c.runner, {"Other.xlsx"}, folder.Path());

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(".quendrel-tmp.mine5678"));
        EXPECT_FALSE(HasCustomStyles(folder / "Other.xlsx"));
        std::map<std::string, std::string> after = Listing(folder.Path());
        before.erase("Other.xlsx");
        after.erase("Other.xlsx");
        before.erase(".quendrel-tmp.mine5678");
        EXPECT_EQ(after, before);
    }
}

// A run killed at any moment on a workbook with a second hard link leaves the
// name whole (original or cleaned) and the other name original; the user
// then saves new work, and the next run in the folder keeps it.
TEST_F(SharedFolderTest, AKilledRunNeverCostsALaterSave)
{
    std::mt19937 random(20261224);
    std::string noise(6 * 1024 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ScratchFolder folder;
        ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
        WriteWorkbookAs(kAnna, folder / "Book.xlsx", 40, noise);
        std::filesystem::create_hard_link(folder / "Book.xlsx", folder / "Link.xlsx");
        WriteWorkbookAs(kAnna, folder / "Other.xlsx", 1);
        const std::string original = ReadBytes(folder / "Book.xlsx");

        ScratchFolder capture;
        const pid_t pid = Start(kAnna, {"Book.xlsx"}, folder.Path(), capture / "out", capture / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        ::kill(pid, SIGKILL);
        Wait(pid);

        const std::string now = ReadBytes(folder / "Book.xlsx");
        if (now != original) {
            EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx")) << "a whole, cleaned package";
        }
        EXPECT_EQ(ReadBytes(folder / "Link.xlsx"), original);
        for (const std::string& name : folder.Names())
            EXPECT_TRUE(name == "Book.xlsx" || name == "Link.xlsx" || name == "Other.xlsx" ||
                        name.rfind(".quendrel-tmp.", 0) == 0)
                << name;

        // The user saves new work.
        WriteWorkbookAs(kAnna, folder / "Book.xlsx", 3);
        const std::string saved = ReadBytes(folder / "Book.xlsx");
        const RunResult next = CleanAs(kAnna, {"Other.xlsx"}, folder.Path());
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(ReadBytes(folder / "Book.xlsx"), saved);
        EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Link.xlsx", "Other.xlsx"));
    }
}

TEST_F(SharedFolderTest, AHardLinkedWorkbookIsReplacedAndItsOtherNameKeepsTheOriginal)
{
    WriteWorkbookAs(kAnna, share / "Book.xlsx", 2);
    std::filesystem::create_directory(share / "snapshot");
    std::filesystem::create_hard_link(share / "Book.xlsx", share / "snapshot" / "Book.xlsx");
    const std::string original = ReadBytes(share / "Book.xlsx");

    const RunResult run = CleanAs(kAnna, {"Book.xlsx"}, share.Path());

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Book.xlsx: The workbook has 1 other name (hard links); they keep the uncleaned "
                                   "workbook\n"));
    EXPECT_FALSE(HasCustomStyles(share / "Book.xlsx"));
    EXPECT_EQ(ReadBytes(share / "snapshot" / "Book.xlsx"), original);
}

// Open in another program or read-only: refused and named, unless --force.
TEST_F(SharedFolderTest, OpenAndReadOnlyWorkbooksAreRefusedUnlessForced)
{
    std::string owner(162, ' ');
    owner[0] = 3;
    owner.replace(1, 3, "Bao");
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> make;
        const char* reason;
        mode_t mode; // the workbook's, kept by the cleaning
    } cases[] = {
        {"LibreOffice has it open",
         [](const ScratchFolder& f) { WriteAs(kBao, f / ".~lock.Book.xlsx#", ",Bao Tran,pc-7,24.12.2026 09:12,file:///home/bao;"); },
         "it is open in LibreOffice, by Bao Tran (.~lock.Book.xlsx#)", 0644},
        {"Excel has it open", [&](const ScratchFolder& f) { WriteAs(kBao, f / "~$Book.xlsx", owner); },
         "it is open in Excel, by Bao (~$Book.xlsx)", 0644},
        {"read-only", [](const ScratchFolder& f) { ::chmod((f / "Book.xlsx").c_str(), 0444); }, "it is read-only", 0444},
    };
    for (const Case& c : cases) {
        for (const uid_t runner : {kAnna, kRoot}) {
            SCOPED_TRACE(std::string(c.what) + (runner == kRoot ? ", root runs" : ""));
            ScratchFolder folder;
            ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
            WriteWorkbookAs(kAnna, folder / "Book.xlsx", 2);
            c.make(folder);
            const auto before = Listing(folder.Path());

            const RunResult refused = CleanAs(runner, {"Book.xlsx"}, folder.Path());
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err,
                      "Book.xlsx: " + std::string(c.reason) + "; it was left as it was (--force cleans it all the same)\n");
            EXPECT_EQ(Listing(folder.Path()), before);

            const RunResult forced = CleanAs(runner, {"--force", "Book.xlsx"}, folder.Path());
            EXPECT_EQ(forced.status, 0) << forced.err;
            EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
            struct stat status {};
            ::stat((folder / "Book.xlsx").c_str(), &status);
            EXPECT_EQ(status.st_uid, kAnna);
            EXPECT_EQ(status.st_mode & 07777, c.mode);
        }
    }
}

// What the system does not let the user do is said as such, --force or not:
// a co-worker's workbook they may not read, or a folder they may not write.
TEST_F(SharedFolderTest, PermissionDeniedIsSaidAsSuchForReadingAndWriting)
{
    struct Case {
        const char* what;
        mode_t folderMode, bookMode;
        const char* line;
    } cases[] = {
        {"a workbook only its owner may read", 01777, 0600,
         "Book.xlsx: permission denied (reading); it was left as it was\n"},
        {"a workbook anyone may write, in a folder only its owner may", 0755, 0666,
         "Book.xlsx: permission denied (writing); it was left as it was\n"},
    };
    for (const Case& c : cases) {
        for (const char* force : {"", "--force"}) {
            SCOPED_TRACE(std::string(c.what) + " " + force);
            ScratchFolder folder;
            ASSERT_EQ(::chown(folder.Path().c_str(), kAnna, kAnna), 0);
            WriteWorkbookAs(kAnna, folder / "Book.xlsx", 2);
            ASSERT_EQ(::chmod((folder / "Book.xlsx").c_str(), c.bookMode), 0);
            ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
            const auto before = Listing(folder.Path());

            std::vector<std::string> arguments{"Book.xlsx"};
            if (*force != '\0')
                arguments.insert(arguments.begin(), force);
            const RunResult run = CleanAs(kBao, arguments, folder.Path());
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, c.line);
            EXPECT_THAT(run.out, HasSubstr("0 workbooks cleaned, 0 unchanged, 1 refused, 0 failed"));
            EXPECT_EQ(Listing(folder.Path()), before);

            // -v adds the system's own words on a line of their own.
            arguments.insert(arguments.begin(), "-v");
            const RunResult verbose = CleanAs(kBao, arguments, folder.Path());
            EXPECT_THAT(verbose.err, StartsWith(std::string(c.line) + "Book.xlsx:     "));
            EXPECT_THAT(verbose.err, HasSubstr("Permission denied"));
        }
    }
}

// -r stays in the tree it was given and says what it could not read.
TEST_F(SharedFolderTest, RecursiveRunsFollowNoLinkOutAndNameWhatTheyCannotRead)
{
    std::filesystem::create_directories(share / "tree/locked");
    std::filesystem::create_directory(share / "outside");
    for (const char* folder : {"tree", "tree/locked"})
        ASSERT_EQ(::chown((share / folder).c_str(), kAnna, kAnna), 0);
    ASSERT_EQ(::chown((share / "outside").c_str(), kBao, kBao), 0);
    WriteWorkbookAs(kAnna, share / "tree/Book.xlsx", 2);
    WriteWorkbookAs(kAnna, share / "tree/locked/Hidden.xlsx", 2);
    WriteWorkbookAs(kBao, share / "outside/Theirs.xlsx", 2);
    std::filesystem::create_symlink("../outside/Theirs.xlsx", share / "tree/Theirs.xlsx");
    std::filesystem::create_directory_symlink("../outside", share / "tree/out");
    ASSERT_EQ(::chmod((share / "tree/locked").c_str(), 0), 0);
    const std::string theirs = ReadBytes(share / "outside/Theirs.xlsx");

    const RunResult run = CleanAs(kAnna, {"-r", "tree"}, share.Path());

    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("tree/locked: permission denied (reading)"));
    EXPECT_THAT(run.out, HasSubstr("tree/Book.xlsx: "));
    EXPECT_THAT(run.out, Not(HasSubstr("Theirs")));
    EXPECT_FALSE(HasCustomStyles(share / "tree/Book.xlsx"));
    EXPECT_EQ(ReadBytes(share / "outside/Theirs.xlsx"), theirs);

    // A link named on the command line is followed.
    const RunResult named = CleanAs(kBao, {"tree/Theirs.xlsx"}, share.Path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_FALSE(HasCustomStyles(share / "outside/Theirs.xlsx"));
    EXPECT_TRUE(std::filesystem::is_symlink(share / "tree/Theirs.xlsx"));
}

TEST_F(SharedFolderTest, ANameCannotMakeALineOfItsOwn)
{
    const std::string name = "Book\n1 workbook cleaned, 0 unchanged, 0 failed; 0 styles removed\n\xff.xlsx";
    WriteWorkbookAs(kAnna, share / name, 2);

    const RunResult run = CleanAs(kAnna, {name}, share.Path());

    EXPECT_EQ(run.status, 0) << run.err;
    const std::string shown = "'Book'$'\\n''1 workbook cleaned, 0 unchanged, 0 failed; 0 styles removed'$'\\n\\377''.xlsx'";
    EXPECT_EQ(run.out, shown + ": Removed 2 custom styles\n" + shown +
                           ": Done\n1 workbook cleaned, 0 unchanged, 0 refused, 0 failed; 2 styles removed\n");
}

TEST_F(SharedFolderTest, AFileSizeLimitIsAnErrorNamingTheWorkbook)
{
    std::mt19937 random(7);
    std::string noise(256 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    WriteWorkbookAs(kAnna, share / "Book.xlsx", 2, noise);
    const auto before = Listing(share.Path());

    const RunResult run = CleanAs(kAnna, {"-v", "Book.xlsx"}, share.Path(), 64);

    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Book.xlsx: the cleaned workbook is larger than the file size limit allows; it was "
                                    "left as it was\nBook.xlsx:     "));
    EXPECT_THAT(run.err, HasSubstr("File too large"));
    EXPECT_EQ(Listing(share.Path()), before);
}

// Holds the openings of one file until it is opened: a fanotify permission
// mark, which only root with CAP_SYS_ADMIN may set.
class OpenGate {
public:
    explicit OpenGate(const std::filesystem::path& file)
        : group_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC))
    {
        if (!group_)
            whyNot_ = std::string("fanotify_init: ") + std::strerror(errno);
        else if (::fanotify_mark(group_.Get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0)
            whyNot_ = "fanotify_mark " + file.string() + ": " + std::strerror(errno);
    }
    ~OpenGate() { Open(); }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    const std::string& WhyNot() const { return whyNot_; }

    // Waits until someone opens the file, then holds them; false when
    // nobody did within `limit`.
    bool WaitForOpening(std::chrono::milliseconds limit)
    {
        pollfd ready{group_.Get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1)
            return false;
        fanotify_event_metadata event{};
        if (::read(group_.Get(), &event, sizeof event) != static_cast<ssize_t>(sizeof event) || event.fd < 0)
            return false;
        held_ = fs::UniqueFd(event.fd);
        return true;
    }

    // Lets the held opening and every later one through: the gate goes.
    void Open()
    {
        if (held_) {
            const fanotify_response allow{held_.Get(), FAN_ALLOW};
            [[maybe_unused]] const ssize_t written = ::write(group_.Get(), &allow, sizeof allow);
            held_.Reset();
        }
        group_.Reset();
    }

private:
    fs::UniqueFd group_;
    fs::UniqueFd held_;
    std::string whyNot_;
};

// Whether `signal` sent to `pid` still waits for one of its threads to take it.
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// A stop ends the batch with its summary, naming what was cleaned before it.
// The batch is held as it opens its second workbook, so the first is done and
// the stop is taken before the second can end.
TEST_F(SharedFolderTest, AStoppedBatchSaysWhatWasCleanedBeforeTheStop)
{
    std::mt19937 random(3);
    std::string noise(2 * 1024 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        names.push_back("Book" + std::to_string(10 + i) + ".xlsx");
        WriteWorkbookAs(kAnna, share / names.back(), 2, noise);
    }
    std::vector<std::string> arguments{"-j", "1"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    ScratchFolder capture;
    int status = -1;
    {
        OpenGate second(share / names[1]);
        if (!second.WhyNot().empty())
            GTEST_SKIP() << "holds the batch at its second workbook with fanotify: " << second.WhyNot();
        const pid_t pid = Start(kAnna, arguments, share.Path(), capture / "out", capture / "err");
        const bool held = second.WaitForOpening(std::chrono::seconds(60));
        ::kill(pid, SIGTERM);
        // Taken once it is no longer pending: the run is stopping.
        static_cast<void>(testing::WaitUntil([&] { return !SignalPending(pid, SIGTERM); }));
        second.Open();
        status = Wait(pid);
        ASSERT_TRUE(held) << "the batch never opened " << names[1] << ": " << ReadBytes(capture / "err");
    }
    const std::string out = ReadBytes(capture / "out");

    // In a batch a cleaned workbook waits for its group's flush before its
    // rename, and a stop leaves the ones waiting as they were: what the
    // summary says must be what the folder holds, and the workbooks after
    // the held one are not started (or, where the stop came as they took
    // their turn, failed with nothing changed).
    EXPECT_EQ(status, 143);
    std::vector<std::string> cleaned;
    for (const std::string& name : names)
        if (!HasCustomStyles(share / name))
            cleaned.push_back(name);
    EXPECT_THAT(cleaned, ::testing::IsSubsetOf(std::vector<std::string>{names[0]}));
    EXPECT_THAT(out, HasSubstr(" not started; ")) << out;
    EXPECT_THAT(out, HasSubstr(std::to_string(cleaned.size()) + (cleaned.size() == 1 ? " workbook cleaned" : " workbooks cleaned")));
    EXPECT_THAT(out, HasSubstr(cleaned.empty() ? "\nStopped by SIGTERM; no workbook was cleaned before the stop\n"
                                               : "\nStopped by SIGTERM; cleaned before the stop: Book10.xlsx\n"));
}

// At --jobs 1 a cleaned workbook waits in its group, not yet renamed nor
// reported, while the next one is cleaned. The batch is held as it opens the
// second workbook: a kill then leaves the first its original with nothing
// beside it; another program's save of it then wins at its rename, told as a
// failure without the cleaning's lines; left alone, it is renamed and
// reported before the second.
TEST_F(SharedFolderTest, AWorkbookWaitingInItsGroupIsNotYetCleaned)
{
    enum class Then { Kill, SaveByRename, GoOn };
    const std::pair<Then, const char*> cases[] = {
        {Then::Kill, "a kill"}, {Then::SaveByRename, "another program's save"}, {Then::GoOn, "nothing"}};
    for (const auto& [then, label] : cases) {
        SCOPED_TRACE(label);
        ScratchFolder folder;
        ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
        WriteWorkbookAs(kAnna, folder / "Book1.xlsx", 2);
        WriteWorkbookAs(kAnna, folder / "Book2.xlsx", 1);
        const std::string original = ReadBytes(folder / "Book1.xlsx");
        ScratchFolder capture;
        int status = -1;
        std::string saved;
        {
            OpenGate second(folder / "Book2.xlsx");
            if (!second.WhyNot().empty())
                GTEST_SKIP() << "holds the batch at its second workbook with fanotify: " << second.WhyNot();
            const pid_t pid = Start(kAnna, {"-j", "1", "--json", "Book1.xlsx", "Book2.xlsx"}, folder.Path(),
                                    capture / "out", capture / "err");
            ASSERT_TRUE(second.WaitForOpening(std::chrono::seconds(60))) << ReadBytes(capture / "err");
            EXPECT_EQ(ReadBytes(folder / "Book1.xlsx"), original);
            EXPECT_EQ(ReadBytes(capture / "out"), "");
            if (then == Then::Kill)
                ::kill(pid, SIGKILL);
            if (then == Then::SaveByRename) {
                WriteWorkbookAs(kAnna, folder / "saving", 3);
                saved = ReadBytes(folder / "saving");
                std::filesystem::rename(folder / "saving", folder / "Book1.xlsx");
            }
            second.Open();
            status = Wait(pid);
        }
        std::vector<nlohmann::json> lines;
        std::istringstream out(ReadBytes(capture / "out"));
        for (std::string line; std::getline(out, line);)
            lines.push_back(nlohmann::json::parse(line));
        for (const std::string& name : folder.Names())
            EXPECT_TRUE(name == "Book1.xlsx" || name == "Book2.xlsx" || name.rfind(".quendrel-tmp.", 0) == 0)
                << name;
        switch (then) {
        case Then::Kill:
            EXPECT_EQ(status, 128 + SIGKILL);
            EXPECT_EQ(ReadBytes(folder / "Book1.xlsx"), original);
            EXPECT_TRUE(lines.empty());
            break;
        case Then::SaveByRename:
            EXPECT_EQ(status, 1);
            EXPECT_EQ(ReadBytes(folder / "Book1.xlsx"), saved);
            EXPECT_FALSE(HasCustomStyles(folder / "Book2.xlsx"));
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0]["path"], "Book1.xlsx");
            EXPECT_EQ(lines[0]["outcome"], "failed");
            EXPECT_EQ(lines[0]["removed"], 0);
            EXPECT_THAT(lines[0]["message"].get<std::string>(), HasSubstr("changed while it was being cleaned"));
            EXPECT_EQ(lines[1]["outcome"], "cleaned");
            EXPECT_EQ(lines[2]["failed"], 1);
            EXPECT_EQ(lines[2]["cleaned"], 1);
            break;
        case Then::GoOn:
            EXPECT_EQ(status, 0) << ReadBytes(capture / "err");
            EXPECT_FALSE(HasCustomStyles(folder / "Book1.xlsx"));
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0]["path"], "Book1.xlsx");
            EXPECT_EQ(lines[0]["outcome"], "cleaned");
            EXPECT_EQ(lines[0]["removed"], 2);
            EXPECT_EQ(lines[1]["path"], "Book2.xlsx");
            EXPECT_EQ(lines[2]["cleaned"], 2);
            break;
        }
    }
}

} // namespace
} // namespace quendrel
