#include "fs/FileOperations.h"
#include "platform/shell/PackageParts.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/FormatError.h"
#include "fs/UniqueFd.h"
#include "fs/WorkbookClaim.h"
#include "errors/Errors.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::shell {

std::string FindStylePartInPackage(const std::string& diskPath, const std::string& shownPath,
                                   std::string_view contentType, const std::string& fallbackName)
{
    const fs::UniqueFd fd = fs::OpenRegularFile(diskPath, "open the package", shownPath);
    const ZipDirectory directory = ReadZipDirectory(fd.Get(), shownPath);
    return FindStylePartInPackage(fd.Get(), directory, shownPath, contentType, fallbackName);
}

std::string FindStylePartInPackage(int fd, const ZipDirectory& directory, const std::string& shownPath,
                                   std::string_view contentType, const std::string& fallbackName)
{
    const PartReader read = [&](const std::string& name) -> std::optional<std::string> {
        const auto entry = std::find_if(directory.entries.begin(), directory.entries.end(),
                                        [&](const ZipEntry& e) { return e.name == name; });
        if (entry == directory.entries.end())
            return std::nullopt;
        if (entry->size > kMaxPackageIndexPartSize)
            throw formats::FormatError(formats::FormatErrorKind::TooLarge,
                                       "The part " + name + " of the package " + shownPath + " is larger than " +
                                           std::to_string(kMaxPackageIndexPartSize >> 20) +
                                           " MiB, far beyond any real one; the package is not read further");
        return ReadEntry(fd, *entry, shownPath, kMaxPackageIndexPartSize);
    };
    const std::vector<std::string> names = EntryNames(directory);
    if (auto found = FindStylePart(names, read, contentType))
        return *found;
    return FindEntryName(names, fallbackName).value_or(fallbackName);
}

const ZipEntry& FindStylePartEntry(int fd, const ZipDirectory& directory, const std::string& shownPath,
                                   std::string_view contentType, const std::string& fallbackName)
{
    const std::string entryName = FindStylePartInPackage(fd, directory, shownPath, contentType, fallbackName);
    if (const std::optional<std::string> stored = FindEntryName(EntryNames(directory), entryName))
        for (const ZipEntry& entry : directory.entries)
            if (entry.name == *stored)
                return entry;
    throw NoStylePartError("The workbook " + shownPath + " has no style sheet " + entryName);
}

} // namespace quendrel::shell
