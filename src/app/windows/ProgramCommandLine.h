#pragma once

// The window program's command line: quendrel [WORKBOOK]... Read before the
// application starts, so that --help and --version need no display.

#include <QStringList>
#include <optional>

namespace quendrel {

struct ProgramCommandLine {
    QStringList workbooks;
    // Set when the program is to end at once with this status (after --help,
    // --version or a usage error, printed already).
    std::optional<int> exitStatus;
};

ProgramCommandLine ReadProgramCommandLine(int argc, char** argv);

} // namespace quendrel
