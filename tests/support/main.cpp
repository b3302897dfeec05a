// Shared entry of every test program: our fonts, Qt's offscreen platform,
// and one application object for the GUI tests.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/kernel/FontSetup.h"
#include "platform/user/QtEventPump.h"
#include "platform/kernel/Timing.h"
#include "ui/Catalog.h"

int main(int argc, char** argv)
{
    quendrel::kernel::UseBundledFonts();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    quendrel::kernel::SetEventPump(quendrel::user::ProcessQtEvents);
    // The program's own language, whatever the locale the tests run in; a
    // test of the English texts asks for them.
    quendrel::SetRunLanguage(quendrel::Language::Vietnamese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
