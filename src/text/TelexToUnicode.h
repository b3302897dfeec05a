#pragma once

#include <string>

namespace quendrel {

// Turns Telex-typed ASCII ("DDax Thuwjc Hieejn Xong") into precomposed
// Vietnamese ("Đã Thực Hiện Xong") by plain replacement, rule after rule.
std::u16string TelexToUnicode(std::u16string text);

// For the program's own literals, which are ASCII.
std::u16string TelexToUnicode(std::string_view asciiText);

} // namespace quendrel
