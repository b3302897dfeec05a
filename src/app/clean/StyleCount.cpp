#include "app/clean/StyleCount.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cleaning/CleanPackage.h"
#include "cleaning/CleanXls.h"
#include "cleaning/CleaningReport.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "platform/fs/UniqueFd.h"
#include "platform/kernel/Errors.h"
#include "platform/shell/PackageParts.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel {

namespace {

namespace fs = std::filesystem;

std::string UpperExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

// The bytes of the package's style part, found as the run finds it (the
// part the package names, else `entryName` in any case), bounded as the run
// bounds them.
std::string ReadEntry(const std::string& packagePath, const std::string& usualName, std::string_view contentType)
{
    const quendrel::fs::UniqueFd file(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throw PlatformError("Cannot open the workbook \"" + packagePath + "\": " + std::strerror(errno));
    const int fd = file.Get();
    const shell::ZipDirectory directory = shell::ReadZipDirectory(fd, packagePath);
    const std::string entryName = shell::FindStylePartInPackage(fd, directory, packagePath, contentType, usualName);
    const std::optional<std::string> stored = shell::FindEntryName(shell::EntryNames(directory), entryName);
    if (!stored)
        throw NoStylePartError("The workbook " + packagePath + " has no style sheet " + entryName);
    for (const shell::ZipEntry& entry : directory.entries)
        if (entry.name == *stored)
            return shell::ReadEntry(fd, entry, packagePath, kMaxStyleSheetBytes);
    throw PlatformError("The workbook " + packagePath + " has no style sheet " + entryName);
}

} // namespace

bool IsWorkbookName(const std::string& path)
{
    const std::string extension = UpperExtension(path);
    return extension == "XLS" || extension == "XLSX" || extension == "XLSM" || extension == "XLSB"
           || extension == "XLAM";
}

CleaningReport SurveyCustomStyles(const std::string& path)
{
    CleaningReport report;
    std::string extension = UpperExtension(path);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    report.format = extension;
    auto describe = [&](std::size_t partBytes, std::size_t count, std::vector<std::string> names, std::size_t after) {
        report.removedCount = count;
        report.removedNames = std::move(names);
        report.stylePartBytesBefore = partBytes;
        report.stylePartBytesAfter = count == 0 ? partBytes : after;
    };
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam" || extension == "xlsb") {
        std::string part;
        try {
            part = extension == "xlsb" ? ReadEntry(path, "xl/styles.bin", shell::kBinaryStylesContentType)
                                       : ReadEntry(path, "xl/styles.xml", shell::kStylesContentType);
        } catch (const NoStylePartError&) {
            return report; // no styles, none to remove
        }
        if (extension == "xlsb") {
            BinaryStylePruning pruned = PruneCellStylesBinBytes(part);
            describe(part.size(), pruned.removedCount, std::move(pruned.removedNames), pruned.bytes.size());
            return report;
        }
        CellStylePruning pruned = PruneCellStylesText(part);
        describe(part.size(), pruned.removedCount, std::move(pruned.removedNames), pruned.text.size());
    } else if (extension == "xls") {
        const ReportingTo reporting(report);
        ReportNativeXlsCleaning(PrepareNativeXlsCleaning(path));
    } else {
        throw Error("\"" + path + "\" is not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)");
    }
    return report;
}

std::size_t CountCustomStyles(const std::string& path) { return SurveyCustomStyles(path).removedCount; }

} // namespace quendrel
