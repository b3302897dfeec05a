#pragma once

// The command line of quendrel-clean. Each option is one row of the table in
// CleanOptions.cpp: its names, its help line, and what it sets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendrel {

struct CleanOptions {
    std::vector<std::string> paths;
    bool dryRun = false;
    bool backup = false;
    // The backup's name is the workbook's plus this, when free.
    std::string backupSuffix = "~";
    // Clean workbooks open in another program, or read-only, all the same.
    bool force = false;
    bool recursive = false;
    bool quiet = false;
    // After pruning, also remove the cell-style formats nothing refers to.
    bool compact = false;
    // Then merge identical cell formats and drop unused ones (.xlsx, .xlsm, .xlam).
    bool mergeFormats = false;
    // Workbooks cleaned at a time; 0 until parsed (then at least 1).
    unsigned jobs = 0;
    // The memory all jobs together may take; 0 until parsed (then the default).
    std::uint64_t maxMemory = 0;
    // The removed styles' names on the plain lines.
    bool verbose = false;
    // One JSON object per workbook and a summary object, instead of lines.
    bool json = false;
    // Names to clean, one a line (NUL-separated with `nullSeparated`), from
    // this file; "-" is standard input.
    std::optional<std::string> filesFrom;
    bool nullSeparated = false;
    // Under --recursive: names (or paths below the folder named) to skip,
    // and whether hidden files and folders are walked.
    std::vector<std::string> excludes;
    bool hidden = false;
    // The cleaned workbook keeps the original's modification time.
    bool preserveTimestamps = false;
};

// What the command line asks for.
struct ParsedCommandLine {
    enum class Action { Clean, Help, Version, UsageError };
    Action action = Action::UsageError;
    CleanOptions options;
    // For UsageError: what was wrong, for the user.
    std::string error;
};

ParsedCommandLine ParseCleanCommandLine(const std::vector<std::string>& arguments);

// The --help text (help2man reads it for the manual page).
std::string CleanUsageText();

// The --version text.
std::string CleanVersionText();

} // namespace quendrel
