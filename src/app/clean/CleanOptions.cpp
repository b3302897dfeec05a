#include "cleaning/MemoryBudget.h"
#include "app/clean/CleanOptions.h"

#include <algorithm>
#include <optional>
#include <functional>
#include <string_view>
#include <thread>

namespace quendrel {

namespace {

constexpr const char* kProgramName = "quendrel-clean";

// A flag; options with a value say so by `valueName`. A name of one letter
// is a short option ("-n"), a longer one a long option ("--dry-run").
struct OptionRow {
    std::vector<std::string> names;
    const char* help;
    const char* valueName;
    std::function<bool(CleanOptions&, const std::string& value, std::string& error)> apply;
};

bool ParseJobs(CleanOptions& options, const std::string& value, std::string& error)
{
    const bool digits = !value.empty() && value.size() <= 4 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long jobs = digits ? std::stoul(value) : 0;
    if (jobs == 0 || jobs > 1024) {
        error = "--jobs needs a number from 1 to 1024, not \"" + value + "\"";
        return false;
    }
    options.jobs = static_cast<unsigned>(jobs);
    return true;
}

bool ParseMaxMemory(CleanOptions& options, const std::string& value, std::string& error)
{
    const std::optional<std::uint64_t> bytes = ParseMemorySize(value);
    if (!bytes) {
        error = "--max-memory needs a size such as 512M or 2G, not \"" + value + "\"";
        return false;
    }
    options.maxMemory = *bytes;
    return true;
}

bool ParseSuffix(CleanOptions& options, const std::string& value, std::string& error)
{
    const std::string& suffix = value;
    if (suffix.empty() || suffix.find('/') != std::string::npos) {
        error = "--suffix needs a suffix without \"/\", not \"" + suffix + "\"";
        return false;
    }
    options.backup = true;
    options.backupSuffix = suffix;
    return true;
}

const std::vector<OptionRow>& OptionTable()
{
    static const std::vector<OptionRow> rows = {
        {{"n", "dry-run"}, "report what each workbook would lose; change nothing", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.dryRun = true; }},
        {{"backup"}, "keep each original that loses styles as NAME~ (NAME.~N~ when taken)", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.backup = true; }},
        {{"suffix"}, "the backup's suffix instead of ~ (implies --backup)", "SUFFIX", ParseSuffix},
        {{"force"}, "clean workbooks open in another program, or read-only, all the same", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.force = true; }},
        {{"r", "recursive"}, "clean the workbooks in folders named, at any depth",
         nullptr, [](CleanOptions& o, const std::string&, std::string&) { return o.recursive = true; }},
        {{"j", "jobs"}, "clean N workbooks at a time (default: one a processor)", "N", ParseJobs},
        {{"max-memory"}, "let all jobs together take at most SIZE of memory (512M, 2G; default: half the memory)",
         "SIZE", ParseMaxMemory},
        {{"q", "quiet"}, "print errors only: no messages, progress or summary", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.quiet = true; }},
        {{"compact"}, "also remove the cell-style formats left unused", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.compact = true; }},
        {{"merge-formats"}, "also merge identical cell formats and drop unused ones (.xlsx, .xlsm, .xlam)", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.mergeFormats = true; }},
        {{"v", "verbose"}, "also name the styles removed (or that would be)", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.verbose = true; }},
        {{"json"}, "one JSON object per workbook, then a summary object", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.json = true; }},
        {{"files-from"}, "also clean the workbooks named in FILE, one a line (-: stdin)", "FILE",
         [](CleanOptions& o, const std::string& value, std::string&) {
             o.filesFrom = value;
             return true;
         }},
        {{"0", "null"}, "names in --files-from end with NUL, not a newline", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.nullSeparated = true; }},
        {{"exclude"}, "with -r, skip names (or paths below it) matching GLOB", "GLOB",
         [](CleanOptions& o, const std::string& value, std::string& error) {
             if (value.empty()) {
                 error = "--exclude needs a pattern";
                 return false;
             }
             o.excludes.push_back(value);
             return true;
         }},
        {{"hidden"}, "with -r, also walk hidden files and folders", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.hidden = true; }},
        {{"p", "preserve-timestamps"}, "keep each workbook's modification time", nullptr,
         [](CleanOptions& o, const std::string&, std::string&) { return o.preserveTimestamps = true; }},
    };
    return rows;
}

std::string OptionNames(const OptionRow& row)
{
    std::string text;
    for (const std::string& name : row.names) {
        if (!text.empty())
            text += ", ";
        text += (name.size() == 1 ? "-" : "--") + name;
    }
    if (row.valueName != nullptr)
        text += std::string(" ") + row.valueName;
    return text;
}

} // namespace

std::string CleanUsageText()
{
    std::string text =
        "Usage: quendrel-clean [OPTION]... WORKBOOK...\n"
        "Remove every named cell style that is not built in from each WORKBOOK, in\n"
        "place: .xlsx, .xlsm, .xlam and .xlsb inside their package, .xls of every\n"
        "version (Excel 2 to 97-2003) inside its record stream.\n"
        "\n"
        "Each message line names its workbook (\"Book.xlsx: <message>\"); a summary\n"
        "line ends the run. Errors go to standard error.\n"
        "\n"
        "Options:\n";
    auto row = [&text](const std::string& names, const std::string& help) {
        // A long name takes a line of its own, so that no line passes 80 columns.
        if (names.size() >= 20)
            text += "  " + names + "\n" + std::string(22, ' ') + help + "\n";
        else
            text += "  " + names + std::string(20 - names.size(), ' ') + help + "\n";
    };
    for (const OptionRow& option : OptionTable())
        row(OptionNames(option), option.help);
    row("-h, --help", "show this help and exit");
    row("--version", "show the version and exit");
    text +=
        "\n"
        "Messages are in English when the locale (LANGUAGE, LC_ALL, LC_MESSAGES or\n"
        "LANG) selects English, in Vietnamese otherwise.\n"
        "\n"
        "Exit status: 0 when every workbook was cleaned or had nothing to remove, 1\n"
        "when any was refused or failed or a file named is not a workbook, 2 for a\n"
        "usage error, 128 plus the signal's number when stopped by SIGINT, SIGTERM or\n"
        "SIGHUP (the workbooks being cleaned are left as they were).\n";
    return text;
}

std::string CleanVersionText()
{
    return std::string(kProgramName) + " (Quendrel) " + QUENDREL_VERSION + "\n";
}

ParsedCommandLine ParseCleanCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    const auto& table = OptionTable();
    auto find = [&](std::string_view name) -> const OptionRow* {
        for (const OptionRow& row : table)
            if (std::find(row.names.begin(), row.names.end(), name) != row.names.end())
                return &row;
        return nullptr;
    };
    bool help = false, version = false;
    // Applied once every argument has been read, in the table's order, as
    // the options do not depend on where they were given.
    std::vector<std::pair<const OptionRow*, std::string>> given;
    auto take = [&](std::string_view name, const std::string& shown, std::optional<std::string> inlineValue,
                    size_t& index) -> bool {
        if (name == "h" || name == "help") {
            help = true;
            return true;
        }
        if (name == "version") {
            version = true;
            return true;
        }
        const OptionRow* row = find(name);
        if (row == nullptr) {
            parsed.error = "Unknown option '" + std::string(name) + "'.";
            return false;
        }
        if (row->valueName == nullptr) {
            if (inlineValue) {
                parsed.error = "Unexpected value after '" + shown + "'.";
                return false;
            }
            given.emplace_back(row, std::string());
            return true;
        }
        if (!inlineValue) {
            if (index + 1 >= arguments.size()) {
                parsed.error = "Missing value after '" + shown + "'.";
                return false;
            }
            inlineValue = arguments[++index];
        }
        given.emplace_back(row, *inlineValue);
        return true;
    };
    // The names as given, byte for byte: a file name need not be UTF-8.
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.options.paths.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument[1] == '-') {
            const auto equals = argument.find('=');
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::optional<std::string> value;
            if (equals != std::string::npos)
                value = argument.substr(equals + 1);
            if (name.size() < 2) {
                parsed.error = "Unknown option '" + name + "'.";
                return parsed;
            }
            if (!take(name, "--" + name, value, i))
                return parsed;
        } else {
            // Short options may be run together ("-nq"); one with a value takes
            // the rest of the word ("-j4") or the next argument.
            for (size_t k = 1; k < argument.size(); ++k) {
                const std::string name(1, argument[k]);
                const OptionRow* row = find(name);
                std::optional<std::string> rest;
                if (row != nullptr && row->valueName != nullptr && k + 1 < argument.size())
                    rest = argument.substr(k + 1);
                if (!take(name, "-" + name, rest, i))
                    return parsed;
                if (rest)
                    break;
            }
        }
    }
    if (help) {
        parsed.action = ParsedCommandLine::Action::Help;
        return parsed;
    }
    if (version) {
        parsed.action = ParsedCommandLine::Action::Version;
        return parsed;
    }
    for (const OptionRow& row : table)
        for (const auto& [option, value] : given)
            if (option == &row && !row.apply(parsed.options, value, parsed.error))
                return parsed;
    if (parsed.options.nullSeparated && !parsed.options.filesFrom) {
        parsed.error = "--null goes with --files-from";
        return parsed;
    }
    if (parsed.options.paths.empty() && !parsed.options.filesFrom) {
        parsed.error = "no workbook named";
        return parsed;
    }
    if (parsed.options.jobs == 0)
        parsed.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (parsed.options.maxMemory == 0)
        parsed.options.maxMemory = DefaultMemoryBudget();
    parsed.action = ParsedCommandLine::Action::Clean;
    return parsed;
}

} // namespace quendrel
