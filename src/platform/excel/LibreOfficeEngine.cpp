#include "platform/excel/LibreOfficeEngine.h"

#include "platform/kernel/Errors.h"

namespace quendrel::excel {

std::optional<TargetKind> TargetKindForFormat(int32_t fileFormat)
{
    switch (fileFormat) {
    case xlOpenXMLWorkbookMacroEnabled:
        return TargetKind{"xlsm", "Calc MS Excel 2007 VBA XML"};
    case xlExcel8:
        return TargetKind{"xls", "MS Excel 97"};
    default:
        return std::nullopt;
    }
}

LibreOfficeEngine::LibreOfficeEngine(EngineSettings settings)
    : settings_(std::move(settings))
{
}

LibreOfficeEngine::~LibreOfficeEngine() = default;

void LibreOfficeEngine::Convert(const std::filesystem::path& source, const std::filesystem::path&, const TargetKind&)
{
    throw PlatformError("Cannot convert \"" + source.string() + "\": the engine is not available yet");
}

int LibreOfficeEngine::StartedConversions() { return 0; }

} // namespace quendrel::excel
