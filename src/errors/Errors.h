#pragma once

#include <stdexcept>
#include <string>

namespace quendrel {

// Base of every failure that travels to the top of an event handler, where the
// user is told in a message box. The message is meant for the user to act on.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A platform operation that did not do what was asked (a file that cannot be
// opened, an engine that failed). The message names the object and the reason.
class PlatformError : public Error {
public:
    using Error::Error;
};

// A workbook could not be cleaned and was left as it was; `Detail()` is why,
// as the layer that failed told it.
class NotCleanedError : public PlatformError {
public:
    NotCleanedError(const std::string& path, const std::string& detail)
        : PlatformError("Could not clean " + path + ": " + detail + "; the workbook was left as it was.")
        , path_(path)
        , detail_(detail)
    {
    }
    const std::string& Path() const noexcept { return path_; }
    const std::string& Detail() const noexcept { return detail_; }

private:
    std::string path_;
    std::string detail_;
};

} // namespace quendrel
