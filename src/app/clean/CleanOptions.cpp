#include "app/clean/CleanOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <functional>
#include <thread>

namespace quendrel {

namespace {

constexpr const char* kProgramName = "quendrel-clean";

// A flag; options with a value say so by `valueName`.
struct OptionRow {
    QStringList names;
    const char* help;
    const char* valueName;
    std::function<bool(CleanOptions&, const QString& value, std::string& error)> apply;
};

bool ParseJobs(CleanOptions& options, const QString& value, std::string& error)
{
    bool ok = false;
    const unsigned jobs = value.toUInt(&ok);
    if (!ok || jobs == 0 || jobs > 1024) {
        error = "--jobs needs a number from 1 to 1024, not \"" + value.toStdString() + "\"";
        return false;
    }
    options.jobs = jobs;
    return true;
}

bool ParseSuffix(CleanOptions& options, const QString& value, std::string& error)
{
    const std::string suffix = value.toStdString();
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
         [](CleanOptions& o, const QString&, std::string&) { return o.dryRun = true; }},
        {{"backup"}, "keep each original that loses styles as NAME~ (NAME.~N~ when taken)", nullptr,
         [](CleanOptions& o, const QString&, std::string&) { return o.backup = true; }},
        {{"suffix"}, "the backup's suffix instead of ~ (implies --backup)", "SUFFIX", ParseSuffix},
        {{"force"}, "clean workbooks open in another program, or read-only, all the same", nullptr,
         [](CleanOptions& o, const QString&, std::string&) { return o.force = true; }},
        {{"r", "recursive"}, "clean the workbooks in folders named, at any depth",
         nullptr, [](CleanOptions& o, const QString&, std::string&) { return o.recursive = true; }},
        {{"j", "jobs"}, "clean N workbooks at a time (default: one a processor)", "N", ParseJobs},
        {{"q", "quiet"}, "print errors only: no messages, progress or summary", nullptr,
         [](CleanOptions& o, const QString&, std::string&) { return o.quiet = true; }},
        {{"compact"}, "also remove the cell-style formats left unused", nullptr,
         [](CleanOptions& o, const QString&, std::string&) { return o.compact = true; }},
    };
    return rows;
}

std::string OptionNames(const OptionRow& row)
{
    std::string text;
    for (const QString& name : row.names) {
        if (!text.empty())
            text += ", ";
        text += (name.size() == 1 ? "-" : "--") + name.toStdString();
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
        "place: .xlsx, .xlsm, .xlam and .xlsb inside their package, .xls (Excel\n"
        "97-2003) inside its Workbook stream; older .xls through LibreOffice and back.\n"
        "\n"
        "Each message line names its workbook (\"Book.xlsx: <message>\"); a summary\n"
        "line ends the run. Errors go to standard error.\n"
        "\n"
        "Options:\n";
    auto row = [&text](const std::string& names, const std::string& help) {
        text += "  " + names + std::string(names.size() < 20 ? 20 - names.size() : 1, ' ') + help + "\n";
    };
    for (const OptionRow& option : OptionTable())
        row(OptionNames(option), option.help);
    row("-h, --help", "show this help and exit");
    row("--version", "show the version and exit");
    text +=
        "\n"
        "Exit status: 0 when every workbook was handled, 1 when any failed or a file\n"
        "named is not a workbook, 2 for a usage error, 128 plus the signal's number\n"
        "when stopped by SIGINT, SIGTERM or SIGHUP (the workbooks being cleaned are\n"
        "left as they were).\n";
    return text;
}

std::string CleanVersionText()
{
    return std::string(kProgramName) + " (Quendrel) " + QUENDREL_VERSION + "\n";
}

ParsedCommandLine ParseCleanCommandLine(const std::vector<std::string>& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    std::vector<QCommandLineOption> options;
    for (const OptionRow& row : OptionTable()) {
        options.emplace_back(row.names, QString::fromUtf8(row.help));
        if (row.valueName != nullptr)
            options.back().setValueName(QString::fromUtf8(row.valueName));
        parser.addOption(options.back());
    }
    const QCommandLineOption help(QStringList{"h", "help"}, QStringLiteral("help"));
    const QCommandLineOption version(QStringList{"version"}, QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);

    QStringList argv{QString::fromUtf8(kProgramName)};
    for (const std::string& argument : arguments)
        argv << QString::fromStdString(argument);

    ParsedCommandLine parsed;
    if (!parser.parse(argv)) {
        parsed.error = parser.errorText().toStdString();
        return parsed;
    }
    if (parser.isSet(help)) {
        parsed.action = ParsedCommandLine::Action::Help;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = ParsedCommandLine::Action::Version;
        return parsed;
    }
    for (size_t i = 0; i < options.size(); ++i) {
        if (!parser.isSet(options[i]))
            continue;
        const QString value = OptionTable()[i].valueName != nullptr ? parser.value(options[i]) : QString();
        if (!OptionTable()[i].apply(parsed.options, value, parsed.error))
            return parsed;
    }
    // The names as given, byte for byte: a file name need not be UTF-8.
    std::vector<bool> used(arguments.size(), false);
    for (const QString& path : parser.positionalArguments()) {
        std::string name = path.toStdString();
        for (size_t i = arguments.size(); i-- > 0;)
            if (!used[i] && QString::fromStdString(arguments[i]) == path) {
                used[i] = true;
                name = arguments[i];
                break;
            }
        parsed.options.paths.push_back(name);
    }
    if (parsed.options.paths.empty()) {
        parsed.error = "no workbook named";
        return parsed;
    }
    if (parsed.options.jobs == 0)
        parsed.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    parsed.action = ParsedCommandLine::Action::Clean;
    return parsed;
}

} // namespace quendrel
