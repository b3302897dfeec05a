#pragma once

#include <string>

namespace quendrel::kernel {

// Points fontconfig at the configuration the program ships, which maps
// "Arial", "Comic Sans MS" and "MS Sans Serif" to installed faces of the same
// metrics. Call before the first font is made. A FONTCONFIG_FILE already set
// by the user wins. Answers the file used, or empty when none was found.
std::string UseBundledFonts();

} // namespace quendrel::kernel
