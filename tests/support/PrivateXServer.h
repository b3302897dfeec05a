// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private X server (Xvfb) for one test, on a display number the server
// picks itself (-displayfd): tests that run side by side never pick the same
// number, as two guesses could. It never resets (-noreset): a reset as its
// last client leaves would drop a client connecting at that moment, and
// would forget what the test set on the root. Stopped when it goes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace quendrel::testing {

class PrivateXServer {
public:
    // `options` go to Xvfb after the display's, e.g. {"-screen", "0", "800x600x24"}.
    explicit PrivateXServer(std::initializer_list<const char*> options = {"-screen", "0", "800x600x24"})
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        std::vector<std::string> words{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const bool started = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (!started) {
            ::close(ends[0]);
            server_ = -1;
            return;
        }
        // The server writes its number once it takes connections.
        char number[16] = {};
        const ssize_t got = ::read(ends[0], number, sizeof number - 1);
        ::close(ends[0]);
        if (got > 0)
            display_ = ":" + std::string(number, static_cast<size_t>(got - (number[got - 1] == '\n' ? 1 : 0)));
    }
    ~PrivateXServer()
    {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N"; empty when the server could not be started.
    const std::string& display() const { return display_; }

private:
    pid_t server_ = -1;
    std::string display_;
};

} // namespace quendrel::testing
