#include "ui/ShowMessage.h"
#include "ui/Catalog.h"

#include "ui/MakerLine.h"
#include "platform/scripting/WshShell.h"
#include "text/TelexToUnicode.h"
#include "formats/Utf.h"

namespace quendrel {

namespace {

constexpr int32_t kSecondsToWait = 2;
constexpr int32_t kStopIcon = 16;

} // namespace

void ShowMessage(const std::u16string& message)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(message, kSecondsToWait, title, scripting::WshShell::kInformation);
}

void ShowMessage(const std::string& utf8Message) { ShowMessage(formats::Utf16FromUtf8(utf8Message)); }

std::u16string ErrorMessageText(const std::string& detail)
{
    // "Có lỗi xảy ra:" — the detail stays outside the converter.
    return text::ErrorOccurred() + u"\n" + formats::Utf16FromUtf8(detail);
}

void ReportError(const std::exception& error)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(ErrorMessageText(text::Problem(error)), 0, title, kStopIcon);
}

} // namespace quendrel
