#include "app/clean/StyleCount.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cleaning/CleanXls.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/UniqueFd.h"
#include "platform/kernel/Errors.h"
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

// A private folder for the parts taken out, removed with what is in it.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "quendrel-count-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            throw PlatformError("Cannot make a private folder in the temporary folder: "
                                + (error ? error.message() : std::string(std::strerror(errno))));
        path_ = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The bytes of the package entry `entryName` (any case), bounded as the run bounds them.
std::string ReadEntry(const std::string& packagePath, const std::string& entryName)
{
    const quendrel::fs::UniqueFd file(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throw PlatformError("Cannot open the workbook \"" + packagePath + "\": " + std::strerror(errno));
    const int fd = file.Get();
    const shell::ZipDirectory directory = shell::ReadZipDirectory(fd, packagePath);
    const std::optional<std::string> stored = shell::FindEntryName(shell::EntryNames(directory), entryName);
    if (!stored)
        throw PlatformError("The workbook " + packagePath + " has no style sheet " + entryName);
    for (const shell::ZipEntry& entry : directory.entries)
        if (entry.name == *stored)
            return shell::ReadEntry(fd, entry, packagePath, kMaxStyleSheetBytes);
    throw PlatformError("The workbook " + packagePath + " has no style sheet " + entryName);
}

std::size_t CountInXmlPackage(const std::string& packagePath)
{
    return PruneCellStylesText(ReadEntry(packagePath, "xl/styles.xml")).removedCount;
}

// The run converts to an intermediate .xlsm and cleans that; so does the
// count, in a private folder.
std::size_t CountThroughConversion(excel::Application& excel, const std::string& path)
{
    ScratchDirectory scratch;
    const std::string converted = (scratch.Path() / "converted.xlsm").string();
    auto workbook = excel.GetWorkbooks().Open(path);
    workbook->SaveAs(converted, excel::xlOpenXMLWorkbookMacroEnabled);
    workbook->Close(true);
    return CountInXmlPackage(converted);
}

} // namespace

bool IsWorkbookName(const std::string& path)
{
    const std::string extension = UpperExtension(path);
    return extension == "XLS" || extension == "XLSX" || extension == "XLSM" || extension == "XLSB"
           || extension == "XLAM";
}

std::size_t CountCustomStyles(const std::string& path)
{
    const std::string extension = UpperExtension(path);
    if (extension == "XLSX" || extension == "XLSM" || extension == "XLAM")
        return CountInXmlPackage(path);
    if (extension == "XLS")
        if (const std::optional<NativeXlsCleaning> native = PrepareNativeXlsCleaning(path))
            return native->removedCount;
    auto excel = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
    if (extension == "XLSB" && !excel->GetApplication().CanSaveFormat(excel::xlExcel12))
        return PruneCellStylesBinBytes(ReadEntry(path, "xl/styles.bin")).removedCount;
    return CountThroughConversion(excel->GetApplication(), path);
}

} // namespace quendrel
