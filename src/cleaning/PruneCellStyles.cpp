#include "cleaning/PruneCellStyles.h"

namespace quendrel {

CellStylePruning PruneCellStylesText(std::string_view styleSheet) { return {std::string(styleSheet), 0}; }

std::u16string RemovedStylesMessage(std::size_t) { return {}; }

bool PruneCellStyles(const std::string&) { return false; }

} // namespace quendrel
