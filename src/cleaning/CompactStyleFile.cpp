#include "cleaning/CompactStyleFile.h"

#include "cleaning/CleaningReport.h"
#include "platform/scripting/FileSystemObject.h"
#include "formats/Utf.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"

namespace quendrel {

bool CompactStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                      std::uint64_t sizeBefore, const StylePartCompactor& compact,
                      const std::function<void(const std::u16string&)>& show)
{
    if (!fileSystem.FileExists(stylesPath))
        return false;
    auto reader = fileSystem.OpenTextFile(stylesPath);
    const std::shared_ptr<const std::string> part = reader->ReadAllShared();
    reader->Close();
    formats::CellStyleFormatCompaction compacted = compact(*part);
    if (CleaningReport* report = CurrentReport())
        report->AddPinning(std::move(compacted.pinning.pinnedPositions), std::move(compacted.pinning.differingFormats));
    if (compacted.Changed()) {
        if (CleaningReport* report = CurrentReport())
            report->stylePartBytesAfter = compacted.size;
        auto writer = fileSystem.CreateTextFile(stylesPath, true);
        writer->WriteMoved(std::move(compacted.bytes));
        writer->Close();
    }
    const std::u16string message = text::Compaction(compacted, static_cast<std::size_t>(sizeBefore));
    if (show)
        show(message);
    else
        ShowMessage(message);
    return compacted.Changed();
}

} // namespace quendrel
