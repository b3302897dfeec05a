// Block transfers (BitBlt, PatBlt, StretchBlt, AlphaBlend) and single pixels.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

#include "platform/gdi/HelperThreads.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"
#include "platform/gdi/QtBridge.h"
#include "platform/gdi/Pattern.h"
#include "platform/gdi/RasterOps.h"

namespace quendrel::gdi {

namespace {

struct Rect64 {
    int64_t x, y, width, height;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The source words of a block, already in the destination's format: row r
// starts at words + r * stride. words is null when the operation has no source.
struct SourceRows {
    const uint32_t* words = nullptr;
    size_t stride = 0;
    const uint32_t* row(int64_t r) const { return words ? words + static_cast<size_t>(r) * stride : nullptr; }
};

// Converts source words into the destination's format: a monochrome source
// on a colour destination takes the destination's text colour for black and
// its background colour for white; a colour source on a monochrome destination
// gives white where it equals the source's background colour, else black.
class FormatConversion {
public:
    FormatConversion(const DeviceContext& destDc, const Surface& dest, const DeviceContext* sourceDc,
                     const Surface& source)
    {
        if (source.monochrome() && !dest.monochrome()) {
            kind_ = Kind::MonoToColour;
            black_ = ToPixel(destDc.textColour).word();
            white_ = ToPixel(destDc.bkColour).word();
        } else if (!source.monochrome() && dest.monochrome()) {
            kind_ = Kind::ColourToMono;
            background_ = sourceDc ? ToPixel(sourceDc->bkColour).word() : Pixel::kWhite;
        }
    }
    bool needed() const { return kind_ != Kind::None; }
    // in and out may be the same words.
    void convert(const uint32_t* in, uint32_t* out, size_t n) const
    {
        if (kind_ == Kind::MonoToColour) {
            for (size_t i = 0; i < n; ++i)
                out[i] = in[i] == Pixel::kBlack ? black_ : white_;
        } else if (kind_ == Kind::ColourToMono) {
            for (size_t i = 0; i < n; ++i)
                out[i] = in[i] == background_ ? Pixel::kWhite : Pixel::kBlack;
        } else if (in != out) {
            std::memcpy(out, in, n * 4);
        }
    }

private:
    enum class Kind { None, MonoToColour, ColourToMono };
    Kind kind_ = Kind::None;
    uint32_t black_ = 0, white_ = 0, background_ = 0;
};

bool CoversSurface(const Rect64& block, const Surface& surface)
{
    return block.x == 0 && block.y == 0 && block.width == surface.width() && block.height == surface.height();
}

// The rop applied to n words of one row, with the pattern of row y when the
// rop uses one. patternRow holds at least n words for patterns that are not solid.
void ApplyRowRop(Rop3 rop, const Pattern& pattern, int x, int64_t y, uint32_t* d, const uint32_t* s,
                 uint32_t* patternRow, int n)
{
    if (!rop.usesPattern()) {
        ApplyRop(rop, d, s, nullptr, n);
    } else if (pattern.solid()) {
        ApplyRopSolidPattern(rop, d, s, pattern.solidWord(), n);
    } else {
        pattern.fillRow(x, static_cast<int>(y), n, patternRow, nullptr);
        ApplyRop(rop, d, s, patternRow, n);
    }
}

// A hatch in TRANSPARENT mode, row by row: the gaps keep the destination.
void RunBlockWithGaps(Surface& dest, const Rect64& block, Rop3 rop, const Pattern& pattern, const SourceRows& source)
{
    const int x = static_cast<int>(block.x);
    const int width = static_cast<int>(block.width);
    std::vector<uint32_t> patternRow(static_cast<size_t>(width));
    std::vector<uint8_t> writeMask(static_cast<size_t>(width));
    std::vector<uint32_t> kept(static_cast<size_t>(width));
    for (int64_t row = 0; row < block.height; ++row) {
        const int y = static_cast<int>(block.y + row);
        uint32_t* d = dest.row(y) + x;
        pattern.fillRow(x, y, width, patternRow.data(), writeMask.data());
        std::memcpy(kept.data(), d, static_cast<size_t>(width) * 4);
        ApplyRop(rop, d, source.row(row), patternRow.data(), width);
        for (int i = 0; i < width; ++i)
            if (!writeMask[static_cast<size_t>(i)])
                d[i] = kept[static_cast<size_t>(i)];
    }
}

// A block over the whole surface whose result is one colour: the surface
// keeps that colour pending instead of writing it. False when the result is
// not one colour.
bool KeepAsOneColour(Surface& dest, Rop3 rop, const Pattern& pattern)
{
    const bool uniformInputs = !rop.usesSource() && (!rop.usesPattern() || pattern.solid());
    if (!uniformInputs || (rop.usesDestination() && !dest.pendingFill()))
        return false;
    uint32_t word = dest.pendingFill().value_or(0);
    ApplyRowRop(rop, pattern, 0, 0, &word, nullptr, nullptr, 1);
    dest.fillWithWord(word);
    return true;
}

// Runs the raster operation over a clipped destination block.
void RunBlock(const DeviceContext& destDc, Surface& dest, const Rect64& block, Rop3 rop, const SourceRows& source)
{
    const Pattern pattern = rop.usesPattern() ? Pattern::From(destDc, dest) : Pattern();
    if (rop.usesPattern() && !pattern.present())
        return; // a hollow brush paints nothing
    if (pattern.hasGaps()) {
        RunBlockWithGaps(dest, block, rop, pattern, source);
        return;
    }

    std::optional<uint32_t> fillAhead;
    if (CoversSurface(block, dest)) {
        if (KeepAsOneColour(dest, rop, pattern))
            return;
        // Every word is about to be written, so a pending colour is not
        // written out first; an operation that reads it gets it row by row
        // just ahead of itself, while the row is in cache.
        if (rop.usesDestination())
            fillAhead = dest.pendingFill();
        dest.discardPendingFill();
    }

    const int x = static_cast<int>(block.x);
    const int width = static_cast<int>(block.width);
    const bool destContiguous = x == 0 && width == dest.width();
    const bool sourceContiguous = !source.words || source.stride == static_cast<size_t>(width);
    const bool patternPerRow = rop.usesPattern() && !pattern.solid();
    if (destContiguous && sourceContiguous && !patternPerRow && !fillAhead) {
        // Rows follow each other in both: the block is one run.
        ApplyRowRop(rop, pattern, 0, block.y, dest.row(static_cast<int>(block.y)), source.words, nullptr,
                    static_cast<int>(block.width * block.height));
        return;
    }
    std::vector<uint32_t> patternRow(patternPerRow ? static_cast<size_t>(width) : 0);
    for (int64_t row = 0; row < block.height; ++row) {
        const int64_t y = block.y + row;
        uint32_t* d = dest.row(static_cast<int>(y)) + x;
        if (fillAhead)
            std::fill_n(d, width, *fillAhead);
        ApplyRowRop(rop, pattern, x, y, d, source.row(row), patternRow.data(), width);
    }
}

// Narrows a block to the surface; the offset it moved by is returned in dx, dy.
Rect64 ClipTo(Rect64 r, int width, int height, int64_t& dx, int64_t& dy)
{
    dx = std::max<int64_t>(0, -r.x);
    dy = std::max<int64_t>(0, -r.y);
    Rect64 c{r.x + dx, r.y + dy, r.width - dx, r.height - dy};
    c.width = std::min<int64_t>(c.width, width - c.x);
    c.height = std::min<int64_t>(c.height, height - c.y);
    return c;
}

// The source words of a block, read in place when they need no conversion
// and do not lie in the destination itself; otherwise a converted or
// snapshot copy, so that the operation never reads words it has written.
class SourceBlock {
public:
    SourceBlock(const Surface& source, const Surface& dest, const FormatConversion& conversion, int64_t x,
                int64_t y, int64_t width, int64_t height)
    {
        const auto columns = static_cast<size_t>(width);
        const auto firstRow = static_cast<int>(y);
        const uint32_t* first = source.row(firstRow) + x;
        if (&source != &dest && !conversion.needed()) {
            rows_ = SourceRows{first, static_cast<size_t>(source.stride())};
            return;
        }
        copy_.resize(columns * static_cast<size_t>(height));
        for (int row = 0; row < height; ++row)
            conversion.convert(source.row(firstRow + row) + x, copy_.data() + static_cast<size_t>(row) * columns,
                               columns);
        rows_ = SourceRows{copy_.data(), columns};
    }
    const SourceRows& rows() const { return rows_; }

private:
    SourceRows rows_;
    std::vector<uint32_t> copy_;
};

struct Endpoints {
    DeviceContext* destDc = nullptr;
    Surface* dest = nullptr;
    DeviceContext* sourceDc = nullptr;
    Surface* source = nullptr;
};

bool Resolve(HDC destHandle, HDC sourceHandle, bool needsSource, Endpoints& ends)
{
    HandleTable& table = Handles();
    ends.destDc = table.dc(destHandle);
    ends.dest = ends.destDc ? ends.destDc->surface() : nullptr;
    if (!ends.dest)
        return false;
    if (!needsSource)
        return true;
    ends.sourceDc = table.dc(sourceHandle);
    if (ends.sourceDc && ends.sourceDc->dcKind == DcKind::Screen) {
        RefreshScreenFromDisplay();
        ends.destDc = table.dc(destHandle); // the screen's bitmap may have been remade
        ends.dest = ends.destDc ? ends.destDc->surface() : nullptr;
        if (!ends.dest)
            return false;
    }
    ends.source = ends.sourceDc ? ends.sourceDc->surface() : nullptr;
    return ends.source != nullptr;
}

// A copy far larger than the cache: contiguous rows in one parallel copy.
void CopyLargeBlock(Surface& dest, const Rect64& destRect, const Surface& source, int64_t sourceX, int64_t sourceY)
{
    if (CoversSurface(destRect, dest))
        dest.discardPendingFill(); // about to be overwritten
    const auto width = static_cast<size_t>(destRect.width);
    const int x = static_cast<int>(destRect.x), sx = static_cast<int>(sourceX);
    if (x == 0 && sx == 0 && destRect.width == dest.width() && destRect.width == source.width()) {
        CopyWordsInParallel(dest.row(static_cast<int>(destRect.y)), source.row(static_cast<int>(sourceY)),
                            width * static_cast<size_t>(destRect.height));
        return;
    }
    for (int64_t row = 0; row < destRect.height; ++row)
        std::memcpy(dest.row(static_cast<int>(destRect.y + row)) + x, source.row(static_cast<int>(sourceY + row)) + sx,
                    width * 4);
}

bool Transfer(const Endpoints& ends, Rop3 rop, Rect64 destRect, int64_t sourceX, int64_t sourceY)
{
    int64_t dx = 0, dy = 0;
    destRect = ClipTo(destRect, ends.dest->width(), ends.dest->height(), dx, dy);
    sourceX += dx;
    sourceY += dy;
    if (ends.source) {
        Rect64 sourceRect = ClipTo(Rect64{sourceX, sourceY, destRect.width, destRect.height},
                                   ends.source->width(), ends.source->height(), dx, dy);
        destRect = Rect64{destRect.x + dx, destRect.y + dy, sourceRect.width, sourceRect.height};
        sourceX = sourceRect.x;
        sourceY = sourceRect.y;
    }
    if (destRect.empty())
        return true;
    if (!ends.source) {
        RunBlock(*ends.destDc, *ends.dest, destRect, rop, {});
        return true;
    }
    const FormatConversion conversion(*ends.destDc, *ends.dest, ends.sourceDc, *ends.source);
    if (rop.index() == Rop3(SRCCOPY).index() && !conversion.needed() && ends.source != ends.dest
        && static_cast<size_t>(destRect.width * destRect.height) >= kParallelCopyThreshold) {
        CopyLargeBlock(*ends.dest, destRect, *ends.source, sourceX, sourceY);
        return true;
    }
    const SourceBlock block(*ends.source, *ends.dest, conversion, sourceX, sourceY, destRect.width,
                            destRect.height);
    RunBlock(*ends.destDc, *ends.dest, destRect, rop, block.rows());
    return true;
}

// ---- Stretching -------------------------------------------------------------

struct Span {
    int64_t first, last; // source indices [first, last)
};

// The source span each destination index covers, clipped to the source; the
// valid destination indices form one run, returned in [begin, end).
std::vector<Span> MapAxis(int64_t destCount, int64_t sourceStart, int64_t sourceCount, bool mirror,
                          bool singleSample, int64_t sourceLimit, int64_t destBegin, int64_t destEnd,
                          int64_t& begin, int64_t& end)
{
    std::vector<Span> spans;
    begin = end = destBegin;
    for (int64_t i = destBegin; i < destEnd; ++i) {
        const int64_t k = mirror ? destCount - 1 - i : i;
        int64_t first, last;
        if (singleSample) {
            first = (2 * k + 1) * sourceCount / (2 * destCount);
            last = first + 1;
        } else {
            first = k * sourceCount / destCount;
            last = std::max(first + 1, (k + 1) * sourceCount / destCount);
        }
        first = std::max<int64_t>(first + sourceStart, 0);
        last = std::min<int64_t>(last + sourceStart, sourceLimit);
        if (first >= last) {
            if (spans.empty())
                begin = end = i + 1;
            continue;
        }
        spans.push_back(Span{first, last});
        end = i + 1;
    }
    spans.resize(static_cast<size_t>(end - begin));
    return spans;
}

// Colour adjustment of HALFTONE stretching, applied per channel through
// tables: negative, reference black and white, gamma (v^(10000/gamma)),
// contrast and brightness, then colourfulness around the luminance.
class ColourAdjuster {
public:
    explicit ColourAdjuster(const COLORADJUSTMENT& a)
    {
        const double black = a.caReferenceBlack / 10000.0;
        const double white = std::max(a.caReferenceWhite / 10000.0, black + 0.0001);
        const uint16_t gammas[3] = {a.caRedGamma, a.caGreenGamma, a.caBlueGamma};
        for (int channel = 0; channel < 3; ++channel) {
            const double exponent = 10000.0 / std::max<int>(gammas[channel], 1);
            for (int value = 0; value < 256; ++value) {
                double v = value / 255.0;
                if (a.caFlags & CA_NEGATIVE)
                    v = 1.0 - v;
                v = std::clamp((v - black) / (white - black), 0.0, 1.0);
                v = std::pow(v, exponent);
                v = (v - 0.5) * (100 + a.caContrast) / 100.0 + 0.5;
                v += a.caBrightness / 100.0;
                const int out = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
                tables_[channel][value] = static_cast<uint8_t>(out);
                identity_ = identity_ && out == value;
            }
        }
        saturation_ = (100 + a.caColorfulness) / 100.0;
        identity_ = identity_ && a.caColorfulness == 0;
    }
    bool identity() const { return identity_; }
    Pixel apply(int red, int green, int blue) const
    {
        double r = tables_[0][red], g = tables_[1][green], b = tables_[2][blue];
        if (saturation_ != 1.0) {
            const double y = 0.299 * r + 0.587 * g + 0.114 * b;
            r = y + (r - y) * saturation_;
            g = y + (g - y) * saturation_;
            b = y + (b - y) * saturation_;
        }
        const auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
        return Pixel::FromChannels(channel(r), channel(g), channel(b));
    }

private:
    uint8_t tables_[3][256]{};
    double saturation_ = 1.0;
    bool identity_ = true;
};

// One destination row of stretched source words, in the source's format.
class Stretcher {
public:
    Stretcher(const Surface& source, int mode, const COLORADJUSTMENT& adjustment, std::vector<Span> columns)
        : source_(source), mode_(mode), columns_(std::move(columns)), adjuster_(adjustment)
    {
        columnFirst_ = columns_.front().first;
        for (const Span& span : columns_) {
            columnFirst_ = std::min(columnFirst_, span.first);
            columnLast_ = std::max(columnLast_, span.last);
        }
        const auto width = static_cast<size_t>(columnLast_ - columnFirst_);
        combined_.resize(width);
        if (mode_ == HALFTONE)
            sums_.resize(width * 3);
    }

    void stretchRow(Span rows, uint32_t* out)
    {
        if (mode_ == HALFTONE)
            averageRow(rows, out);
        else if (mode_ == COLORONCOLOR)
            sampleRow(rows, out);
        else
            combineRow(rows, out, mode_ == BLACKONWHITE);
    }

private:
    const uint32_t* sourceRow(int64_t y) const { return source_.row(static_cast<int>(y)); }

    void sampleRow(Span rows, uint32_t* out) const
    {
        const uint32_t* in = sourceRow(rows.first);
        for (size_t i = 0; i < columns_.size(); ++i)
            out[i] = in[columns_[i].first];
    }

    // BLACKONWHITE keeps black by ANDing the pixels it drops, WHITEONBLACK
    // keeps white by ORing them.
    void combineRow(Span rows, uint32_t* out, bool useAnd)
    {
        const int64_t n = columnLast_ - columnFirst_;
        std::memcpy(combined_.data(), sourceRow(rows.first) + columnFirst_, static_cast<size_t>(n) * 4);
        for (int64_t y = rows.first + 1; y < rows.last; ++y) {
            const uint32_t* in = sourceRow(y) + columnFirst_;
            for (int64_t x = 0; x < n; ++x)
                combined_[static_cast<size_t>(x)] = useAnd ? combined_[static_cast<size_t>(x)] & in[x]
                                                           : combined_[static_cast<size_t>(x)] | in[x];
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            uint32_t value = combined_[static_cast<size_t>(columns_[i].first - columnFirst_)];
            for (int64_t x = columns_[i].first + 1; x < columns_[i].last; ++x)
                value = useAnd ? value & combined_[static_cast<size_t>(x - columnFirst_)]
                               : value | combined_[static_cast<size_t>(x - columnFirst_)];
            out[i] = value;
        }
    }

    // HALFTONE: the mean of the source pixels each destination pixel covers.
    void averageRow(Span rows, uint32_t* out)
    {
        const int64_t n = columnLast_ - columnFirst_;
        std::fill(sums_.begin(), sums_.end(), 0u);
        for (int64_t y = rows.first; y < rows.last; ++y) {
            const uint32_t* in = sourceRow(y) + columnFirst_;
            for (int64_t x = 0; x < n; ++x) {
                const Pixel p = Pixel::FromWord(in[x]);
                sums_[static_cast<size_t>(x) * 3] += static_cast<uint32_t>(p.red());
                sums_[static_cast<size_t>(x) * 3 + 1] += static_cast<uint32_t>(p.green());
                sums_[static_cast<size_t>(x) * 3 + 2] += static_cast<uint32_t>(p.blue());
            }
        }
        const auto rowCount = static_cast<uint64_t>(rows.last - rows.first);
        for (size_t i = 0; i < columns_.size(); ++i) {
            uint64_t r = 0, g = 0, b = 0;
            for (int64_t x = columns_[i].first; x < columns_[i].last; ++x) {
                const auto at = static_cast<size_t>(x - columnFirst_) * 3;
                r += sums_[at];
                g += sums_[at + 1];
                b += sums_[at + 2];
            }
            const uint64_t count = rowCount * static_cast<uint64_t>(columns_[i].last - columns_[i].first);
            const auto mean = [count](uint64_t sum) { return static_cast<int>((sum + count / 2) / count); };
            out[i] = adjuster_.identity() ? Pixel::FromChannels(mean(r), mean(g), mean(b)).word()
                                          : adjuster_.apply(mean(r), mean(g), mean(b)).word();
        }
    }

    const Surface& source_;
    int mode_;
    std::vector<Span> columns_;
    ColourAdjuster adjuster_;
    int64_t columnFirst_ = 0;
    int64_t columnLast_ = 0;
    std::vector<uint32_t> combined_;
    std::vector<uint32_t> sums_;
};

// The normalised form of a signed extent: start, count, and whether it ran backwards.
struct Extent {
    int64_t start, count;
    bool reversed;
};

Extent Normalise(int64_t start, int64_t size)
{
    return size < 0 ? Extent{start + size, -size, true} : Extent{start, size, false};
}

// src * a / 255 + dst * (255 - a) / 255 per channel, rounded to the nearest
// (exactly: the sum never falls on a half). Red and blue, then green, travel
// in 16-bit lanes of one word.
uint32_t BlendWord(uint32_t source, uint32_t dest, uint32_t alpha)
{
    const uint32_t rest = 255 - alpha;
    const auto divide255 = [](uint32_t lanes) {
        lanes += 0x00800080u;
        return ((lanes + ((lanes >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    };
    const uint32_t redBlue = divide255((source & 0x00FF00FFu) * alpha + (dest & 0x00FF00FFu) * rest);
    const uint32_t green = divide255(((source >> 8) & 0xFFu) * alpha + ((dest >> 8) & 0xFFu) * rest);
    return Pixel::kOpaque | redBlue | (green << 8);
}

// ---- Parallelograms ------------------------------------------------------------

// One destination axis driven by one source axis: X = origin + k going
// forward, X = origin - 1 - k going backward, for source offset k.
struct AxisLink {
    int64_t origin;
    bool backward;
    int64_t destFor(int64_t k) const { return backward ? origin - 1 - k : origin + k; }
    // The destination run [begin, end) whose source offsets lie in [k0, k1).
    void destRun(int64_t k0, int64_t k1, int64_t& begin, int64_t& end) const
    {
        begin = backward ? origin - k1 : origin + k0;
        end = backward ? origin - k0 : origin + k1;
    }
};

// The source of a parallelogram copy in the destination's format: read in
// place, or copied when it needs converting or lies in the destination.
struct SourceWindow {
    const uint32_t* words;
    size_t stride;
    int64_t x0, y0; // the window's first pixel in source coordinates
    uint32_t at(int64_t x, int64_t y) const { return words[static_cast<size_t>(y - y0) * stride + static_cast<size_t>(x - x0)]; }
    const uint32_t* row(int64_t y, int64_t x) const { return words + static_cast<size_t>(y - y0) * stride + static_cast<size_t>(x - x0); }
};

// A quarter turn or mirror at unit scale: source offset u runs along one
// destination axis and v along the other. When the axes swap, the block goes
// in tiles that keep both sides in cache, each read down a source column.
void CopyAxisAligned(Surface& dest, const SourceWindow& source, bool swapped, AxisLink uLink, AxisLink vLink,
                     int64_t sourceX, int64_t sourceY, int64_t destX0, int64_t destX1, int64_t destY0, int64_t destY1)
{
    // Offsets: u = sourcePixelX - sourceX, v = sourcePixelY - sourceY.
    const auto offsetFor = [](const AxisLink& link, int64_t d) { return link.backward ? link.origin - 1 - d : d - link.origin; };
    if (!swapped) {
        for (int64_t y = destY0; y < destY1; ++y) {
            uint32_t* out = dest.row(static_cast<int>(y));
            const int64_t sy = sourceY + offsetFor(vLink, y);
            const int64_t sx0 = sourceX + offsetFor(uLink, destX0);
            const int64_t n = destX1 - destX0;
            if (!uLink.backward) {
                std::memcpy(out + destX0, source.row(sy, sx0), static_cast<size_t>(n) * 4);
            } else {
                const uint32_t* in = source.row(sy, sx0 - n + 1);
                uint32_t* o = out + destX0;
                for (int64_t i = 0; i < n; ++i)
                    o[i] = in[n - 1 - i];
            }
        }
        return;
    }
    // Along a destination row x steps the source's rows by +-stride.
    const auto step = static_cast<ptrdiff_t>(source.stride) * (vLink.backward ? -1 : 1);
    // One destination pixel at a time, for the edges of a tile.
    const auto copyRun = [&](int64_t y, int64_t x, int64_t n) {
        uint32_t* out = dest.row(static_cast<int>(y)) + x;
        const uint32_t* in = source.row(sourceY + offsetFor(vLink, x), sourceX + offsetFor(uLink, y));
        for (int64_t i = 0; i < n; ++i, in += step)
            out[i] = *in;
    };
    constexpr int64_t kTile = 64;
    for (int64_t ty = destY0; ty < destY1; ty += kTile) {
        const int64_t tyEnd = std::min(ty + kTile, destY1);
        for (int64_t tx = destX0; tx < destX1; tx += kTile) {
            const int64_t txEnd = std::min(tx + kTile, destX1);
            int64_t y = ty;
#if defined(__SSE2__)
            // 4 x 4 blocks: four source rows read four words each, transposed.
            const int64_t txFours = tx + (txEnd - tx) / 4 * 4;
            for (; y + 4 <= tyEnd; y += 4) {
                // Source columns of rows y .. y + 3, lowest first.
                const int64_t column = sourceX + offsetFor(uLink, uLink.backward ? y + 3 : y);
                uint32_t* out[4];
                for (int j = 0; j < 4; ++j)
                    out[j] = dest.row(static_cast<int>(y + j));
                // The source words for destination column tx; column x + k is k steps on.
                const uint32_t* first = source.row(sourceY + offsetFor(vLink, tx), column);
                for (int64_t x = tx; x < txFours; x += 4) {
                    __m128 r[4];
                    const uint32_t* in = first + (x - tx) * step;
                    for (int k = 0; k < 4; ++k, in += step) {
                        r[k] = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
                        if (uLink.backward)
                            r[k] = _mm_shuffle_ps(r[k], r[k], _MM_SHUFFLE(0, 1, 2, 3));
                    }
                    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                    for (int j = 0; j < 4; ++j)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + x), _mm_castps_si128(r[j]));
                }
                for (int j = 0; j < 4 && txFours < txEnd; ++j)
                    copyRun(y + j, txFours, txEnd - txFours);
            }
#endif
            for (; y < tyEnd; ++y)
                copyRun(y, tx, txEnd - tx);
        }
    }
}

// The same over bands of rows shared with the helper threads when the block
// is far larger than the cache.
void CopyAxisAlignedInBands(Surface& dest, const SourceWindow& source, bool swapped, AxisLink uLink, AxisLink vLink,
                            int64_t sourceX, int64_t sourceY, int64_t x0, int64_t x1, int64_t y0, int64_t y1)
{
    constexpr int64_t kBandRows = 32;
    const int64_t rows = y1 - y0;
    if (static_cast<size_t>((x1 - x0) * rows) < kParallelCopyThreshold) {
        CopyAxisAligned(dest, source, swapped, uLink, vLink, sourceX, sourceY, x0, x1, y0, y1);
        return;
    }
    (void)dest.row(static_cast<int>(y0)); // a pending colour is written out here, not in the helpers
    HelperThreads::Instance().run(static_cast<size_t>((rows + kBandRows - 1) / kBandRows), [&](size_t band) {
        const int64_t first = y0 + static_cast<int64_t>(band) * kBandRows;
        CopyAxisAligned(dest, source, swapped, uLink, vLink, sourceX, sourceY, x0, x1, first,
                        std::min(first + kBandRows, y1));
    });
}

// Any other parallelogram: each destination pixel centre is mapped back into
// the source rectangle and takes the pixel it falls in.
void CopyGeneral(Surface& dest, const SourceWindow& source, const POINT* points, int64_t sourceX, int64_t sourceY,
                 int64_t width, int64_t height, int64_t validX0, int64_t validY0, int64_t validX1, int64_t validY1)
{
    const double ax = (points[1].x - points[0].x) / static_cast<double>(width);
    const double ay = (points[1].y - points[0].y) / static_cast<double>(width);
    const double bx = (points[2].x - points[0].x) / static_cast<double>(height);
    const double by = (points[2].y - points[0].y) / static_cast<double>(height);
    const double determinant = ax * by - bx * ay;
    if (determinant == 0)
        return;
    int64_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    const POINT corners[3] = {points[1], points[2],
                              POINT{points[1].x + points[2].x - points[0].x, points[1].y + points[2].y - points[0].y}};
    for (const POINT& c : corners) {
        minX = std::min<int64_t>(minX, c.x);
        maxX = std::max<int64_t>(maxX, c.x);
        minY = std::min<int64_t>(minY, c.y);
        maxY = std::max<int64_t>(maxY, c.y);
    }
    minX = std::max<int64_t>(minX, 0);
    minY = std::max<int64_t>(minY, 0);
    maxX = std::min<int64_t>(maxX, dest.width());
    maxY = std::min<int64_t>(maxY, dest.height());
    for (int64_t y = minY; y < maxY; ++y) {
        uint32_t* out = dest.row(static_cast<int>(y));
        for (int64_t x = minX; x < maxX; ++x) {
            const double px = x + 0.5 - points[0].x, py = y + 0.5 - points[0].y;
            const auto u = static_cast<int64_t>(std::floor((px * by - py * bx) / determinant));
            const auto v = static_cast<int64_t>(std::floor((py * ax - px * ay) / determinant));
            const int64_t sx = sourceX + u, sy = sourceY + v;
            if (u >= 0 && v >= 0 && u < width && v < height && sx >= validX0 && sx < validX1 && sy >= validY0
                && sy < validY1)
                out[x] = source.at(sx, sy);
        }
    }
}

// Whether a is (+-length, 0) or (0, +-length); sets the axis it runs along.
bool AlongAnAxis(int64_t dx, int64_t dy, int64_t length, bool& alongY, bool& backward)
{
    if (dy == 0 && (dx == length || dx == -length)) {
        alongY = false;
        backward = dx < 0;
        return true;
    }
    if (dx == 0 && (dy == length || dy == -length)) {
        alongY = true;
        backward = dy < 0;
        return true;
    }
    return false;
}

bool CopyParallelogram(const Endpoints& ends, const POINT* points, int64_t sourceX, int64_t sourceY, int64_t width,
                       int64_t height)
{
    // The part of the source rectangle that lies in the source bitmap.
    const int64_t validX0 = std::max<int64_t>(sourceX, 0), validY0 = std::max<int64_t>(sourceY, 0);
    const int64_t validX1 = std::min<int64_t>(sourceX + width, ends.source->width());
    const int64_t validY1 = std::min<int64_t>(sourceY + height, ends.source->height());
    if (validX0 >= validX1 || validY0 >= validY1)
        return true;
    const FormatConversion conversion(*ends.destDc, *ends.dest, ends.sourceDc, *ends.source);
    std::vector<uint32_t> copy;
    SourceWindow window{};
    window.x0 = validX0;
    window.y0 = validY0;
    if (conversion.needed() || ends.source == ends.dest) {
        const auto columns = static_cast<size_t>(validX1 - validX0);
        copy.resize(columns * static_cast<size_t>(validY1 - validY0));
        for (int64_t y = validY0; y < validY1; ++y)
            conversion.convert(ends.source->row(static_cast<int>(y)) + validX0,
                               copy.data() + static_cast<size_t>(y - validY0) * columns, columns);
        window.words = copy.data();
        window.stride = columns;
    } else {
        window.words = ends.source->row(static_cast<int>(validY0)) + validX0;
        window.stride = static_cast<size_t>(ends.source->stride());
    }

    bool uAlongY = false, uBackward = false, vAlongY = false, vBackward = false;
    const bool axisAligned
        = AlongAnAxis(points[1].x - points[0].x, points[1].y - points[0].y, width, uAlongY, uBackward)
        && AlongAnAxis(points[2].x - points[0].x, points[2].y - points[0].y, height, vAlongY, vBackward)
        && uAlongY != vAlongY;
    if (!axisAligned) {
        CopyGeneral(*ends.dest, window, points, sourceX, sourceY, width, height, validX0, validY0, validX1, validY1);
        return true;
    }
    const AxisLink uLink{uAlongY ? points[0].y : points[0].x, uBackward};
    const AxisLink vLink{vAlongY ? points[0].y : points[0].x, vBackward};
    int64_t ub, ue, vb, ve;
    uLink.destRun(validX0 - sourceX, validX1 - sourceX, ub, ue);
    vLink.destRun(validY0 - sourceY, validY1 - sourceY, vb, ve);
    int64_t x0 = uAlongY ? vb : ub, x1 = uAlongY ? ve : ue;
    int64_t y0 = uAlongY ? ub : vb, y1 = uAlongY ? ue : ve;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, ends.dest->width());
    y1 = std::min<int64_t>(y1, ends.dest->height());
    if (x0 >= x1 || y0 >= y1)
        return true;
    if (x0 == 0 && y0 == 0 && x1 == ends.dest->width() && y1 == ends.dest->height())
        ends.dest->discardPendingFill(); // every word is about to be written
    CopyAxisAlignedInBands(*ends.dest, window, uAlongY, uLink, vLink, sourceX, sourceY, x0, x1, y0, y1);
    return true;
}

} // namespace

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, uint32_t rop)
{
    const Rop3 operation(rop);
    Endpoints ends;
    if (!Resolve(dest, source, operation.usesSource(), ends) || width < 0 || height < 0)
        return false;
    return Transfer(ends, operation, Rect64{x, y, width, height}, sourceX, sourceY);
}

bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop)
{
    const Rop3 operation(rop);
    if (operation.usesSource())
        return false;
    Endpoints ends;
    if (!Resolve(hdc, 0, false, ends))
        return false;
    const Extent horizontal = Normalise(x, width);
    const Extent vertical = Normalise(y, height);
    return Transfer(ends, operation, Rect64{horizontal.start, vertical.start, horizontal.count, vertical.count}, 0, 0);
}

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, uint32_t rop)
{
    const Rop3 operation(rop);
    if (!operation.usesSource())
        return PatBlt(dest, x, y, width, height, rop);
    Endpoints ends;
    if (!Resolve(dest, source, true, ends))
        return false;
    const Extent dh = Normalise(x, width), dv = Normalise(y, height);
    const Extent sh = Normalise(sourceX, sourceWidth), sv = Normalise(sourceY, sourceHeight);
    if (dh.count == 0 || dv.count == 0 || sh.count == 0 || sv.count == 0)
        return true;
    const bool mirrorX = dh.reversed != sh.reversed;
    const bool mirrorY = dv.reversed != sv.reversed;
    if (!mirrorX && !mirrorY && dh.count == sh.count && dv.count == sv.count)
        return Transfer(ends, operation, Rect64{dh.start, dv.start, dh.count, dv.count}, sh.start, sv.start);
    if (dh.count == sh.count && dv.count == sv.count && operation.index() == Rop3(SRCCOPY).index()) {
        // A mirror at unit scale: the parallelogram copy's direct loops.
        const POINT origin{static_cast<int32_t>(mirrorX ? dh.start + dh.count : dh.start),
                           static_cast<int32_t>(mirrorY ? dv.start + dv.count : dv.start)};
        const int32_t w = static_cast<int32_t>(mirrorX ? -dh.count : dh.count);
        const int32_t h = static_cast<int32_t>(mirrorY ? -dv.count : dv.count);
        const POINT points[3] = {origin, POINT{origin.x + w, origin.y}, POINT{origin.x, origin.y + h}};
        return CopyParallelogram(ends, points, sh.start, sv.start, sh.count, sv.count);
    }

    // Destination indices inside the destination surface, then inside the source.
    const int64_t colBegin = std::max<int64_t>(0, -dh.start);
    const int64_t colEnd = std::min<int64_t>(dh.count, ends.dest->width() - dh.start);
    const int64_t rowBegin = std::max<int64_t>(0, -dv.start);
    const int64_t rowEnd = std::min<int64_t>(dv.count, ends.dest->height() - dv.start);
    if (colBegin >= colEnd || rowBegin >= rowEnd)
        return true;
    const int mode = ends.destDc->stretchMode;
    const bool single = mode == COLORONCOLOR;
    int64_t c0, c1, r0, r1;
    std::vector<Span> columns = MapAxis(dh.count, sh.start, sh.count, mirrorX, single, ends.source->width(),
                                        colBegin, colEnd, c0, c1);
    const std::vector<Span> rows = MapAxis(dv.count, sv.start, sv.count, mirrorY, single, ends.source->height(),
                                           rowBegin, rowEnd, r0, r1);
    if (columns.empty() || rows.empty())
        return true;

    const auto width64 = static_cast<size_t>(c1 - c0);
    std::vector<uint32_t> stretched(width64 * rows.size());
    Stretcher stretcher(*ends.source, mode, ends.destDc->colourAdjustment, std::move(columns));
    for (size_t row = 0; row < rows.size(); ++row)
        stretcher.stretchRow(rows[row], stretched.data() + row * width64);
    const FormatConversion conversion(*ends.destDc, *ends.dest, ends.sourceDc, *ends.source);
    conversion.convert(stretched.data(), stretched.data(), stretched.size());
    RunBlock(*ends.destDc, *ends.dest, Rect64{dh.start + c0, dv.start + r0, c1 - c0, r1 - r0}, operation,
             SourceRows{stretched.data(), width64});
    return true;
}

bool AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend)
{
    Endpoints ends;
    if (!Resolve(dest, source, true, ends) || blend.BlendOp != AC_SRC_OVER)
        return false;
    if (width < 0 || height < 0 || sourceWidth < 0 || sourceHeight < 0 || sourceX < 0 || sourceY < 0
        || static_cast<int64_t>(sourceX) + sourceWidth > ends.source->width()
        || static_cast<int64_t>(sourceY) + sourceHeight > ends.source->height())
        return false;
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0)
        return true;
    // Our bitmaps carry no alpha, so AC_SRC_ALPHA sees every source pixel
    // opaque and blends as the constant alpha alone.
    const uint32_t alpha = blend.SourceConstantAlpha;
    const int64_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + width, ends.dest->width());
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + height, ends.dest->height());
    if (x0 >= x1 || y0 >= y1)
        return true;
    const bool sameSize = width == sourceWidth && height == sourceHeight;
    if (sameSize && !ends.dest->monochrome()) {
        // One run per row; a source within the destination is read from a copy.
        const auto blendRows = [&](int64_t first, int64_t last) {
            std::vector<uint32_t> snapshot;
            for (int64_t dy = first; dy < last; ++dy) {
                const uint32_t* in = ends.source->row(static_cast<int>(sourceY + dy - y)) + (sourceX + x0 - x);
                if (ends.source == ends.dest) {
                    snapshot.assign(in, in + (x1 - x0));
                    in = snapshot.data();
                }
                BlendRow(ends.dest->row(static_cast<int>(dy)) + x0, in, alpha, static_cast<int>(x1 - x0));
            }
        };
        constexpr int64_t kBandRows = 32;
        if (ends.source == ends.dest || static_cast<size_t>((x1 - x0) * (y1 - y0)) < kParallelCopyThreshold) {
            blendRows(y0, y1);
            return true;
        }
        // Pending colours are written out here, not in the helpers.
        (void)ends.source->row(0);
        (void)ends.dest->row(0);
        HelperThreads::Instance().run(static_cast<size_t>((y1 - y0 + kBandRows - 1) / kBandRows), [&](size_t band) {
            const int64_t first = y0 + static_cast<int64_t>(band) * kBandRows;
            blendRows(first, std::min(first + kBandRows, y1));
        });
        return true;
    }
    std::vector<int> sourceColumns(static_cast<size_t>(x1 - x0));
    for (int64_t dx = x0; dx < x1; ++dx)
        sourceColumns[static_cast<size_t>(dx - x0)] = static_cast<int>(
            sourceX + (sameSize ? dx - x : (2 * (dx - x) + 1) * sourceWidth / (2 * static_cast<int64_t>(width))));
    std::vector<uint32_t> snapshot;
    for (int64_t dy = y0; dy < y1; ++dy) {
        const int64_t sy = sourceY + (sameSize ? dy - y : (2 * (dy - y) + 1) * sourceHeight / (2 * static_cast<int64_t>(height)));
        const uint32_t* in = ends.source->row(static_cast<int>(sy));
        if (ends.source == ends.dest) {
            snapshot.assign(in, in + ends.source->width());
            in = snapshot.data();
        }
        uint32_t* out = ends.dest->row(static_cast<int>(dy));
        for (int64_t dx = x0; dx < x1; ++dx) {
            const uint32_t result = BlendWord(in[sourceColumns[static_cast<size_t>(dx - x0)]], out[dx], alpha);
            out[dx] = ends.dest->monochrome() ? ToMonochrome(Pixel::FromWord(result)).word() : result;
        }
    }
    return true;
}

bool PlgBlt(HDC dest, const POINT* points, HDC source, int sourceX, int sourceY, int width, int height,
            HBITMAP mask, int, int)
{
    Endpoints ends;
    if (!points || mask != 0 || width <= 0 || height <= 0 || !Resolve(dest, source, true, ends))
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(points[i].x) > (1 << 28) || std::abs(points[i].y) > (1 << 28))
            return false;
    return CopyParallelogram(ends, points, sourceX, sourceY, width, height);
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    DeviceContext* dc = Handles().dc(hdc);
    const Surface* surface = dc ? dc->surface() : nullptr;
    if (!surface || !surface->contains(x, y))
        return CLR_INVALID;
    return ToColorRef(surface->at(x, y)).value();
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour)
{
    DeviceContext* dc = Handles().dc(hdc);
    Surface* surface = dc ? dc->surface() : nullptr;
    if (!surface || !surface->contains(x, y))
        return CLR_INVALID;
    const Pixel pixel = surface->representable(ToPixel(ColorRef::FromBgr(colour)));
    surface->set(x, y, pixel);
    return ToColorRef(pixel).value();
}

bool SetPixelV(HDC hdc, int x, int y, COLORREF colour)
{
    return SetPixel(hdc, x, y, colour) != CLR_INVALID;
}

} // namespace quendrel::gdi
