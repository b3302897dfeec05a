#pragma once

// A real soffice run from a test: found on PATH, started without a shell in a
// process group of its own, so that a hung run is ended with everything it
// started, and with a private profile. A test that uses it carries
// "LibreOffice" in its name, so that CTest runs it with the others one at a time.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace quendrel::testing {

inline std::optional<std::string> FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

inline bool HaveSoffice() { return FindOnPath("soffice").has_value(); }

// Runs a program directly, its output and errors in `logFile`; a run over
// `limit` is killed with its whole group. Returns its exit status.
inline int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& logFile,
                      std::chrono::seconds limit)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments[0]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            throw std::runtime_error(arguments[0] + " did not finish in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SofficeRun {
    int status = -1;
    std::string output; // what soffice printed, to show when it failed
};

// Converts each of `inputs` into `format` (a --convert-to argument) in `outFolder`.
inline SofficeRun ConvertWithSoffice(const std::vector<std::filesystem::path>& inputs, const std::string& format,
                                     const std::filesystem::path& outFolder)
{
    const std::optional<std::string> soffice = FindOnPath("soffice");
    if (!soffice)
        throw std::runtime_error("soffice is not installed");
    ScratchFolder work;
    std::vector<std::string> arguments{*soffice, "-env:UserInstallation=file://" + (work / "profile").string(),
                                       "--headless", "--norestore", "--convert-to", format, "--outdir",
                                       outFolder.string()};
    for (const auto& input : inputs)
        arguments.push_back(input.string());
    SofficeRun run;
    run.status = RunProgram(arguments, work / "soffice.log", std::chrono::seconds(180));
    run.output = ReadBytes(work / "soffice.log");
    return run;
}

} // namespace quendrel::testing
