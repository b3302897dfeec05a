#pragma once

#include <string>

#include "errors/Errors.h"

namespace quendrel::fs {

// A failed file operation. what() reads "Cannot <action> "<path>": <reason>".
class FileError : public PlatformError {
public:
    FileError(const std::string& action, std::string path, int errorNumber);
    FileError(const std::string& action, std::string path, const std::string& reason, int errorNumber);

    const std::string& Path() const noexcept { return path_; }
    // Why, as the message gives it ("No such file or directory", ...).
    const std::string& Reason() const noexcept { return reason_; }
    // The errno value behind the failure (ENOENT, EEXIST, ...).
    int ErrorNumber() const noexcept { return errorNumber_; }

private:
    std::string path_;
    std::string reason_;
    int errorNumber_;
};

} // namespace quendrel::fs
