#pragma once

// The block loops every transfer ends in: one run of destination words
// combined with a run of source words and a run of pattern words under a
// ternary raster operation, with fast loops for the common operations.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/Rop3.h"

namespace quendrel::gdi {

// d[i] = rop(p[i], s[i], d[i]) with the alpha byte kept opaque. s or p may be
// null when the operation does not use them. d must not overlap s or p: the
// loops are vectorised on that promise.
void ApplyRop(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n);
// The same with one pattern word for every pixel (a solid brush).
void ApplyRopSolidPattern(Rop3 rop, uint32_t* d, const uint32_t* s, uint32_t p, int n);
// The same through the general evaluator only (the reference for the fast loops).
void ApplyRopGeneral(Rop3 rop, uint32_t* d, const uint32_t* s, const uint32_t* p, int n);

// d[i] = s[i] * alpha / 255 + d[i] * (255 - alpha) / 255 per channel, rounded
// to the nearest; d must not overlap s.
void BlendRow(uint32_t* d, const uint32_t* s, uint32_t alpha, int n);

// Copies n words between buffers that do not overlap; a copy far larger than
// the cache is shared with the kept helper threads (HelperThreads).
void CopyWordsInParallel(uint32_t* d, const uint32_t* s, size_t n);
inline constexpr size_t kParallelCopyThreshold = size_t{1} << 20;

} // namespace quendrel::gdi
