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
#include "support/PrivateXServer.h"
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
    EXPECT_TRUE(AppearsWithin(killed, std::chrono::seconds(30)));
}

using quendrel::testing::PrivateXServer;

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
