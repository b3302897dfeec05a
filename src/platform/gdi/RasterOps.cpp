#include "platform/gdi/RasterOps.h"

#include <algorithm>
#include <cstring>

#include <thread>
#include <vector>

#include "platform/gdi/Color.h"

namespace quendrel::gdi {

namespace {

constexpr uint32_t kOpaque = Pixel::kOpaque;

// The general path works on all 32 bits and then forces the alpha byte.
template <bool UsesPattern, bool UsesSource>
void GeneralLoop(Rop3 rop, uint32_t* __restrict d, const uint32_t* __restrict s, const uint32_t* __restrict p, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t pw = UsesPattern ? p[i] : 0;
        const uint32_t sw = UsesSource ? s[i] : 0;
        d[i] = rop.evaluate(pw, sw, d[i]) | kOpaque;
    }
}

} // namespace

void ApplyRopGeneral(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n)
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

void ApplyRop(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n)
{
    switch (rop.index()) {
    case 0xCC: std::memmove(d, s, static_cast<size_t>(n) * 4); return;              // SRCCOPY
    case 0x88: for (int i = 0; i < n; ++i) d[i] &= s[i]; return;                     // SRCAND
    case 0xEE: for (int i = 0; i < n; ++i) d[i] |= s[i]; return;                     // SRCPAINT
    case 0x66: for (int i = 0; i < n; ++i) d[i] = (d[i] ^ s[i]) | kOpaque; return;   // SRCINVERT
    case 0xBB: for (int i = 0; i < n; ++i) d[i] |= ~s[i]; return;                    // MERGEPAINT
    case 0x33: for (int i = 0; i < n; ++i) d[i] = ~s[i] | kOpaque; return;           // NOTSRCCOPY
    case 0x55: for (int i = 0; i < n; ++i) d[i] = ~d[i] | kOpaque; return;           // DSTINVERT
    case 0xF0: std::memcpy(d, p, static_cast<size_t>(n) * 4); return;                // PATCOPY
    case 0x00: std::fill(d, d + n, Pixel::kBlack); return;                           // BLACKNESS
    case 0xFF: std::fill(d, d + n, Pixel::kWhite); return;                           // WHITENESS
    case 0xAA: return;                                                               // D
    default: ApplyRopGeneral(rop, d, s, p, n); return;
    }
}

void CopyWordsInParallel(uint32_t* d, const uint32_t* s, size_t n)
{
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    if (cores == 1 || n < kParallelCopyThreshold) {
        std::memcpy(d, s, n * 4);
        return;
    }
    const size_t part = (n / cores + 15) & ~size_t{15};
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < cores && i * part < n; ++i) {
        const size_t begin = i * part;
        const size_t count = std::min(part, n - begin);
        helpers.emplace_back([=] { std::memcpy(d + begin, s + begin, count * 4); });
    }
    std::memcpy(d, s, std::min(part, n) * 4);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace quendrel::gdi
