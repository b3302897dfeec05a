#pragma once

#include <cstdint>
#include <string>

namespace quendrel {

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
};

// The version this program was built as.
ProgramVersion BuiltVersion();

// The 13 plain-ASCII lines of the credits, joined with CR LF.
std::string BuildCreditsText(const ProgramVersion& version, int year, const std::string& email,
                             const std::string& web);

// The credits with the built version, this year and the build's addresses.
std::string BuildCreditsText();

// The animation's line count: every CR LF that begins at the third character
// or later, plus 2 (so the credits' 12 pairs give 14).
int16_t CountTextLines(const std::string& text);

} // namespace quendrel
