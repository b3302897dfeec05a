#include "cleaning/CompactStyleFile.h"

#include "platform/scripting/FileSystemObject.h"
#include "ui/ShowMessage.h"

namespace quendrel {

namespace {

std::u16string Widened(const std::string& text)
{
    return std::u16string(text.begin(), text.end()); // the messages are ASCII
}

} // namespace

bool CompactStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                      std::uint64_t sizeBefore, const StylePartCompactor& compact,
                      const std::function<void(const std::u16string&)>& show)
{
    if (!fileSystem.FileExists(stylesPath))
        return false;
    auto reader = fileSystem.OpenTextFile(stylesPath);
    const std::shared_ptr<const std::string> part = reader->ReadAllShared();
    reader->Close();
    CellStyleFormatCompaction compacted = compact(*part);
    if (compacted.Changed()) {
        auto writer = fileSystem.CreateTextFile(stylesPath, true);
        writer->WriteMoved(std::move(compacted.bytes));
        writer->Close();
    }
    const std::u16string message = Widened(CompactionMessage(compacted, static_cast<std::size_t>(sizeBefore)));
    if (show)
        show(message);
    else
        ShowMessage(message);
    return compacted.Changed();
}

} // namespace quendrel
