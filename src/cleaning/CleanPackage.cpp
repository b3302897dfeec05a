#include "cleaning/MergePackageFormats.h"
#include "cleaning/MemoryBudget.h"
#include "fs/FileOperations.h"
#include "cleaning/CleanPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "formats/CompactCellStyleFormatsBin.h"
#include "cleaning/CleaningReport.h"
#include "cleaning/CompactStyleFile.h"
#include "formats/FormatError.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "fs/Interruption.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"
#include "fs/WorkbookClaim.h"
#include "fs/FileError.h"
#include "platform/shell/ZipPackage.h"
#include "fs/RunView.h"
#include "errors/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/PackageParts.h"
#include "platform/shell/ShellApplication.h"

namespace quendrel {

static_assert(shell::kMaxInflatedEntrySize == kMaxStyleSheetBytes,
              "the shell takes out no style sheet that the pruner would refuse");

namespace {

std::string WithoutFinalStop(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// One run over one package: the style part is read from the package once,
// pruned as a file of the run's view (so that the pruners the routine calls
// keep their interface), and, when something went, the package is written
// anew with that one entry replaced, in one atomic replacement. Nothing on
// disk changes before that replacement, so a failure has nothing to undo.
class PackageRun {
public:
    PackageRun(scripting::FileSystemObject& fileSystem, fs::RunView& view, const std::string& packagePath,
               const StylePart& part)
        : fileSystem_(fileSystem), view_(view), part_(part), packagePath_(packagePath),
          extractedPath_(fileSystem.GetParentFolderName(packagePath) + "/" + part.extractedName)
    {
    }

    void Run()
    {
        const std::string entryName = ReadStylePart();
        fs::ThrowIfInterrupted();

        // The count message waits until the cleaned workbook is on disk.
        std::vector<std::u16string> heldMessages;
        std::optional<std::size_t> heldCount; // which of them counts the styles removed
        const MessageSink hold = [&](const std::u16string& message) {
            if (ShownMessageRole() == MessageRole::StylesCounted)
                heldCount = heldMessages.size();
            heldMessages.push_back(message);
        };
        bool removed = false;
        // The part as pruned, never copied.
        std::shared_ptr<const std::string> styleSheet;
        // How many of its first bytes stayed as they were taken out.
        std::size_t unchangedBytes = 0;
        if (part_.prune) {
            view_.Write(extractedPath_, std::move(stylePart_));
            removed = part_.prune(fileSystem_, extractedPath_, hold);
            const fs::RunView::Node pruned = view_.Look(extractedPath_);
            styleSheet = pruned.kind == fs::RunView::Node::Kind::InView && pruned.content
                             ? pruned.content
                             : std::make_shared<const std::string>(view_.Read(extractedPath_));
        } else {
            const auto buffer = std::make_shared<std::string>(std::move(stylePart_));
            view_.Write(extractedPath_, std::shared_ptr<const std::string>(buffer));
            const StylePart::InMemoryPruning pruning = part_.pruneInMemory(fileSystem_, extractedPath_, *buffer, hold);
            removed = pruning.removed;
            unchangedBytes = pruning.unchangedBytes;
            styleSheet = buffer;
        }
        fs::ThrowIfInterrupted();
        if (part_.dryRun) {
            view_.Discard();
            finished_ = true;
            return;
        }

        shell::PackageEdits edits;
        if (removed) {
            edits.replaced[entryName] = styleSheet;
            // Its checksum is made again only from the first step it changed in.
            edits.replacedPrefixes[entryName] = checksums_.Within(unchangedBytes);
        }
        if (part_.mergeFormats)
            MergeFormats(entryName, *styleSheet, edits, heldMessages);
        styleSheet.reset();
        view_.Discard();
        fs::ThrowIfInterrupted();
        if (!edits.replaced.empty() || !edits.rewritten.empty()) {
            fs::ReplaceFile(packagePath_, [&](int sourceFd, int temporaryFd) {
                // The directory read at the start serves when the source is the
                // file it was read from (the claimed workbook, as it always is
                // in a run); another file is read anew.
                if (IsTheFileRead(sourceFd)) {
                    shell::WriteEditedPackage(sourceFd, directory_, edits, temporaryFd, packagePath_);
                } else {
                    const shell::ZipDirectory directory = shell::ReadZipDirectory(sourceFd, packagePath_);
                    shell::WriteEditedPackage(sourceFd, directory, edits, temporaryFd, packagePath_);
                }
                // Written: the part's buffer goes before the new file is
                // synced, which in a batch may wait for the group's flush
                // after this job's reservation has been given back.
                edits = {};
            });
            if (CleaningReport* report = CurrentReport())
                report->rewritten = true;
        }
        if (!removed)
            heldMessages.push_back(NothingRemovedMessage());
        finished_ = true;
        for (std::size_t at = 0; at < heldMessages.size(); ++at) {
            const MessageRoleScope role(at == heldCount ? MessageRole::StylesCounted : MessageRole::Plain);
            ShowMessage(heldMessages[at]);
        }
        ShowMessage(FinishedMessage());
    }

    // The workbook is on disk, cleaned; only telling the user failed.
    bool Finished() const { return finished_; }

private:
    // The style part as the package's relationships and content types name
    // it, inflated; its stored name.
    std::string ReadStylePart()
    {
        // The workbook the run has claimed, as it opened it: the one it will replace.
        const fs::UniqueFd fd = fs::OpenRegularFile(packagePath_, "open the package");
        if (::fstat(fd.Get(), &read_) != 0)
            throw fs::FileError("read the package", packagePath_, errno);
        directory_ = shell::ReadZipDirectory(fd.Get(), packagePath_);
        const shell::ZipEntry& entry =
            shell::FindStylePartEntry(fd.Get(), directory_, packagePath_, part_.contentType, part_.entryName);
        // The directory says how large the part is inflated: room for it first.
        if (entry.size <= kMaxStyleSheetBytes) {
            const CleaningReport* const report = CurrentReport();
            MemoryBudget::ReserveForJob(
                part_.prune || part_.mergeFormats
                    ? PackageJobBytes(entry.size)
                    : InPlacePackageJobBytes(entry.size, report == nullptr || report->namesWanted),
                packagePath_);
        }
        stylePart_ = shell::ReadEntry(fd.Get(), entry, packagePath_, kMaxStyleSheetBytes, &checksums_);
        return entry.name;
    }

    // Merges the package's cell formats into `edits`, the style part as it
    // is now; says what came of it.
    void MergeFormats(const std::string& entryName, const std::string& styleSheet, shell::PackageEdits& edits,
                      std::vector<std::u16string>& heldMessages)
    {
        const fs::UniqueFd fd = fs::OpenRegularFile(packagePath_, "open the package");
        if (!IsTheFileRead(fd.Get()))
            throw fs::WorkbookChangedError(packagePath_);
        PackageFormatMerge merge = MergePackageFormats(fd.Get(), directory_, packagePath_, styleSheet, entryName);
        if (CleaningReport* report = CurrentReport()) {
            report->cellFormatsBefore = merge.cellFormatsBefore;
            report->cellFormatsAfter = merge.replaced.empty() ? merge.cellFormatsBefore : merge.cellFormatsAfter;
            if (const auto style = merge.replaced.find(entryName); style != merge.replaced.end())
                report->stylePartBytesAfter = style->second->size();
        }
        heldMessages.push_back(text::FormatMerge(merge.cellFormatsBefore, merge.cellFormatsAfter,
                                                 merge.sheetsRenumbered, merge.refusal));
        for (auto& [name, content] : merge.replaced) {
            edits.replaced[name] = std::move(content);
            edits.replacedPrefixes.erase(name);
        }
        for (auto& [name, rewrite] : merge.rewritten)
            edits.rewritten[name] = std::move(rewrite);
    }

    bool IsTheFileRead(int fd) const
    {
        struct stat now {};
        return ::fstat(fd, &now) == 0 && now.st_dev == read_.st_dev && now.st_ino == read_.st_ino &&
               now.st_size == read_.st_size && now.st_mtim.tv_sec == read_.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == read_.st_mtim.tv_nsec;
    }

    scripting::FileSystemObject& fileSystem_;
    fs::RunView& view_;
    const StylePart& part_;
    const std::string packagePath_;
    const std::string extractedPath_;
    std::string stylePart_;
    shell::EntryChecksums checksums_; // of the style part as it was read
    shell::ZipDirectory directory_;
    struct stat read_ {};
    bool finished_ = false;
};

// The run's view is in use by the file-system object for as long as this lives.
class ViewInUse {
public:
    ViewInUse(scripting::FileSystemObject& fileSystem, std::shared_ptr<fs::RunView> view)
        : fileSystem_(fileSystem), previous_(fileSystem.View())
    {
        fileSystem_.UseView(std::move(view));
    }
    ~ViewInUse() { fileSystem_.UseView(previous_); }
    ViewInUse(const ViewInUse&) = delete;
    ViewInUse& operator=(const ViewInUse&) = delete;

private:
    scripting::FileSystemObject& fileSystem_;
    std::shared_ptr<fs::RunView> previous_;
};

using PruneFunction = decltype(StylePart::prune);

// The pruning, followed by compaction when asked for; the file counts as
// rewritten when either step rewrote it.
PruneFunction PruneStep(PruneFunction prune, StylePartCompactor compact, const CleaningOptions& options)
{
    if (!options.compact || options.dryRun)
        return prune;
    return [prune = std::move(prune), compact = std::move(compact)](
               scripting::FileSystemObject& fileSystem, const std::string& extractedPath, const MessageSink& show) {
        const std::uint64_t sizeAsTakenOut =
            fileSystem.FileExists(extractedPath) ? fileSystem.GetFile(extractedPath).Size() : 0;
        const bool pruned = prune(fileSystem, extractedPath, show);
        const bool compacted = CompactStyleFile(fileSystem, extractedPath, sizeAsTakenOut, compact, show);
        return pruned || compacted;
    };
}

// Prunes an XML style part within its buffer, and tells the thread's
// report (if any) what PruneCellStyles tells it.
StylePart::InMemoryPruning PruneXmlInMemory(scripting::FileSystemObject& fileSystem, const std::string& extractedPath,
                                            std::string& part, const MessageSink& show)
{
    bool asTakenOut = true;
    {
        // Read as every pruner reads the file: its failures and stops are the run's.
        const std::unique_ptr<scripting::TextStream> stream = fileSystem.OpenTextFile(extractedPath);
        const std::shared_ptr<const std::string> read = stream->ReadAllShared();
        stream->Close();
        if (read.get() != &part) {
            part = *read; // an object that does not serve the run's view: what it read
            asTakenOut = false;
        }
    }
    CleaningReport* const report = CurrentReport();
    const std::size_t sizeBefore = part.size();
    formats::CellStylesRemoved removed =
        formats::PruneCellStylesInPlace(part, report == nullptr || report->namesWanted);
    if (report != nullptr) {
        report->removedCount = removed.removedCount;
        report->removedNames = std::move(removed.removedNames);
        report->stylePartBytesBefore = sizeBefore;
        report->stylePartBytesAfter = part.size();
        report->AddPinning(std::move(removed.pinning.pinnedPositions), std::move(removed.pinning.differingFormats));
    }
    if (removed.removedCount == 0)
        return {};
    const MessageRoleScope role(MessageRole::StylesCounted);
    if (show)
        show(RemovedStylesMessage(removed.removedCount));
    else
        ShowMessage(RemovedStylesMessage(removed.removedCount));
    return {true, asTakenOut ? removed.unchangedBytes : 0};
}

} // namespace

std::u16string NothingRemovedMessage() { return text::NothingRemoved(); }

std::u16string FinishedMessage() { return text::Finished(); }

StylePart XmlStylePart(const CleaningOptions& options)
{
    if (!options.compact || options.dryRun) {
        StylePart part{"xl/styles.xml", std::string(kStyleSheetFileName), nullptr,
                       std::string(shell::kStylesContentType), options.dryRun,
                       options.mergeFormats && !options.dryRun};
        part.pruneInMemory = PruneXmlInMemory;
        return part;
    }
    return {"xl/styles.xml", std::string(kStyleSheetFileName),
            PruneStep(
                [](scripting::FileSystemObject& fileSystem, const std::string& extractedPath, const MessageSink& show) {
                    return PruneCellStyles(fileSystem, extractedPath, show);
                },
                formats::CompactCellStyleFormatsText, options),
            std::string(shell::kStylesContentType), options.dryRun, options.mergeFormats && !options.dryRun};
}

StylePart BinaryStylePart(const CleaningOptions& options)
{
    return {"xl/styles.bin", std::string(kStylePartFileName),
            PruneStep(
                [](scripting::FileSystemObject& fileSystem, const std::string& extractedPath, const MessageSink& show) {
                    return PruneCellStylesBin(fileSystem, extractedPath, show);
                },
                formats::CompactCellStyleFormatsBinBytes, options),
            std::string(shell::kBinaryStylesContentType), options.dryRun};
}

void CleanPackage(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                  const CleaningOptions& options)
{
    CleanPackageStylePart(fileSystem, packagePath, XmlStylePart(options));
}

void CleanPackageStylePart(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                           const StylePart& part)
{
    // A claimed workbook was found to be a regular file when it was opened;
    // anything else is looked at by its name.
    fs::WorkbookClaim* const claim = fs::WorkbookClaim::Named(packagePath);
    if (claim == nullptr || claim->Handle() == nullptr) {
        // A FIFO or device named like a workbook is no "missing file": say so.
        std::error_code statusError;
        const auto type = std::filesystem::status(packagePath, statusError).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
            type != std::filesystem::file_type::directory && !statusError)
            throw PlatformError(ErrorKind::NotARegularFile, packagePath,
                                "Could not clean " + packagePath + ": it is not a regular file; nothing was changed.");
        if (!fileSystem.FileExists(packagePath))
            return;
    }
    auto view = std::make_shared<fs::RunView>();
    const ViewInUse inUse(fileSystem, view);
    PackageRun run(fileSystem, *view, packagePath, part);
    try {
        run.Run();
    } catch (const fs::InterruptedError&) {
        throw;
    } catch (const NoStylePartError&) {
        // A package without styles has none to remove.
        if (part.dryRun)
            return;
        ShowMessage(NothingRemovedMessage());
        ShowMessage(FinishedMessage());
        return;
    } catch (const fs::WorkbookChangedError&) {
        // Says itself what happened to the workbook.
        throw;
    } catch (const fs::FolderNotSyncedError&) {
        // The cleaned workbook is in place already, and the error says so.
        throw;
    } catch (const std::exception& error) {
        ErrorFacts cause = FactsOf(error);
        cause.detail = WithoutFinalStop(error.what());
        if (run.Finished())
            throw PlatformError(ErrorFacts{ErrorKind::FailedAfterCleaning, packagePath, cause.detail, {}, {}},
                                "Cleaned " + packagePath + ", but then: " + error.what());
        // What went wrong stays known as it was (its kind, for the words and
        // the exit status); the message names the package.
        if (const auto* format = dynamic_cast<const formats::FormatError*>(&error))
            throw formats::FormatError(format->Kind(), ErrorFacts{cause.kind, packagePath, cause.detail, {}, {}},
                                       NotCleanedError(packagePath, cause).what());
        throw NotCleanedError(packagePath, cause);
    }
}

} // namespace quendrel
