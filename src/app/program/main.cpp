// Quendrel: removes the custom cell styles from Excel workbooks.
#include <QApplication>

#include "app/windows/Deletestyles.h"
#include "app/windows/PlatformObjects.h"
#include "app/windows/ProgramCommandLine.h"
#include "platform/kernel/FontSetup.h"

int main(int argc, char** argv)
{
    const quendrel::ProgramCommandLine commandLine = quendrel::ReadProgramCommandLine(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;

    quendrel::kernel::UseBundledFonts();
    // The layout is laid out in pixels at 96 dots per inch, and so are its fonts.
    if (!qEnvironmentVariableIsSet("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quendrel"));
    QApplication::setApplicationName(QStringLiteral("quendrel"));
    QApplication::setDesktopFileName(QStringLiteral("example.quendrel.Quendrel"));
    application.setQuitOnLastWindowClosed(false);
    quendrel::RegisterPlatformObjects();

    quendrel::Deletestyles mainWindow;
    mainWindow.Form_Load();
    mainWindow.CleanWorkbooks(commandLine.workbooks);
    return application.exec();
}
