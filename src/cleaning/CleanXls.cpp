#include "cleaning/CleanXls.h"

#include <filesystem>
#include <fstream>

#include "ui/ShowMessage.h"
#include "cleaning/CleanPackage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "cleaning/PruneStyleRecords.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/ole/CompoundFile.h"

namespace quendrel {

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string ReadWholeFile(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        throw PlatformError("Cannot read the workbook " + Quoted(path) + ": it is not a file that can be read");
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        throw PlatformError("Cannot read the workbook " + Quoted(path) + ": " + error.message());
    if (size > kMaxXlsBytes)
        throw XlsRefusedError("The workbook " + Quoted(path) + " is larger than "
                              + std::to_string(kMaxXlsBytes >> 20) + " MiB and is not cleaned; it was not changed.");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != std::char_traits<char>::eof())
        throw PlatformError("Cannot read the workbook " + Quoted(path) + ": it changed or could not be read whole");
    return bytes;
}

bool NameStartsWith(const std::u16string& name, std::u16string_view prefix)
{
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// What a conversion through the engine would lose: "macros (VBA)", "embedded objects", or "".
std::string WhatAConversionWouldLose(const ole::CompoundFile& file)
{
    bool macros = false;
    bool objects = false;
    for (const ole::CompoundFileEntry& entry : file.Entries()) {
        if (entry.type != ole::EntryType::Storage)
            continue;
        macros = macros || NameStartsWith(entry.name, u"_VBA_PROJECT");
        objects = objects || NameStartsWith(entry.name, u"MBD") || NameStartsWith(entry.name, u"OBJECTPOOL");
    }
    if (macros && objects)
        return "macros (VBA) and embedded objects";
    return macros ? "macros (VBA)" : objects ? "embedded objects" : "";
}

ole::CompoundFile ReadCompoundFile(const std::string& path, std::string bytes)
{
    try {
        return ole::CompoundFile(std::move(bytes));
    } catch (const ole::CompoundFileFormatError& error) {
        throw XlsRefusedError("The workbook " + Quoted(path) + " is damaged and cannot be cleaned (" + error.what()
                              + "); it was not changed.");
    }
}

StyleRecordPruning PruneNamingThePath(const std::string& path, std::string_view stream)
{
    try {
        return PruneStyleRecords(stream);
    } catch (const EncryptedWorkbookError&) {
        throw XlsRefusedError("The workbook " + Quoted(path)
                              + " is protected with a password, so its styles cannot be cleaned; it was not changed. "
                                "Remove the password in the spreadsheet program, then try again.");
    } catch (const WorkbookStreamFormatError& error) {
        throw XlsRefusedError("The workbook " + Quoted(path) + " cannot be cleaned: " + error.what()
                              + "; it was not changed.");
    } catch (const NoBuiltInStyleError& error) {
        throw XlsRefusedError("The workbook " + Quoted(path) + " is not cleaned: " + error.what() + ".");
    }
}

// The new file, read back before it may be written: a sound compound file
// whose Workbook stream is exactly the pruned one.
void CheckNewFile(const std::string& path, const std::string& newBytes, const std::string& newStream)
{
    try {
        const ole::CompoundFile check(newBytes);
        const auto workbook = check.FindChild(u"Workbook");
        if (workbook && check.ReadStream(*workbook) == newStream)
            return;
    } catch (const ole::CompoundFileFormatError&) {
    }
    throw PlatformError("Cleaning " + Quoted(path) + " went wrong: the new file did not read back as written; "
                        "the workbook was not changed.");
}

} // namespace

std::optional<NativeXlsCleaning> PrepareNativeXlsCleaning(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    if (!ole::HasCompoundFileSignature(bytes))
        return std::nullopt;
    const ole::CompoundFile file = ReadCompoundFile(path, std::move(bytes));

    const auto workbook = file.FindChild(u"Workbook");
    if (!workbook || workbook->type != ole::EntryType::Stream) {
        if (file.FindChild(u"EncryptedPackage"))
            throw XlsRefusedError("The workbook " + Quoted(path)
                                  + " is protected with a password, so its styles cannot be cleaned; it was not "
                                    "changed. Remove the password in the spreadsheet program, then try again.");
        const auto book = file.FindChild(u"Book");
        if (!book || book->type != ole::EntryType::Stream)
            throw XlsRefusedError("The file " + Quoted(path) + " holds no Excel workbook; it was not changed.");
        const std::string lost = WhatAConversionWouldLose(file);
        if (!lost.empty())
            throw XlsRefusedError("The workbook " + Quoted(path) + " is in the old Excel 5.0/95 format and holds "
                                  + lost + ", which converting it would lose; it was not changed. Save it in the "
                                    "Excel 97-2003 format in the spreadsheet program, then try again.");
        return std::nullopt;
    }

    const std::string stream = file.ReadStream(*workbook);
    StyleRecordPruning pruned = PruneNamingThePath(path, stream);
    if (pruned.removedCount == 0)
        return NativeXlsCleaning{};
    // A stream that moved below the cutoff would have to move into the mini
    // stream; zero bytes after the last record keep it where it is.
    if (stream.size() >= ole::kMiniStreamCutoff && pruned.bytes.size() < ole::kMiniStreamCutoff)
        pruned.bytes.resize(ole::kMiniStreamCutoff, '\0');
    NativeXlsCleaning cleaning{pruned.removedCount, file.WithStreamShortened(*workbook, pruned.bytes)};
    CheckNewFile(path, cleaning.newBytes, pruned.bytes);
    return cleaning;
}

void FinishNativeXlsCleaning(const std::string& path, const NativeXlsCleaning& cleaning)
{
    if (cleaning.removedCount > 0) {
        fs::ReplaceFileContents(path, cleaning.newBytes);
        ShowMessage(RemovedStylesMessage(cleaning.removedCount));
    } else {
        ShowMessage(NothingRemovedMessage());
    }
    ShowMessage(FinishedMessage());
}

} // namespace quendrel
