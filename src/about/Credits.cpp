#include "about/Credits.h"

#include <array>
#include <chrono>
#include <ctime>

namespace quendrel {

ProgramVersion BuiltVersion()
{
    return {QUENDREL_VERSION_MAJOR, QUENDREL_VERSION_MINOR, QUENDREL_VERSION_PATCH};
}

std::string BuildCreditsText(const ProgramVersion& version, int year, const std::string& email,
                             const std::string& web)
{
    const std::array<std::string, 13> lines = {
        "Quendrel",
        "Version " + std::to_string(version.major) + "." + std::to_string(version.minor) + "."
            + std::to_string(version.revision),
        "",
        "This Program Was Made By",
        "Coded Brannoc",
        "",
        "Copyright (C) " + std::to_string(year),
        "All rights reserved.",
        "",
        "For more information, Email",
        email,
        "",
        web,
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string BuildCreditsText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return BuildCreditsText(BuiltVersion(), local.tm_year + 1900, QUENDREL_MAKER_EMAIL, QUENDREL_MAKER_WEB);
}

int16_t CountTextLines(const std::string& text)
{
    // The search starts two characters beyond the previous find, so a find
    // always differs from the one before and the last, empty search counts too.
    int16_t count = 0;
    size_t position = 1; // 1-based; 0 once nothing more is found
    while (true) {
        const size_t previous = position;
        const size_t from = previous + 2; // 1-based start of the search
        size_t found = 0;
        if (from - 1 <= text.size()) {
            const size_t at = text.find("\r\n", from - 1);
            found = at == std::string::npos ? 0 : at + 1;
        }
        position = found;
        if (position != previous)
            ++count;
        if (position == 0)
            break;
    }
    return static_cast<int16_t>(count + 1);
}

} // namespace quendrel
