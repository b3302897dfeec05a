#include "cleaning/CleanPackage.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "cleaning/CompactCellStyleFormatsBin.h"
#include "cleaning/CompactStyleFile.h"
#include "formats/FormatError.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/fs/RunView.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/PackageParts.h"
#include "platform/shell/ShellApplication.h"
#include "text/TelexToUnicode.h"

namespace quendrel {

static_assert(shell::kMaxInflatedEntrySize == kMaxStyleSheetBytes,
              "the shell takes out no style sheet that the pruner would refuse");

namespace {

// The pause between two polls: 0.000005 day, 0.432 s.
constexpr double kPollPauseDays = 0.000005;

// "xl/styles.xml" -> "xl/".
std::string FolderOfEntry(const std::string& entryName)
{
    const auto slash = entryName.find_last_of('/');
    return slash == std::string::npos ? "" : entryName.substr(0, slash + 1);
}

// Anything at all under that name, a link (even a dangling one) included.
bool NameIsTaken(const std::string& path)
{
    std::error_code error; // a name that cannot be examined counts as taken
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

std::string DurationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

std::string BaseName(const std::string& entryName) { return entryName.substr(FolderOfEntry(entryName).size()); }

std::string WithoutFinalStop(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// One run over one package, in the run's view of the disk: the disk changes
// only at Commit, so a failure has nothing on disk to undo but the private
// folder a taken name made necessary.
class PackageRun {
public:
    PackageRun(scripting::FileSystemObject& fileSystem, shell::ShellApplication& shell, excel::Application& excel,
               const std::string& packagePath, const StylePart& part, const PackageCleaningLimits& limits)
        : fileSystem_(fileSystem), shell_(shell), excel_(excel), part_(part), limits_(limits),
          packagePath_(packagePath), packageName_(packagePath + ".zip"),
          folder_(fileSystem.GetParentFolderName(packagePath))
    {
    }

    void Run()
    {
        fileSystem_.MoveFile(packagePath_, packageName_);
        stage_ = Stage::Renamed;
        ChooseEntry();
        ChooseExtractionFolder();
        TakeOut();
        fs::ThrowIfInterrupted();

        // The count message waits until the cleaned workbook is on disk.
        const bool removed = part_.prune(fileSystem_, extractedPath_,
                                         [this](const std::u16string& message) { heldMessages_.push_back(message); });
        fs::ThrowIfInterrupted();

        PutBack();
        if (removed) {
            PollWhile([&] { return shell_.Namespace(styleFolderPath_) == nullptr; }, "showing the package again");
        } else {
            PollUntilPutBack();
            heldMessages_.push_back(NothingRemovedMessage());
        }
        PollUntilPutBack();

        fileSystem_.MoveFile(packageName_, packagePath_);
        stage_ = Stage::RenamedBack;
        shell_.Commit();
        stage_ = Stage::Done;
        RemovePrivateFolder();
        for (const std::u16string& message : heldMessages_)
            ShowMessage(message);
        ShowMessage(FinishedMessage());
    }

    // Removes what the run made on disk; never throws.
    void Restore() noexcept
    {
        try {
            if (privateFolder_)
                fileSystem_.DeleteFolder(*privateFolder_);
        } catch (const std::exception&) {
            // An empty folder of our own left behind holds nothing of the user's.
        }
    }

    // The workbook is on disk, cleaned; only telling the user failed.
    bool Finished() const { return stage_ == Stage::Done; }

    // The reason as the user finds things: the package never left its name
    // on disk.
    std::string ReasonOnDisk(std::string reason) const
    {
        if (stage_ == Stage::Untouched)
            return reason;
        for (auto at = reason.find(packageName_); at != std::string::npos;
             at = reason.find(packageName_, at + packagePath_.size()))
            reason.replace(at, packageName_.size(), packagePath_);
        return reason;
    }

private:
    enum class Stage { Untouched, Renamed, RenamedBack, Done };

    // The style part as the package's relationships name it; the package on
    // disk is still the original.
    void ChooseEntry()
    {
        entryName_ = shell::FindStylePartInPackage(packagePath_, packageName_, part_.contentType, part_.entryName);
        styleFolderPath_ = packageName_ + "/" + FolderOfEntry(entryName_);
    }

    // The style sheet comes out beside the workbook, unless that name is
    // taken: a file or link of the user's is never touched, so it then comes
    // out into a private folder of ours beside the workbook. It comes out
    // under the entry's own name and is pruned under the name the pruner
    // takes.
    void ChooseExtractionFolder()
    {
        extractionFolder_ = folder_;
        const std::string takenOutName = BaseName(entryName_);
        if (NameIsTaken(folder_ + "/" + part_.extractedName) || NameIsTaken(folder_ + "/" + takenOutName)) {
            privateFolder_ = fileSystem_.CreatePrivateFolder(folder_, std::string(fs::kPrivateFolderPrefix));
            extractionFolder_ = *privateFolder_;
        }
        extractedPath_ = extractionFolder_ + "/" + part_.extractedName;
        takenOutPath_ = extractionFolder_ + "/" + takenOutName;
    }

    std::unique_ptr<shell::Folder> View(const std::string& path, const std::string& what)
    {
        auto view = shell_.Namespace(path);
        if (!view)
            throw PlatformError("Cannot open " + path + " as a folder (" + what + ")");
        return view;
    }

    void TakeOut()
    {
        auto entry = View(packageName_, "the workbook's package")->items()->Item(entryName_);
        if (!entry)
            throw NoStylePartError("The workbook " + packagePath_ + " has no style sheet " + entryName_);
        // Held from here: a folder whose only entry is the style part is not
        // seen again until the part is back.
        styleFolder_ = View(styleFolderPath_, "the package's style folder");
        View(extractionFolder_, "the workbook's folder")->movehere(*entry);
        if (!fileSystem_.FileExists(takenOutPath_))
            throw PlatformError("The style sheet " + entry->name + " of " + packagePath_ + " did not arrive at " +
                                takenOutPath_);
        if (takenOutPath_ != extractedPath_)
            fileSystem_.MoveFile(takenOutPath_, extractedPath_);
    }

    void PutBack()
    {
        if (takenOutPath_ != extractedPath_ && fileSystem_.FileExists(extractedPath_))
            fileSystem_.MoveFile(extractedPath_, takenOutPath_);
        auto item = View(extractionFolder_, "the style sheet's folder")->items()->Item(BaseName(takenOutPath_));
        if (!item)
            throw PlatformError("The extracted style sheet " + extractedPath_ + " is missing");
        styleFolder_->movehere(*item);
    }

    void PollUntilPutBack()
    {
        PollWhile([&] { return fileSystem_.FileExists(takenOutPath_); }, "putting the style sheet back");
    }

    template <class Condition>
    void PollWhile(Condition busy, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + limits_.pollLimit;
        while (busy()) {
            fs::ThrowIfInterrupted();
            if (std::chrono::steady_clock::now() >= deadline)
                throw PlatformError("The shell did not finish " + what + " for " + packageName_ + " within " +
                                    DurationText(limits_.pollLimit));
            excel_.GetApplication().WAIT(kernel::Now() + kPollPauseDays);
        }
    }

    void RemovePrivateFolder()
    {
        if (privateFolder_) {
            fileSystem_.DeleteFolder(*privateFolder_);
            privateFolder_.reset();
        }
    }

    scripting::FileSystemObject& fileSystem_;
    shell::ShellApplication& shell_;
    excel::Application& excel_;
    const StylePart& part_;
    const PackageCleaningLimits& limits_;

    const std::string packagePath_;
    const std::string packageName_;
    const std::string folder_;
    std::string entryName_;
    std::string styleFolderPath_;
    std::string extractionFolder_;
    std::string extractedPath_;
    // Where the entry comes out under its own name.
    std::string takenOutPath_;
    std::unique_ptr<shell::Folder> styleFolder_;
    std::optional<std::string> privateFolder_;
    std::vector<std::u16string> heldMessages_;

    Stage stage_ = Stage::Untouched;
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
    if (!options.compact)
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

} // namespace

std::u16string NothingRemovedMessage() { return text::NothingRemoved(); }

std::u16string FinishedMessage() { return text::Finished(); }

StylePart XmlStylePart(const CleaningOptions& options)
{
    return {"xl/styles.xml", std::string(kStyleSheetFileName),
            PruneStep(
                [](scripting::FileSystemObject& fileSystem, const std::string& extractedPath, const MessageSink& show) {
                    return PruneCellStyles(fileSystem, extractedPath, show);
                },
                CompactCellStyleFormatsText, options),
            std::string(shell::kStylesContentType)};
}

StylePart BinaryStylePart(const CleaningOptions& options)
{
    return {"xl/styles.bin", std::string(kStylePartFileName),
            PruneStep(
                [](scripting::FileSystemObject& fileSystem, const std::string& extractedPath, const MessageSink& show) {
                    return PruneCellStylesBin(fileSystem, extractedPath, show);
                },
                CompactCellStyleFormatsBinBytes, options),
            std::string(shell::kBinaryStylesContentType)};
}

void CleanPackage(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                  const CleaningOptions& options)
{
    CleanPackageStylePart(fileSystem, packagePath, XmlStylePart(options));
}

void CleanPackageStylePart(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                           const StylePart& part, const PackageCleaningLimits& limits)
{
    auto shell = ole::CreateObject<shell::ShellApplication>(shell::kShellApplicationProgId);
    auto excel = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
    // A FIFO or device named like a workbook is no "missing file": say so.
    std::error_code statusError;
    const auto type = std::filesystem::status(packagePath, statusError).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory && !statusError)
        throw PlatformError("Could not clean " + packagePath + ": it is not a regular file; nothing was changed.");
    if (!fileSystem.FileExists(packagePath))
        return;
    auto view = std::make_shared<fs::RunView>();
    const ViewInUse inUse(fileSystem, view);
    shell->UseView(view);
    PackageRun run(fileSystem, *shell, *excel, packagePath, part, limits);
    try {
        run.Run();
    } catch (const fs::InterruptedError&) {
        run.Restore();
        throw;
    } catch (const NoStylePartError&) {
        // A package without styles has none to remove.
        run.Restore();
        ShowMessage(NothingRemovedMessage());
        ShowMessage(FinishedMessage());
        return;
    } catch (const fs::WorkbookChangedError&) {
        // Says itself what happened to the workbook.
        run.Restore();
        throw;
    } catch (const std::exception& error) {
        if (run.Finished())
            throw PlatformError("Cleaned " + packagePath + ", but then: " + error.what());
        run.Restore();
        const std::string message = "Could not clean " + packagePath + ": " +
                                    WithoutFinalStop(run.ReasonOnDisk(error.what())) + "; the workbook was left as it was.";
        // What was wrong with the bytes stays known, for the exit status.
        if (const auto* format = dynamic_cast<const formats::FormatError*>(&error))
            throw formats::FormatError(format->Kind(), message);
        throw PlatformError(message);
    }
}

} // namespace quendrel
