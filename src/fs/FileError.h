#pragma once

#include <string>

#include "errors/Errors.h"

namespace quendrel::fs {

// A failed file operation. what() reads "Cannot <action> "<path>": <reason>";
// its kind comes from the errno and whether the action reads or writes (a
// refused open is permission denied for reading, a refused rename for writing).
class FileError : public PlatformError {
public:
    FileError(const std::string& action, std::string path, int errorNumber);
    FileError(const std::string& action, std::string path, const std::string& reason, int errorNumber);
    // The kind, when the errno alone does not say it.
    FileError(ErrorKind kind, const std::string& action, std::string path, const std::string& reason,
              int errorNumber);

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
