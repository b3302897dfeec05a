#pragma once

#include <string>

namespace quendrel {

// The maker's name as the build sets it; "Brannoc" unless configured.
std::string MakerName();

// The maker line "Coded By <name>" in Telex form: the title of every message
// box, converted on each call.
std::string MakerLineTelex();

} // namespace quendrel
