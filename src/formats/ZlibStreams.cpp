/*
 * Inflates and deflates raw deflate data a piece at a time, and scans finished streams held whole
 * in memory. RawInflater and RawDeflater each keep one zlib stream across calls, so pieces must
 * come in order; their results are appended to the caller's string. Deflated data is complete only
 * once Finish has run. The two scanning functions share ScanStream and inflate into a scratch
 * chunk, one to find a block boundary, the other to compare with expected content. They answer
 * damaged input with a value, where the inflater throws FormatError.
 */
#include "formats/ZlibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "formats/FormatError.h"

namespace quendrel::formats {

namespace {

// Raw deflate: no header, the window zip entries use.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
// zlib counts its buffers in 32-bit sizes.
constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max() / 2;
constexpr std::size_t kOutputStep = 64 * 1024;

void Started(int status)
{
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (status != Z_OK)
        throw FormatError(FormatErrorKind::Unsupported, "zlib could not start a stream");
}

} // namespace

// Held by pointer so that the z_stream stays at one address: zlib's internal state points back at
// it.
struct RawInflater::State {
    z_stream stream{};
};

RawInflater::RawInflater() : state_(std::make_unique<State>())
{
    Started(inflateInit2(&state_->stream, kRawWindowBits));
}

RawInflater::~RawInflater() { inflateEnd(&state_->stream); }

// Advances `in` past what zlib took and appends at most `room` bytes. What is left in `in` must be
// offered again next time. When `room` runs out just as the content does, the end marker may still
// be unread, so false does not mean that more bytes will follow.
bool RawInflater::Inflate(std::string_view& in, std::string& out, std::size_t room, const std::string& what)
{
    z_stream& stream = state_->stream;
    while (!ended_ && room > 0) {
        const std::size_t step = std::min(room, kMaxStep);
        const std::size_t before = out.size();
        out.resize(before + step);
        const std::size_t taken = std::min(in.size(), kMaxStep);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = static_cast<uInt>(taken);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(step);
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Trims the string to what was really produced, before any throw below: a step of 1000
        // with 300 left in avail_out keeps 700.
        out.resize(before + step - stream.avail_out);
        in.remove_prefix(taken - stream.avail_in);
        room -= step - stream.avail_out;
        if (status == Z_STREAM_END)
            ended_ = true;
        else if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        else if (status == Z_BUF_ERROR)
            break; // no progress without more input
        else if (status != Z_OK)
            throw FormatError(FormatErrorKind::Damaged, what + " cannot be inflated; it is damaged");
        else if (stream.avail_out != 0 && in.empty())
            break; // every byte given was taken: more input first
    }
    return ended_;
}

struct RawDeflater::State {
    z_stream stream{};
};

RawDeflater::RawDeflater(int level) : state_(std::make_unique<State>())
{
    Started(deflateInit2(&state_->stream, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY));
}

RawDeflater::~RawDeflater() { deflateEnd(&state_->stream); }

void RawDeflater::Deflate(std::string_view in, std::string& out)
{
    while (!in.empty()) {
        const std::size_t taken = std::min(in.size(), kMaxStep);
        Run(in.substr(0, taken), out, Z_NO_FLUSH);
        in.remove_prefix(taken);
    }
}

void RawDeflater::Finish(std::string& out) { Run({}, out, Z_FINISH); }

// Without a flush this returns once the input is taken and output space is left over; a full
// buffer means zlib may hold more. With Z_FINISH only Z_STREAM_END ends the loop. Z_BUF_ERROR just
// says that a pass had nothing to do, as when the previous one filled its buffer exactly.
void RawDeflater::Run(std::string_view in, std::string& out, int flush)
{
    z_stream& stream = state_->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        const std::size_t before = out.size();
        out.resize(before + kOutputStep);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(kOutputStep);
        const int status = deflate(&stream, flush);
        out.resize(before + kOutputStep - stream.avail_out);
        if (status == Z_STREAM_END)
            return;
        if (status != Z_OK && status != Z_BUF_ERROR)
            throw FormatError(FormatErrorKind::Unsupported, "zlib could not deflate a stream");
        // All input taken and nothing more to come out for now.
        if (flush == Z_NO_FLUSH && stream.avail_in == 0 && stream.avail_out != 0)
            return;
    }
}

namespace {

// A raw inflating stream over the whole of `stored`, ended when it goes.
struct ScanStream {
    explicit ScanStream(std::string_view stored)
    {
        Started(inflateInit2(&stream, kRawWindowBits));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
        stream.avail_in = static_cast<uInt>(stored.size());
    }
    ~ScanStream() { inflateEnd(&stream); }
    // A copy would end the same zlib stream twice.
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;
    z_stream stream{};
};

constexpr std::size_t kScanChunk = 64 * 1024;

} // namespace

// Gives the last block end whose output total is at most `limit`, as a bit position in `stored`
// and that total. Truncated or damaged data still yields the ends found before the fault.
std::optional<BlockEnd> LastBlockEndWithin(std::string_view stored, std::uint64_t limit)
{
    if (stored.size() > kMaxStep)
        return std::nullopt;
    ScanStream scan(stored);
    z_stream& stream = scan.stream;
    const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(kScanChunk);
    std::optional<BlockEnd> last;
    for (;;) {
        // True on the first pass too, as the stream starts zeroed. The chunk is overwritten
        // freely, since only the totals matter here.
        if (stream.avail_out == 0) {
            stream.next_out = chunk.get();
            stream.avail_out = static_cast<uInt>(kScanChunk);
        }
        // Z_BLOCK: back at the end of each block, its unused bits told.
        const int status = inflate(&stream, Z_BLOCK);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK || stream.total_out > limit)
            return last; // the end, a fault, or past the limit
        const bool atBlockEnd = (stream.data_type & 128) != 0;
        // Blocks need not end on a byte: 100 bytes taken with 3 bits unused gives bit 797. Ends
        // before any output are passed over.
        if (atBlockEnd && stream.total_out > 0)
            last = BlockEnd{std::uint64_t{stream.total_in} * 8 - static_cast<unsigned>(stream.data_type & 7),
                            stream.total_out};
    }
}

// Bytes after the stream's end are allowed; the result tells how many of `stored` belong to it.
std::optional<std::size_t> StreamLengthInflatingTo(std::string_view stored, std::string_view content)
{
    if (stored.size() > kMaxStep)
        return std::nullopt;
    ScanStream scan(stored);
    z_stream& stream = scan.stream;
    const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(kScanChunk);
    std::size_t compared = 0;
    for (;;) {
        stream.next_out = chunk.get();
        stream.avail_out = static_cast<uInt>(kScanChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        const std::size_t produced = kScanChunk - stream.avail_out;
        // The size test comes first, so that memcmp cannot read past `content`.
        if (produced > content.size() - compared || std::memcmp(chunk.get(), content.data() + compared, produced) != 0)
            return std::nullopt;
        compared += produced;
        // A stream that ends early matched only a prefix, hence the check on the total.
        if (status == Z_STREAM_END)
            return compared == content.size() ? std::optional<std::size_t>(stream.total_in) : std::nullopt;
        if (status != Z_OK)
            return std::nullopt;
    }
}

} // namespace quendrel::formats
