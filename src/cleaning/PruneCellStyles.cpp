#include "cleaning/PruneCellStyles.h"

#include <memory>

#include "cleaning/CleaningReport.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"
#include "platform/scripting/FileSystemObject.h"
#include "text/TelexToUnicode.h"

namespace quendrel {

namespace {

std::shared_ptr<const std::string> ReadStyleSheet(scripting::FileSystemObject& fileSystem,
                                                  const std::string& stylesPath)
{
    auto stream = fileSystem.OpenTextFile(stylesPath);
    const auto tooLarge = [&](std::uint64_t size) {
        return StyleSheetTooLargeError("The style sheet \"" + stylesPath + "\" holds " + std::to_string(size)
                                       + " bytes, more than the " + std::to_string(kMaxStyleSheetBytes >> 20)
                                       + " MiB that can be cleaned; it was left unchanged.");
    };
    if (std::uint64_t size = stream->SizeInBytes(); size > kMaxStyleSheetBytes)
        throw tooLarge(size);
    std::shared_ptr<const std::string> styleSheet = stream->ReadAllShared();
    stream->Close();
    if (styleSheet->size() > kMaxStyleSheetBytes)
        throw tooLarge(styleSheet->size());
    return styleSheet;
}

} // namespace

std::u16string RemovedStylesMessage(std::size_t removedCount) { return text::RemovedStyles(removedCount); }

bool PruneStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                    std::string_view fileName, const std::function<StyleFilePruning(std::string_view)>& prune,
                    const MessageSink& show)
{
    if (!fileSystem.FileExists(stylesPath))
        return false;
    if (fileSystem.GetFile(stylesPath).Name() != fileName)
        return false;
    const std::shared_ptr<const std::string> part = ReadStyleSheet(fileSystem, stylesPath);
    StyleFilePruning pruned = prune(*part);
    if (CleaningReport* report = CurrentReport()) {
        report->removedCount = pruned.removedCount;
        report->removedNames = std::move(pruned.removedNames);
        report->stylePartBytesBefore = part->size();
        report->stylePartBytesAfter = pruned.removedCount == 0 ? part->size() : pruned.bytes.size();
        report->AddPinning(std::move(pruned.pinning.pinnedPositions), std::move(pruned.pinning.differingFormats));
    }
    if (pruned.removedCount == 0)
        return false;
    auto stream = fileSystem.CreateTextFile(stylesPath, true);
    stream->WriteMoved(std::move(pruned.bytes));
    stream->Close();
    const MessageRoleScope role(MessageRole::StylesCounted);
    if (show)
        show(RemovedStylesMessage(pruned.removedCount));
    else
        ShowMessage(RemovedStylesMessage(pruned.removedCount));
    return true;
}

bool PruneCellStyles(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                     const MessageSink& show)
{
    return PruneStyleFile(
        fileSystem, stylesPath, kStyleSheetFileName,
        [](std::string_view styleSheet) {
            const CleaningReport* report = CurrentReport();
            CellStylePruning pruned = PruneCellStylesText(styleSheet, report == nullptr || report->namesWanted);
            return StyleFilePruning{std::move(pruned.text), pruned.removedCount, std::move(pruned.removedNames),
                                    std::move(pruned.pinning)};
        },
        show);
}

bool PruneCellStyles(const std::string& stylesPath)
{
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    return PruneCellStyles(*fileSystem, stylesPath);
}

} // namespace quendrel
