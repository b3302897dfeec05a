#pragma once

// A command that runs once this process has gone, however it ends (a return
// from main, a crash, SIGKILL), unless it is dismissed first: a small shell
// waits on a socket whose only other end is this process, and runs the command
// when that end closes without the word "dismissed". The command's words are
// passed as arguments, never through the shell's parsing.

#include <string>
#include <sys/types.h>
#include <vector>

namespace quendrel::user {

class RunOnExit {
public:
    // Throws PlatformError when the shell cannot be started.
    explicit RunOnExit(const std::vector<std::string>& command);
    // Leaving the object without Dismiss runs the command now.
    ~RunOnExit();
    RunOnExit(const RunOnExit&) = delete;
    RunOnExit& operator=(const RunOnExit&) = delete;

    // The command will not run; waits for the shell to end.
    void Dismiss();

private:
    void Close(bool dismiss);

    int writeEnd_ = -1;
    pid_t shell_ = -1;
};

} // namespace quendrel::user
