#include "platform/runtime/Numbers.h"

#include <cstdio>
#include <string>

namespace quendrel::runtime {

namespace {

std::string FormatValue(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

void ThrowOverflow(std::string_view kindName, double value, std::int64_t min, std::int64_t max)
{
    std::string message = "Overflow: the value " + FormatValue(value) + " does not fit in " + std::string(kindName);
    if (min != max)
        message += " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    throw OverflowError(message);
}

void ThrowDivisionByZero()
{
    throw DivisionByZeroError("Division by zero");
}

} // namespace quendrel::runtime
