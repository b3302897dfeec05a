#include "app/windows/ProgramCommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendrel {

ProgramCommandLine ReadProgramCommandLine(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Removes the custom named cell styles from Excel workbooks. The workbooks named\n"
        "are cleaned one after the other, as if each had been picked with the button."));
    const QCommandLineOption help(QStringList{"h", "help"}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringList{"version"}, QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("WORKBOOK"),
                                 QStringLiteral("A workbook to clean (.xls, .xlsx, .xlsm, .xlsb, .xlam)."),
                                 QStringLiteral("[WORKBOOK]..."));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);

    ProgramCommandLine commandLine;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "quendrel: %s\nTry 'quendrel --help' for more information.\n",
                     qUtf8Printable(parser.errorText()));
        commandLine.exitStatus = 2;
    } else if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("quendrel"))), stdout);
        commandLine.exitStatus = 0;
    } else if (parser.isSet(version)) {
        std::printf("quendrel (Quendrel) %s\n", QUENDREL_VERSION);
        commandLine.exitStatus = 0;
    } else {
        commandLine.workbooks = parser.positionalArguments();
    }
    // Help or a version lost on a full disk is not a success.
    if (commandLine.exitStatus == 0 && std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quendrel: cannot write to standard output: %s\n", std::strerror(errno));
        commandLine.exitStatus = 1;
    }
    return commandLine;
}

} // namespace quendrel
