#include "ui/ShowMessage.h"

#include "ui/MakerLine.h"
#include "platform/scripting/WshShell.h"
#include "text/TelexToUnicode.h"

namespace quendrel {

namespace {

constexpr int32_t kSecondsToWait = 2;
constexpr int32_t kStopIcon = 16;

// UTF-8 detail (paths, the system's reason) to UTF-16 for the box.
std::u16string FromUtf8(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t code = 0xFFFD;
        size_t length = 1;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < text.size()) {
            code = ((byte & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        } else if ((byte & 0xF0) == 0xE0 && i + 2 < text.size()) {
            code = ((byte & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        } else if ((byte & 0xF8) == 0xF0 && i + 3 < text.size()) {
            code = ((byte & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6)
                   | (text[i + 3] & 0x3F);
            length = 4;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

} // namespace

void ShowMessage(const std::u16string& message)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(message, kSecondsToWait, title, scripting::WshShell::kInformation);
}

void ShowMessage(const std::string& utf8Message) { ShowMessage(FromUtf8(utf8Message)); }

std::u16string ErrorMessageText(const std::string& detail)
{
    // "Có lỗi xảy ra:" — the detail stays outside the converter.
    return TelexToUnicode("Cos looxi xary ra:") + u"\n" + FromUtf8(detail);
}

void ReportError(const std::exception& error)
{
    const std::u16string title = TelexToUnicode(MakerLineTelex());
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(ErrorMessageText(error.what()), 0, title, kStopIcon);
}

} // namespace quendrel
