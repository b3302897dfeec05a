#pragma once

// A one-dimensional array with a lower bound of its own, as the language has
// them: indexed from LBound to UBound; one that has no elements has no bounds,
// and asking for them raises SubscriptOutOfRangeError.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Numbers.h"

namespace quendrel::runtime {

template <class T>
class Array {
public:
    Array() = default;
    Array(std::initializer_list<T> elements) : elements_(elements) {}
    Array(Long lowerBound, std::vector<T> elements) : lowerBound_(lowerBound), elements_(std::move(elements)) {}

    bool IsEmpty() const { return elements_.empty(); }

    Long LBound() const
    {
        RequireElements();
        return lowerBound_;
    }

    Long UBound() const
    {
        RequireElements();
        return Narrow<Long>(static_cast<std::int64_t>(lowerBound_) + static_cast<std::int64_t>(elements_.size()) - 1);
    }

    T& operator()(Long index) { return elements_[Offset(index)]; }
    const T& operator()(Long index) const { return elements_[Offset(index)]; }

private:
    void RequireElements() const
    {
        if (elements_.empty())
            throw SubscriptOutOfRangeError("Subscript out of range: the array has no elements");
    }

    std::size_t Offset(Long index) const
    {
        const std::int64_t offset = static_cast<std::int64_t>(index) - lowerBound_;
        if (offset < 0 || offset >= static_cast<std::int64_t>(elements_.size()))
            throw SubscriptOutOfRangeError("Subscript out of range: index " + std::to_string(index) +
                                           " is outside the array's bounds");
        return static_cast<std::size_t>(offset);
    }

    Long lowerBound_ = 0;
    std::vector<T> elements_;
};

} // namespace quendrel::runtime
