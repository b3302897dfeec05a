#include "cleaning/MemoryBudget.h"
#include "fs/FileOperations.h"
#include "cleaning/CleanXls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ui/Catalog.h"
#include "ui/ShowMessage.h"
#include "cleaning/CleanPackage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "formats/PruneStyleRecords.h"
#include "cleaning/CleaningReport.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"
#include "fs/WorkbookClaim.h"
#include "formats/CompoundFile.h"

namespace quendrel {

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The workbook the run has claimed, as it opened it (the one it will
// replace), else the file `path` names.
std::string ReadWholeFile(const std::string& path)
{
    fs::UniqueFd fd;
    try {
        fd = fs::OpenRegularFile(path, "read the workbook");
    } catch (const fs::FileError& error) {
        // Permission denied, a FIFO, a folder: the file layer's kind says which.
        throw PlatformError(error.Facts().kind, path,
                            "Cannot read the workbook " + Quoted(path) + ": it is not a file that can be read (" +
                                error.Reason() + ")");
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        throw PlatformError(ErrorKind::ReadFailed, path,
                            "Cannot read the workbook " + Quoted(path) + ": it is not a file that can be read");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMaxXlsBytes)
        throw XlsRefusedError(formats::FormatErrorKind::TooLarge, "The workbook " + Quoted(path) + " is larger than "
                              + std::to_string(kMaxXlsBytes >> 20) + " MiB and is not cleaned; it was not changed.");
    MemoryBudget::ReserveForJob(XlsJobBytes(size), Quoted(path));
    std::string bytes(size + 1, '\0');
    std::uint64_t done = 0;
    while (done < bytes.size()) {
        const ssize_t length = ::pread(fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0)
            throw fs::FileError("read the workbook", path, errno);
        if (length == 0)
            break;
        done += static_cast<std::uint64_t>(length);
    }
    if (done != size)
        throw PlatformError(ErrorKind::ChangedDuringRun, path,
                            "Cannot read the workbook " + Quoted(path) + ": it changed or could not be read whole");
    bytes.resize(size);
    return bytes;
}

formats::CompoundFile ReadCompoundFile(const std::string& path, std::string bytes)
{
    try {
        return formats::CompoundFile(std::move(bytes));
    } catch (const formats::CompoundFileFormatError& error) {
        throw XlsRefusedError(formats::FormatErrorKind::Damaged, "The workbook " + Quoted(path) + " is damaged and cannot be cleaned (" + error.what()
                              + "); it was not changed.");
    }
}

// What the cleaning found besides the new bytes: the names, the version and
// the record stream's size before and after.
NativeXlsCleaning Described(NativeXlsCleaning cleaning, const formats::StyleRecordPruning& pruned, std::size_t streamBytes,
                            const CleaningOptions& options)
{
    cleaning.removedCount = pruned.removedCount;
    cleaning.changed = pruned.Changed();
    cleaning.removedNames = pruned.removedNames;
    cleaning.version = formats::BiffVersionName(pruned.version);
    cleaning.streamBytesBefore = streamBytes;
    cleaning.streamBytesAfter = pruned.Changed() ? pruned.bytes.size() : streamBytes;
    cleaning.pinning = pruned.pinning;
    cleaning.reparentedCount = pruned.reparentedCount;
    cleaning.compact = options.compact;
    return cleaning;
}

formats::StyleRecordPruning PruneNamingThePath(const std::string& path, std::string_view stream, const CleaningOptions& options)
{
    try {
        return formats::PruneStyleRecords(stream, formats::StyleRecordOptions{options.compact});
    } catch (const formats::EncryptedWorkbookError&) {
        throw XlsRefusedError(formats::FormatErrorKind::Encrypted, "The workbook " + Quoted(path)
                              + " is protected with a password, so its styles cannot be cleaned; it was not changed. "
                                "Remove the password in the spreadsheet program, then try again.");
    } catch (const formats::WorkbookStreamFormatError& error) {
        throw XlsRefusedError(formats::FormatErrorKind::Damaged, "The workbook " + Quoted(path) + " cannot be cleaned: " + error.what()
                              + "; it was not changed.");
    } catch (const NoBuiltInStyleError& error) {
        throw XlsRefusedError(formats::FormatErrorKind::NoBuiltInStyle, "The workbook " + Quoted(path) + " is not cleaned: " + error.what() + ".");
    }
}

// The new file, read back before it may be written: a sound compound file
// whose workbook stream is exactly the pruned one.
void CheckNewCompoundFile(const std::string& path, const std::string& newBytes, std::u16string_view streamName,
                          const std::string& newStream)
{
    try {
        const formats::CompoundFile check(newBytes);
        const auto workbook = check.FindChild(streamName);
        if (workbook && check.ReadStream(*workbook) == newStream)
            return;
    } catch (const formats::CompoundFileFormatError&) {
    }
    throw PlatformError("Cleaning " + Quoted(path) + " went wrong: the new file did not read back as written; "
                        "the workbook was not changed.");
}

// The workbook's record stream: Excel 97-2003 writes it as `Workbook`, Excel
// 5.0/95 as `Book`; the records themselves say which version they are.
std::optional<formats::CompoundFileEntry> FindWorkbookStream(const formats::CompoundFile& file)
{
    for (const std::u16string_view name : {std::u16string_view(u"Workbook"), std::u16string_view(u"Book")})
        if (const auto entry = file.FindChild(name); entry && entry->type == formats::EntryType::Stream)
            return entry;
    return std::nullopt;
}

NativeXlsCleaning PrepareInCompoundFile(const std::string& path, std::string bytes, const CleaningOptions& options)
{
    const formats::CompoundFile file = ReadCompoundFile(path, std::move(bytes));
    const auto workbook = FindWorkbookStream(file);
    if (!workbook) {
        if (file.FindChild(u"EncryptedPackage"))
            throw XlsRefusedError(formats::FormatErrorKind::Encrypted, "The workbook " + Quoted(path)
                                  + " is protected with a password, so its styles cannot be cleaned; it was not "
                                    "changed. Remove the password in the spreadsheet program, then try again.");
        throw XlsRefusedError(formats::FormatErrorKind::NotAPackage,
                              "The file " + Quoted(path) + " holds no Excel workbook; it was not changed.");
    }

    const std::string stream = file.ReadStream(*workbook);
    formats::StyleRecordPruning pruned = PruneNamingThePath(path, stream, options);
    if (!pruned.Changed())
        return Described(NativeXlsCleaning{}, pruned, stream.size(), options);
    // A stream that moved below the cutoff would have to move into the mini
    // stream; zero bytes after the last record keep it where it is.
    if (stream.size() >= formats::kMiniStreamCutoff && pruned.bytes.size() < formats::kMiniStreamCutoff)
        pruned.bytes.resize(formats::kMiniStreamCutoff, '\0');
    NativeXlsCleaning cleaning;
    cleaning.newBytes = file.WithStreamShortened(*workbook, pruned.bytes);
    CheckNewCompoundFile(path, cleaning.newBytes, workbook->name, pruned.bytes);
    return Described(std::move(cleaning), pruned, stream.size(), options);
}

// An Excel 2, 3 or 4 file (or a bare record stream of a later version): the
// file is the record stream.
NativeXlsCleaning PrepareRecordFile(const std::string& path, const std::string& bytes, const CleaningOptions& options)
{
    if (!formats::BiffVersionOf(bytes))
        throw XlsRefusedError(formats::FormatErrorKind::NotAPackage, "The file " + Quoted(path)
                              + " is not an Excel workbook that can be cleaned: it is neither an Excel 97-2003 or "
                                "5.0/95 file nor an Excel 2, 3 or 4 one (a web page or text saved as .xls, "
                                "perhaps); it was not changed.");
    formats::StyleRecordPruning pruned = PruneNamingThePath(path, bytes, options);
    if (!pruned.Changed())
        return Described(NativeXlsCleaning{}, pruned, bytes.size(), options);
    // Read back before it may be written: the new records walk, and nothing is left to remove.
    bool sound = false;
    try {
        sound = formats::PruneStyleRecords(pruned.bytes).removedCount == 0;
    } catch (const Error&) {
    }
    if (!sound)
        throw PlatformError("Cleaning " + Quoted(path) + " went wrong: the new file did not read back as written; "
                            "the workbook was not changed.");
    NativeXlsCleaning cleaning;
    cleaning.newBytes = pruned.bytes;
    return Described(std::move(cleaning), pruned, bytes.size(), options);
}

} // namespace

NativeXlsCleaning PrepareNativeXlsCleaning(const std::string& path, const CleaningOptions& options)
{
    std::string bytes = ReadWholeFile(path);
    if (formats::HasCompoundFileSignature(bytes))
        return PrepareInCompoundFile(path, std::move(bytes), options);
    return PrepareRecordFile(path, bytes, options);
}

void ReportNativeXlsCleaning(const NativeXlsCleaning& cleaning)
{
    if (CleaningReport* report = CurrentReport()) {
        report->format = "xls (" + cleaning.version + ")";
        report->removedCount = cleaning.removedCount;
        report->removedNames = cleaning.removedNames;
        report->stylePartBytesBefore = cleaning.streamBytesBefore;
        report->stylePartBytesAfter = cleaning.streamBytesAfter;
        report->AddPinning(cleaning.pinning.pinnedPositions, cleaning.pinning.differingFormats);
    }
}

void FinishNativeXlsCleaning(const std::string& path, const NativeXlsCleaning& cleaning)
{
    ReportNativeXlsCleaning(cleaning);
    if (cleaning.changed) {
        fs::ReplaceFileContents(path, cleaning.newBytes);
        if (CleaningReport* report = CurrentReport())
            report->rewritten = true;
    }
    if (cleaning.removedCount > 0) {
        const MessageRoleScope role(MessageRole::StylesCounted);
        ShowMessage(RemovedStylesMessage(cleaning.removedCount));
    } else {
        ShowMessage(NothingRemovedMessage());
    }
    if (cleaning.compact) {
        // No XF goes from an .xls: its cells number them.
        formats::CellStyleFormatCompaction compaction{};
        compaction.size = cleaning.streamBytesAfter;
        compaction.reparentedCount = cleaning.reparentedCount;
        ShowMessage(text::Compaction(compaction, cleaning.streamBytesBefore));
    }
    ShowMessage(FinishedMessage());
}

} // namespace quendrel
