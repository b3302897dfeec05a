#pragma once

// The one little-endian reader and writer of the formats library. Reads take
// a span and an offset the caller has checked against its size; writes
// append to a string or patch bytes in place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quendrel::formats {

using ByteSpan = std::span<const char>;

// The `width` bytes (1 to 8) from `offset`, lowest first.
[[nodiscard]] inline std::uint64_t ReadLittleEndian(ByteSpan bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    std::size_t shift = 0;
    for (const char byte : bytes.subspan(offset, width)) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(byte)) << shift;
        shift += 8;
    }
    return value;
}

[[nodiscard]] inline std::uint16_t Read16(ByteSpan bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(ReadLittleEndian(bytes, offset, 2));
}
[[nodiscard]] inline std::uint32_t Read32(ByteSpan bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(ReadLittleEndian(bytes, offset, 4));
}
[[nodiscard]] inline std::uint64_t Read64(ByteSpan bytes, std::size_t offset) { return ReadLittleEndian(bytes, offset, 8); }

// The same from a raw pointer, for a header already known to be whole.
[[nodiscard]] inline std::uint16_t Read16(const char* p) { return Read16(ByteSpan(p, 2), 0); }
[[nodiscard]] inline std::uint32_t Read32(const char* p) { return Read32(ByteSpan(p, 4), 0); }
[[nodiscard]] inline std::uint64_t Read64(const char* p) { return Read64(ByteSpan(p, 8), 0); }

inline void AppendLittleEndian(std::string& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void Append16(std::string& out, std::uint64_t value) { AppendLittleEndian(out, value, 2); }
inline void Append32(std::string& out, std::uint64_t value) { AppendLittleEndian(out, value, 4); }
inline void Append64(std::string& out, std::uint64_t value) { AppendLittleEndian(out, value, 8); }

inline void WriteLittleEndian(std::span<char> bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (char& byte : bytes.subspan(offset, width)) {
        byte = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace quendrel::formats
