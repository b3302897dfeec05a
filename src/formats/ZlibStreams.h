#pragma once

// Raw deflate streams (no zlib or gzip wrapper, as zip entries hold them)
// through zlib, for entries that stream through a chunk at a time rather
// than sit whole in memory. libdeflate, which the rest of the package code
// uses, only works on whole buffers. Failures are FormatErrors; a stream
// that cannot get its state is out of memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quendrel::formats {

class RawInflater {
public:
    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Inflates from the front of `in`, appending at most `room` bytes to
    // `out`; `in` keeps what was not taken. True once the stream has ended.
    // Throws FormatError (with `what` in its message) for data that is no
    // deflate stream.
    bool Inflate(std::string_view& in, std::string& out, std::size_t room, const std::string& what);
    [[nodiscard]] bool Ended() const { return ended_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool ended_ = false;
};

class RawDeflater {
public:
    // `level` as zlib counts it (0-9).
    explicit RawDeflater(int level);
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Compresses `in`, appending what is ready to `out`.
    void Deflate(std::string_view in, std::string& out);
    // Ends the stream, appending the rest to `out`.
    void Finish(std::string& out);

private:
    void Run(std::string_view in, std::string& out, int flush);
    struct State;
    std::unique_ptr<State> state_;
};

// Where a block of a raw deflate stream ends: the bits of the stream up to
// there, and the bytes they inflate to.
struct BlockEnd {
    std::uint64_t bits = 0;
    std::uint64_t inflated = 0;
};

// The last block end of `stored` (a raw deflate stream) at which at least
// one byte and at most `limit` bytes have come out, the stream going on
// after it; nothing when there is none, or the stream cannot be read that far.
// Inflates no more of it than it must, through a small buffer.
[[nodiscard]] std::optional<BlockEnd> LastBlockEndWithin(std::string_view stored, std::uint64_t limit);

// The bytes of `stored` that a raw deflate stream takes when it inflates to
// exactly `content` and ends there; nothing otherwise. A chunk at a time.
[[nodiscard]] std::optional<std::size_t> StreamLengthInflatingTo(std::string_view stored, std::string_view content);

} // namespace quendrel::formats
