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

thread_local MessageRole shownRole = MessageRole::Plain;

} // namespace

MessageRoleScope::MessageRoleScope(MessageRole role) noexcept : previous_(shownRole) { shownRole = role; }

MessageRoleScope::~MessageRoleScope() { shownRole = previous_; }

MessageRole ShownMessageRole() noexcept { return shownRole; }

void ShowMessage(const std::u16string& message)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(message, kSecondsToWait, title, scripting::WshShell::kInformation);
}

void ShowMessage(const std::string& utf8Message) { ShowMessage(formats::Utf16FromUtf8(utf8Message)); }

std::u16string ErrorMessageText(const ErrorFacts& facts)
{
    // "Có lỗi xảy ra:", then the error's line in the same language; where
    // the kind says nothing of its own (a failure of no workbook's), the
    // detail on its line instead.
    if (facts.kind == ErrorKind::Other && !facts.detail.empty())
        return text::ErrorOccurred() + u"\n" + formats::Utf16FromUtf8(facts.detail);
    return text::ErrorOccurred() + u"\n" + formats::Utf16FromUtf8(text::ErrorLine(facts.path, facts));
}

void ReportError(const std::exception& error) { ReportError(error, {}); }

void ReportError(const std::exception& error, const std::string& path)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(ErrorMessageText(FactsOf(error, path)), 0, title, kStopIcon);
}

} // namespace quendrel
