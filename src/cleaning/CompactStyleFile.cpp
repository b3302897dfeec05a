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

bool CompactStyleFile(const std::string& stylesPath, std::uint64_t sizeBefore, const StylePartCompactor& compact)
{
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    if (!fileSystem->FileExists(stylesPath))
        return false;
    auto reader = fileSystem->OpenTextFile(stylesPath);
    const std::string part = reader->ReadAll();
    reader->Close();
    const CellStyleFormatCompaction compacted = compact(part);
    const std::string message = CompactionMessage(compacted, static_cast<std::size_t>(sizeBefore));
    if (compacted.removedCount > 0) {
        auto writer = fileSystem->CreateTextFile(stylesPath, true);
        writer->Write(compacted.bytes);
        writer->Close();
    }
    ShowMessage(Widened(message));
    return compacted.removedCount > 0;
}

} // namespace quendrel
