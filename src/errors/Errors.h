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

} // namespace quendrel
