#include "platform/ole/pictures/StdFont.h"

#include <cmath>
#include <string>

#include "errors/Errors.h"

namespace quendrel::ole {

namespace {

// The currency type's range, in ten-thousandths.
constexpr double kLargestFixedPoint = 9.2233720368547e18;

std::int64_t ToTenThousandths(double points)
{
    const double scaled = points * StdFont::kSizeScale;
    if (!(std::fabs(scaled) < kLargestFixedPoint))
        throw PlatformError("A font size of " + std::to_string(points) + " points is not a valid font size");
    const double below = std::floor(scaled);
    const double fraction = scaled - below;
    auto whole = static_cast<std::int64_t>(below);
    if (fraction > 0.5 || (fraction == 0.5 && whole % 2 != 0))
        ++whole;
    return whole;
}

} // namespace

StdFont::StdFont(std::u16string name, double points) : name_(std::move(name))
{
    Size(points);
}

void StdFont::Size(double points)
{
    sizeInTenThousandths_ = ToTenThousandths(points);
}

} // namespace quendrel::ole
