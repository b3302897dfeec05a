#include "ui/MakerLine.h"

namespace quendrel {

std::string MakerName() { return QUENDREL_MAKER_NAME; }

std::string MakerLineTelex() { return "Coded By " + MakerName(); }

} // namespace quendrel
