#pragma once

namespace quendrel {

// Puts the real services behind every program identifier the program uses.
void RegisterPlatformObjects();

} // namespace quendrel
