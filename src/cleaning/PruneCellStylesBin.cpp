#include "cleaning/PruneCellStylesBin.h"

#include "cleaning/PruneCellStyles.h"
#include "platform/scripting/FileSystemObject.h"

namespace quendrel {

namespace {

// The core's refusals, told with the file they concern.
BinaryStylePruning PruneNamingThePath(std::string_view part, const std::string& path)
{
    try {
        return PruneCellStylesBinBytes(part);
    } catch (const StylePartFormatError& error) {
        throw StylePartFormatError("The style part \"" + path + "\" cannot be cleaned: " + error.what()
                                   + "; it is left unchanged");
    } catch (const NoBuiltInStyleError& error) {
        throw NoBuiltInStyleError("The style part \"" + path + "\" is not cleaned: " + error.what());
    }
}

} // namespace

bool PruneCellStylesBin(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                        const MessageSink& show)
{
    return PruneStyleFile(
        fileSystem, stylesPath, kStylePartFileName,
        [&](std::string_view part) {
            BinaryStylePruning pruned = PruneNamingThePath(part, stylesPath);
            return StyleFilePruning{std::move(pruned.bytes), pruned.removedCount, std::move(pruned.removedNames),
                                    std::move(pruned.pinning)};
        },
        show);
}

bool PruneCellStylesBin(const std::string& stylesPath)
{
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    return PruneCellStylesBin(*fileSystem, stylesPath);
}

} // namespace quendrel
