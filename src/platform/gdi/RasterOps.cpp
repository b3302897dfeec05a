#include "platform/gdi/RasterOps.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gdi/Color.h"
#include "platform/gdi/HelperThreads.h"

namespace quendrel::gdi {

// The loops are bound by memory, yet 32-byte vectors still save a good part
// of their time where the processor has them; the loader picks the version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUENDREL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define QUENDREL_WIDE_VECTORS
#endif

namespace {

constexpr uint32_t kOpaque = Pixel::kOpaque;

// The pattern input of a loop: a run of words, or one word for all pixels.
struct PatternRun {
    const uint32_t* __restrict words;
    uint32_t operator[](int i) const { return words[i]; }
};
struct SolidPattern {
    uint32_t word;
    uint32_t operator[](int) const { return word; }
};

// The general path works on all 32 bits and then forces the alpha byte.
template <bool UsesPattern, bool UsesSource, typename Patterns>
void GeneralLoop(Rop3 rop, uint32_t* __restrict d, const uint32_t* __restrict s, Patterns p, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t pw = UsesPattern ? p[i] : 0;
        const uint32_t sw = UsesSource ? s[i] : 0;
        d[i] = rop.evaluate(pw, sw, d[i]) | kOpaque;
    }
}

template <typename Patterns>
void General(Rop3 rop, uint32_t* d, const uint32_t* s, Patterns p, int n)
{
    const bool pattern = rop.usesPattern();
    const bool source = rop.usesSource();
    if (pattern && source)
        GeneralLoop<true, true>(rop, d, s, p, n);
    else if (pattern)
        GeneralLoop<true, false>(rop, d, s, p, n);
    else if (source)
        GeneralLoop<false, true>(rop, d, s, p, n);
    else
        GeneralLoop<false, false>(rop, d, s, p, n);
}

// d[i] = combine(s[i], d[i]) over words that do not overlap, in a plain loop
// the compiler vectorises.
template <typename Combine>
void SourceLoop(uint32_t* __restrict d, const uint32_t* __restrict s, int n, Combine combine)
{
    for (int i = 0; i < n; ++i)
        d[i] = combine(s[i], d[i]);
}

// The operations without a pattern that have a fast loop; false for the rest.
bool ApplyFastRop(Rop3 rop, uint32_t* d, const uint32_t* s, int n)
{
    switch (rop.index()) {
    case 0xCC: std::memcpy(d, s, static_cast<size_t>(n) * 4); return true; // SRCCOPY
    case 0x88: SourceLoop(d, s, n, [](uint32_t sw, uint32_t dw) { return dw & sw; }); return true; // SRCAND
    case 0xEE: SourceLoop(d, s, n, [](uint32_t sw, uint32_t dw) { return dw | sw; }); return true; // SRCPAINT
    case 0x66: // SRCINVERT
        SourceLoop(d, s, n, [](uint32_t sw, uint32_t dw) { return (dw ^ sw) | kOpaque; });
        return true;
    case 0xBB: SourceLoop(d, s, n, [](uint32_t sw, uint32_t dw) { return dw | ~sw; }); return true; // MERGEPAINT
    case 0x33: // NOTSRCCOPY
        SourceLoop(d, s, n, [](uint32_t sw, uint32_t) { return ~sw | kOpaque; });
        return true;
    case 0x55: // DSTINVERT
        for (int i = 0; i < n; ++i)
            d[i] = ~d[i] | kOpaque;
        return true;
    case 0x00: std::fill_n(d, n, Pixel::kBlack); return true; // BLACKNESS
    case 0xFF: std::fill_n(d, n, Pixel::kWhite); return true; // WHITENESS
    case 0xAA: return true;                                   // D
    default: return false;
    }
}

constexpr uint8_t kPatCopy = 0xF0;

} // namespace

QUENDREL_WIDE_VECTORS void ApplyRopGeneral(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n)
{
    General(rop, d, s, PatternRun{p}, n);
}

QUENDREL_WIDE_VECTORS void ApplyRop(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n)
{
    if (rop.index() == kPatCopy)
        std::memcpy(d, p, static_cast<size_t>(n) * 4);
    else if (!ApplyFastRop(rop, d, s, n))
        General(rop, d, s, PatternRun{p}, n);
}

QUENDREL_WIDE_VECTORS void ApplyRopSolidPattern(Rop3 rop, uint32_t* d, const uint32_t* s, uint32_t p, int n)
{
    if (rop.index() == kPatCopy)
        std::fill_n(d, n, p);
    else if (!ApplyFastRop(rop, d, s, n))
        General(rop, d, s, SolidPattern{p}, n);
}

void BlendRow(uint32_t* __restrict d, const uint32_t* __restrict s, uint32_t alpha, int n)
{
    // Each byte in a 16-bit lane: x / 255 rounded is (x + 128 + ((x + 128) >> 8)) >> 8,
    // and the alpha bytes of two opaque words stay 255.
    const auto blend = [alpha, rest = 255 - alpha](uint32_t source, uint32_t dest) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t v = ((source >> shift) & 0xFF) * alpha + ((dest >> shift) & 0xFF) * rest + 128;
            out |= ((v + (v >> 8)) >> 8) << shift;
        }
        return out;
    };
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi16(static_cast<short>(alpha));
    const __m128i rest = _mm_set1_epi16(static_cast<short>(255 - alpha));
    const __m128i half = _mm_set1_epi16(128);
    const auto lanes = [&](__m128i source, __m128i dest) {
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(source, a), _mm_mullo_epi16(dest, rest)), half);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i dest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i low = lanes(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(dest, zero));
        const __m128i high = lanes(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(dest, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < n; ++i)
        d[i] = blend(s[i], d[i]);
}

void CopyWordsInParallel(uint32_t* d, const uint32_t* s, size_t n)
{
    if (n < kParallelCopyThreshold) {
        std::memcpy(d, s, n * 4);
        return;
    }
    HelperThreads::Instance().copy(d, s, n);
}

} // namespace quendrel::gdi
