#include "cleaning/CleanPackage.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "cleaning/CompactCellStyleFormatsBin.h"
#include "cleaning/CompactStyleFile.h"
#include "ui/ShowMessage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Errors.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "text/TelexToUnicode.h"

namespace quendrel {

static_assert(shell::kMaxInflatedEntrySize == kMaxStyleSheetBytes,
              "the shell takes out no style sheet that the pruner would refuse");

namespace {

// The pause between two polls: 0.000005 day, 0.432 s.
constexpr double kPollPauseDays = 0.000005;

constexpr const char* kPrivateFolderPrefix = ".quendrel-styles-";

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

std::string WithoutFinalStop(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// One run over one package. Every step records how far it came, so that a
// failure can undo exactly what was done.
class PackageRun {
public:
    PackageRun(scripting::FileSystemObject& fileSystem, shell::ShellApplication& shell, excel::Application& excel,
               const std::string& packagePath, const StylePart& part, const PackageCleaningLimits& limits)
        : fileSystem_(fileSystem), shell_(shell), excel_(excel), part_(part), limits_(limits),
          packagePath_(packagePath), packageName_(packagePath + ".zip"),
          folder_(fileSystem.GetParentFolderName(packagePath)),
          styleFolderPath_(packageName_ + "/" + FolderOfEntry(part.entryName))
    {
    }

    void Run()
    {
        fileSystem_.MoveFile(packagePath_, packageName_);
        stage_ = Stage::Renamed;
        ChooseExtractionFolder();
        TakeOut();

        styleSheetMayDiffer_ = true;
        const bool removed = part_.prune(extractedPath_);
        styleSheetMayDiffer_ = removed;

        PutBack();
        if (removed) {
            PollWhile([&] { return shell_.Namespace(styleFolderPath_) == nullptr; }, "showing the package again");
        } else {
            PollUntilPutBack();
            ShowMessage(NothingRemovedMessage());
        }
        PollUntilPutBack();
        stage_ = Stage::PutBack;

        fileSystem_.MoveFile(packageName_, packagePath_);
        stage_ = Stage::Done;
        RemovePrivateFolder();
        ShowMessage(FinishedMessage());
    }

    // Undoes what the run did, as far as it can; never throws. Answers what
    // could not be restored (empty when everything was).
    std::string Restore() noexcept
    {
        renamedBack_ = stage_ == Stage::Untouched || stage_ == Stage::Done;
        std::vector<std::string> problems;
        if (stage_ == Stage::TakenOut || stage_ == Stage::PuttingBack || stage_ == Stage::PutBack)
            RestoreStyleSheet(problems);
        if (stage_ != Stage::Untouched && stage_ != Stage::Done) {
            try {
                fileSystem_.MoveFile(packageName_, packagePath_);
                renamedBack_ = true;
            } catch (const std::exception& error) {
                problems.push_back("the workbook is still named " + packageName_ + " (" +
                                   WithoutFinalStop(error.what()) + ")");
            }
        }
        try {
            RemovePrivateFolder();
        } catch (const std::exception&) {
            // An empty folder of our own left behind holds nothing of the user's.
        }
        std::string text;
        for (const std::string& problem : problems)
            text += (text.empty() ? "" : "; ") + problem;
        return text;
    }

    // The workbook is back under its name, cleaned; only telling the user failed.
    bool Finished() const { return stage_ == Stage::Done; }

    // The reason of a failure as the user finds things afterwards: the package
    // under its own name again, once it has it back.
    std::string ReasonAfterRestore(std::string reason) const
    {
        if (stage_ == Stage::Untouched || !renamedBack_)
            return reason;
        for (auto at = reason.find(packageName_); at != std::string::npos;
             at = reason.find(packageName_, at + packagePath_.size()))
            reason.replace(at, packageName_.size(), packagePath_);
        return reason;
    }

private:
    enum class Stage { Untouched, Renamed, TakenOut, PuttingBack, PutBack, Done };

    // The style sheet comes out beside the workbook, unless that name is
    // taken: a file or link of the user's is never touched, so it then comes
    // out into a private folder of ours beside the workbook.
    void ChooseExtractionFolder()
    {
        extractionFolder_ = folder_;
        if (NameIsTaken(folder_ + "/" + part_.extractedName)) {
            privateFolder_ = fileSystem_.CreatePrivateFolder(folder_, kPrivateFolderPrefix);
            extractionFolder_ = *privateFolder_;
        }
        extractedPath_ = extractionFolder_ + "/" + part_.extractedName;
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
        auto entry = View(packageName_, "the workbook's package")->items()->Item(part_.entryName);
        if (!entry)
            throw PlatformError("The workbook " + packagePath_ + " has no style sheet " + part_.entryName);
        View(extractionFolder_, "the workbook's folder")->movehere(*entry);
        stage_ = Stage::TakenOut;
        if (!fileSystem_.FileExists(extractedPath_))
            throw PlatformError("The style sheet " + part_.entryName + " of " + packagePath_ +
                                " did not arrive at " + extractedPath_);
        original_ = ReadFile(extractedPath_);
    }

    void PutBack()
    {
        auto item = View(extractionFolder_, "the style sheet's folder")->items()->Item(part_.extractedName);
        if (!item)
            throw PlatformError("The extracted style sheet " + extractedPath_ + " is missing");
        auto styleFolder = View(styleFolderPath_, "the package's style folder");
        stage_ = Stage::PuttingBack;
        styleFolder->movehere(*item);
    }

    void PollUntilPutBack()
    {
        PollWhile([&] { return fileSystem_.FileExists(extractedPath_); }, "putting the style sheet back");
    }

    template <class Condition>
    void PollWhile(Condition busy, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + limits_.pollLimit;
        while (busy()) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw PlatformError("The shell did not finish " + what + " for " + packageName_ + " within " +
                                    DurationText(limits_.pollLimit));
            excel_.GetApplication().WAIT(kernel::Now() + kPollPauseDays);
        }
    }

    std::string ReadFile(const std::string& path)
    {
        auto stream = fileSystem_.OpenTextFile(path);
        std::string bytes = stream->ReadAll();
        stream->Close();
        return bytes;
    }

    void WriteFile(const std::string& path, const std::string& bytes, bool overwrite)
    {
        auto stream = fileSystem_.CreateTextFile(path, overwrite);
        stream->Write(bytes);
        stream->Close();
    }

    // Puts the style sheet as it came out back into the package.
    void RestoreStyleSheet(std::vector<std::string>& problems) noexcept
    {
        try {
            const bool fileThere = fileSystem_.FileExists(extractedPath_);
            // Moved back unchanged: the package is whole again.
            if (!fileThere && stage_ != Stage::TakenOut && !styleSheetMayDiffer_)
                return;
            if (original_) {
                if (!fileThere)
                    WriteFile(extractedPath_, *original_, false);
                else if (ReadFile(extractedPath_) != *original_)
                    WriteFile(extractedPath_, *original_, true);
            }
            PutBack();
            PollUntilPutBack();
            stage_ = Stage::PutBack;
        } catch (const std::exception& error) {
            std::string problem = "its style sheet could not be put back (" + WithoutFinalStop(error.what()) + ")";
            if (fileSystem_.FileExists(extractedPath_))
                problem += "; it is kept at " + extractedPath_;
            problems.push_back(problem);
        }
    }

    void RemovePrivateFolder()
    {
        if (privateFolder_ && !fileSystem_.FileExists(extractedPath_)) {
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
    const std::string styleFolderPath_;
    std::string extractionFolder_;
    std::string extractedPath_;
    std::optional<std::string> privateFolder_;

    Stage stage_ = Stage::Untouched;
    std::optional<std::string> original_;
    bool styleSheetMayDiffer_ = false;
    bool renamedBack_ = false;
};

// The pruning, followed by compaction when asked for; the file counts as
// rewritten when either step rewrote it.
std::function<bool(const std::string&)> PruneStep(std::function<bool(const std::string&)> prune,
                                                  StylePartCompactor compact, const CleaningOptions& options)
{
    if (!options.compact)
        return prune;
    return [prune = std::move(prune), compact = std::move(compact)](const std::string& extractedPath) {
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        const std::uint64_t sizeAsTakenOut =
            fileSystem->FileExists(extractedPath) ? fileSystem->GetFile(extractedPath).Size() : 0;
        const bool pruned = prune(extractedPath);
        const bool compacted = CompactStyleFile(*fileSystem, extractedPath, sizeAsTakenOut, compact);
        return pruned || compacted;
    };
}

} // namespace

std::u16string NothingRemovedMessage()
{
    return TelexToUnicode("Khoong Cos") + u" styles " + TelexToUnicode("Rasc Nafo");
}

std::u16string FinishedMessage() { return TelexToUnicode("DDax Thuwjc Hieejn Xong"); }

StylePart XmlStylePart(const CleaningOptions& options)
{
    return {"xl/styles.xml", std::string(kStyleSheetFileName),
            PruneStep([](const std::string& extractedPath) { return PruneCellStyles(extractedPath); },
                      CompactCellStyleFormatsText, options)};
}

StylePart BinaryStylePart(const CleaningOptions& options)
{
    return {"xl/styles.bin", std::string(kStylePartFileName),
            PruneStep([](const std::string& extractedPath) { return PruneCellStylesBin(extractedPath); },
                      CompactCellStyleFormatsBinBytes, options)};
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
    if (!fileSystem.FileExists(packagePath))
        return;

    PackageRun run(fileSystem, *shell, *excel, packagePath, part, limits);
    try {
        run.Run();
    } catch (const std::exception& error) {
        if (run.Finished())
            throw PlatformError("Cleaned " + packagePath + ", but then: " + error.what());
        const std::string unrestored = run.Restore();
        const std::string outcome = unrestored.empty() ? "the workbook was left as it was"
                                                        : "not everything could be restored: " + unrestored;
        throw PlatformError("Could not clean " + packagePath + ": " +
                            WithoutFinalStop(run.ReasonAfterRestore(error.what())) + "; " + outcome + ".");
    }
}

} // namespace quendrel
