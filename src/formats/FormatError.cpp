#include "formats/FormatError.h"

namespace quendrel::formats {

std::string_view KindName(FormatErrorKind kind)
{
    switch (kind) {
    case FormatErrorKind::Damaged:
        return "damaged";
    case FormatErrorKind::Encrypted:
        return "encrypted";
    case FormatErrorKind::TooLarge:
        return "too large";
    case FormatErrorKind::Unsupported:
        return "unsupported";
    case FormatErrorKind::NotAPackage:
        return "not a package";
    case FormatErrorKind::NoBuiltInStyle:
        return "no built-in style";
    case FormatErrorKind::ReadFailed:
        return "read failed";
    }
    return "unknown";
}

} // namespace quendrel::formats
