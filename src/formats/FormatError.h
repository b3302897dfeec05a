#pragma once

// The one error of the formats library. Its kind says what was wrong with the
// bytes, for tests and for the command line's exit status; its message names
// the file and the reason, in words the user can act on.

#include <string>
#include <utility>
#include <string_view>

#include "errors/Errors.h"

namespace quendrel::formats {

enum class FormatErrorKind {
    Damaged,        // the bytes do not have the structure of their format, or are cut short
    Encrypted,      // a password protects the workbook or the entry
    TooLarge,       // larger than what is read or written (a style part, an index part, 4 GiB)
    Unsupported,    // a sound file in a form that is not edited (a compression method, an Excel 4.0 book)
    NotAPackage,    // not a zip package at all (an empty file, a web page)
    NoBuiltInStyle, // removing the custom styles would leave no style at all
    ReadFailed,     // the system could not read the file
};

// "damaged", "encrypted", ...: the kind in a word, for logs and tests.
[[nodiscard]] std::string_view KindName(FormatErrorKind kind);

// The kind of error a format failure is, for the words the user reads.
[[nodiscard]] constexpr ErrorKind ErrorKindOf(FormatErrorKind kind) noexcept
{
    switch (kind) {
    case FormatErrorKind::Damaged: return ErrorKind::DamagedWorkbook;
    case FormatErrorKind::Encrypted: return ErrorKind::EncryptedWorkbook;
    case FormatErrorKind::TooLarge: return ErrorKind::TooLarge;
    case FormatErrorKind::Unsupported: return ErrorKind::UnsupportedWorkbook;
    case FormatErrorKind::NotAPackage: return ErrorKind::NotAWorkbook;
    case FormatErrorKind::NoBuiltInStyle: return ErrorKind::NoBuiltInStyle;
    case FormatErrorKind::ReadFailed: break;
    }
    return ErrorKind::ReadFailed;
}

// A format failure reaches the user as a platform failure does: a file that
// cannot be used, and why. The message is the detail; `errorKind`, when
// given, says more than the format's kind (a workbook beyond the memory
// budget is too large for this run, not for every run).
class FormatError : public PlatformError {
public:
    FormatError(FormatErrorKind kind, const std::string& message) : FormatError(kind, ErrorKindOf(kind), message) {}
    FormatError(FormatErrorKind kind, ErrorKind errorKind, const std::string& message)
        : PlatformError(errorKind, std::string(), message), kind_(kind)
    {
    }
    // `facts` as they are, and what() saying more than their detail.
    FormatError(FormatErrorKind kind, ErrorFacts facts, const std::string& message)
        : PlatformError(std::move(facts), message), kind_(kind)
    {
    }

    [[nodiscard]] FormatErrorKind Kind() const noexcept { return kind_; }

private:
    FormatErrorKind kind_;
};

// The refusals that callers catch by name are FormatErrors of one kind each,
// declared beside the code that throws them.
#define QUENDREL_FORMAT_ERROR(Name, FormatKind)                                                                    \
    class Name : public ::quendrel::formats::FormatError {                                                      \
    public:                                                                                                       \
        explicit Name(const std::string& message)                                                                 \
            : FormatError(::quendrel::formats::FormatErrorKind::FormatKind, message)                              \
        {                                                                                                         \
        }                                                                                                         \
    }

} // namespace quendrel::formats
