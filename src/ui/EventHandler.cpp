#include "ui/EventHandler.h"

#include <cstdio>
#include <exception>

#include "ui/ShowMessage.h"

namespace quendrel {

void RunEventHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        try {
            ReportError(error);
        } catch (const std::exception& reportFailure) {
            // No box could be shown: the standard error stream is all that is left.
            std::fprintf(stderr, "quendrel: %s (%s)\n", error.what(), reportFailure.what());
        }
    }
}

} // namespace quendrel
