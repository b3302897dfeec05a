// Quendrel: removes the custom cell styles from Excel workbooks.
#include <QApplication>
#include <cstdio>

#include "app/windows/Deletestyles.h"
#include "app/windows/DisplayCheck.h"
#include "app/windows/PlatformObjects.h"
#include "app/windows/ProgramCommandLine.h"
#include "app/windows/ProgramIcon.h"
#include "app/windows/QuitOnSignals.h"
#include "platform/kernel/FontSetup.h"

int main(int argc, char** argv)
{
    const quendrel::ProgramCommandLine commandLine = quendrel::ReadProgramCommandLine(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;
    // Without a display the toolkit would abort; say what to use instead.
    if (const auto missing = quendrel::MissingDisplay()) {
        std::fprintf(stderr, "%s\n", quendrel::MissingDisplayLine(*missing).c_str());
        return 1;
    }

    quendrel::kernel::UseBundledFonts();
    // The layout is laid out in pixels at 96 dots per inch, and so are its fonts.
    if (!qEnvironmentVariableIsSet("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quendrel"));
    // The class of the windows (WM_CLASS) and the desktop entry's
    // StartupWMClass and Name: the desktop ties the window to the entry.
    QApplication::setApplicationName(QStringLiteral("Quendrel"));
    QApplication::setDesktopFileName(QStringLiteral("example.quendrel.Quendrel"));
    QApplication::setWindowIcon(quendrel::ProgramIcon());
    application.setQuitOnLastWindowClosed(false);
    quendrel::RegisterPlatformObjects();

    quendrel::Deletestyles mainWindow;
    // Asked to end (Ctrl+C, a kill): as if the window were closed.
    quendrel::QuitOnSignals([&mainWindow] { mainWindow.QuitWhenAsked(); });
    mainWindow.Form_Load();
    mainWindow.OpenWorkbooks(commandLine.workbooks);
    return application.exec();
}
