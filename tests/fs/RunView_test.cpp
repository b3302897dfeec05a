#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fs/ReplaceFile.h"
#include "fs/RunView.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;

// A file of the view written over a file still on disk reaches it as one
// atomic replacement: stopped at any step, the name holds the original.
TEST(RunViewTest, ACommitOverAFileOnDiskNeverLeavesTheNameEmpty)
{
    for (ReplaceStep stopAt : {ReplaceStep::Opened, ReplaceStep::Written, ReplaceStep::Synced, ReplaceStep::BackedUp}) {
        SCOPED_TRACE(static_cast<int>(stopAt));
        testing::ScratchFolder folder;
        const std::string path = folder / "styles.xml";
        WriteBytes(path, "old");
        RunView view;
        view.Write(path, "new");
        SetReplaceStepHook([&](ReplaceStep step) {
            if (step == stopAt)
                throw PlatformError("injected");
        });
        EXPECT_THROW(view.Commit(), PlatformError);
        SetReplaceStepHook(nullptr);
        EXPECT_EQ(ReadBytes(path), "old");
        EXPECT_THAT(folder.Names(), ElementsAre("styles.xml"));
    }
    testing::ScratchFolder folder;
    WriteBytes(folder / "styles.xml", "old");
    RunView view;
    view.Write(folder / "styles.xml", "new");
    view.Commit();
    EXPECT_EQ(ReadBytes(folder / "styles.xml"), "new");
    EXPECT_TRUE(view.Unchanged());
}

} // namespace
} // namespace quendrel::fs
