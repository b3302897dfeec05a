#pragma once

// A ternary raster operation: the index byte (bits 16-23 of the platform's
// code) is the truth table of f(P, S, D), bit (P<<2 | S<<1 | D) being the
// result for those input bits. Evaluate works on all 32 bits of a word at once.

#include <cstdint>

namespace quendrel::gdi {

class Rop3 {
public:
    constexpr explicit Rop3(uint32_t code) : index_(static_cast<uint8_t>((code >> 16) & 0xFF)) {}
    static constexpr Rop3 FromIndex(uint8_t index) { return Rop3(static_cast<uint32_t>(index) << 16); }

    constexpr uint8_t index() const { return index_; }
    // An input is used when flipping it changes some entry of the table.
    constexpr bool usesPattern() const { return ((index_ >> 4) ^ index_) & 0x0F; }
    constexpr bool usesSource() const { return ((index_ >> 2) ^ index_) & 0x33; }
    constexpr bool usesDestination() const { return ((index_ >> 1) ^ index_) & 0x55; }

    // Shannon expansion on P, then S, then D, with bitwise selects: 17 word
    // operations for any of the 256 tables.
    constexpr uint32_t evaluate(uint32_t p, uint32_t s, uint32_t d) const
    {
        const uint32_t sel00 = select(d, mask(1), mask(0));
        const uint32_t sel01 = select(d, mask(3), mask(2));
        const uint32_t sel10 = select(d, mask(5), mask(4));
        const uint32_t sel11 = select(d, mask(7), mask(6));
        return select(p, select(s, sel11, sel10), select(s, sel01, sel00));
    }

    constexpr bool operator==(const Rop3&) const = default;

private:
    constexpr uint32_t mask(int bit) const { return ((index_ >> bit) & 1) ? 0xFFFFFFFFu : 0u; }
    static constexpr uint32_t select(uint32_t condition, uint32_t ifSet, uint32_t ifClear)
    {
        return ifClear ^ (condition & (ifSet ^ ifClear));
    }
    uint8_t index_;
};

} // namespace quendrel::gdi
