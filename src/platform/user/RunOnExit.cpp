#include "platform/user/RunOnExit.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors/Errors.h"

extern char** environ;

namespace quendrel::user {

namespace {

// Reads one line; anything but "dismissed" (an end of file included) runs "$@".
constexpr const char* kWaiter = "IFS= read -r line; [ \"$line\" = dismissed ] || exec \"$@\"";

} // namespace

RunOnExit::RunOnExit(const std::vector<std::string>& command)
{
    int ends[2];
    // Close-on-exec: programs this process starts later must not keep it
    // open. A socket rather than a pipe, so that a write to a shell that was
    // killed fails instead of raising SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw PlatformError(std::string("Cannot make a socket pair for the display watch: ") + std::strerror(errno));
    std::vector<std::string> words = {"sh", "-c", kWaiter, "sh"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    const int result = ::posix_spawn(&shell_, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (result != 0) {
        ::close(ends[1]);
        throw PlatformError(std::string("Cannot start /bin/sh for the display watch: ") + std::strerror(result));
    }
    writeEnd_ = ends[1];
}

RunOnExit::~RunOnExit() { Close(false); }

void RunOnExit::Dismiss() { Close(true); }

void RunOnExit::Close(bool dismiss)
{
    if (writeEnd_ < 0)
        return;
    if (dismiss) {
        static const char kWord[] = "dismissed\n";
        [[maybe_unused]] const ssize_t sent = ::send(writeEnd_, kWord, sizeof kWord - 1, MSG_NOSIGNAL);
    }
    ::close(writeEnd_);
    writeEnd_ = -1;
    int status = 0;
    while (::waitpid(shell_, &status, 0) < 0 && errno == EINTR) {
    }
    shell_ = -1;
}

} // namespace quendrel::user
