#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/user/DisplayModes.h"
#include "platform/user/RunOnExit.h"
#include "platform/user/XRandRModes.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace quendrel::user {
namespace {

namespace fs = std::filesystem;

bool AppearsWithin(const fs::path& path, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
}

TEST(RunOnExit, RunsItsCommandWhenTheProcessEndsUnlessDismissed)
{
    quendrel::testing::ScratchFolder folder;
    const fs::path dismissed = folder.Path() / "dismissed";
    const fs::path released = folder.Path() / "released";
    const fs::path killed = folder.Path() / "killed";
    {
        RunOnExit watch({"touch", dismissed.string()});
        watch.Dismiss();
    }
    {
        RunOnExit watch({"touch", released.string()});
    }
    EXPECT_FALSE(fs::exists(dismissed));
    EXPECT_TRUE(fs::exists(released)) << "the object went without a dismissal";

    // A process that is killed outright cannot tidy up; its watch does.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunOnExit watch({"touch", killed.string()});
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(AppearsWithin(killed, std::chrono::seconds(5)));
}

// A private X server for the test, on a display number it picks itself.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        std::string program = "Xvfb";
        std::string fd = "-displayfd", three = "3", screen = "-screen", zero = "0", size = "800x600x24";
        char* argv[] = {program.data(), fd.data(), three.data(), screen.data(), zero.data(), size.data(), nullptr};
        const bool started = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (!started) {
            ::close(ends[0]);
            server_ = -1;
            return;
        }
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

    const std::string& display() const { return display_; }

private:
    pid_t server_ = -1;
    std::string display_;
};

TEST(XRandRModes, ListsTheServersModesAndTestsAgainstThem)
{
    PrivateXServer server;
    if (server.display().empty())
        GTEST_SKIP() << "Xvfb could not be started";
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    std::unique_ptr<DisplayModes> modes = OpenXRandRModes();
    if (previous != nullptr)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ASSERT_NE(modes, nullptr) << "Xvfb offers RandR";

    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(modes->EnumDisplaySettings(0, mode));
    EXPECT_EQ(mode.dmPelsWidth, 800u);
    EXPECT_EQ(mode.dmPelsHeight, 600u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    DEVMODEA current = mode;
    ASSERT_TRUE(modes->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, current));
    EXPECT_EQ(current.dmPelsWidth, 800u);

    struct Case {
        uint32_t width, height, bits;
        int32_t answer;
    };
    const Case cases[] = {
        {800, 600, 32, DISP_CHANGE_SUCCESSFUL},
        {1024, 768, 32, DISP_CHANGE_BADMODE},
        {800, 600, 16, DISP_CHANGE_BADMODE},
        {0xFFFFFFFFu, 600, 32, DISP_CHANGE_BADMODE},
    };
    for (const auto& c : cases) {
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmPelsWidth = c.width;
        mode.dmPelsHeight = c.height;
        mode.dmBitsPerPel = c.bits;
        EXPECT_EQ(modes->ChangeDisplaySettings(&mode, CDS_TEST), c.answer) << c.width << "x" << c.height;
        EXPECT_EQ(modes->ChangeDisplaySettings(&mode, CDS_FULLSCREEN), c.answer) << c.width << "x" << c.height;
    }
    EXPECT_EQ(modes->ChangeDisplaySettings(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    modes.reset();
}

} // namespace
} // namespace quendrel::user
