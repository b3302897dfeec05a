#pragma once

#include "errors/Errors.h"

namespace quendrel::runtime {

// A value that does not fit the kind it is stored in (a 16-bit Integer sum past
// 32767, a real rounded outside a Byte, ...).
class OverflowError : public Error {
public:
    using Error::Error;
};

// An integer division or remainder by zero, or a real division whose divisor is 0.
class DivisionByZeroError : public Error {
public:
    using Error::Error;
};

// An index outside an array's bounds, or the bounds of an array that has none.
class SubscriptOutOfRangeError : public Error {
public:
    using Error::Error;
};

} // namespace quendrel::runtime
