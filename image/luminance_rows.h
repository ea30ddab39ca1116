// Row kernels of the block costs. The plain kernels are the reference; a vector kernel handles
// whole vector widths (the block form also the tail, masked), so every width gives the same sum.
#ifndef ZVT_IMAGE_LUMINANCE_ROWS_H
#define ZVT_IMAGE_LUMINANCE_ROWS_H

#include <cstdint>

namespace zvt::img {

// Sum of |a[x] - b[x]| over x < n (nothing for n <= 0).
uint32_t sad_row_c(const uint8_t* a, const uint8_t* b, int32_t n);
// Sum of a[x] - b[x], wrapping in 32 bits.
uint32_t signed_diff_row_c(const uint8_t* a, const uint8_t* b, int32_t n);
#if defined(__ARM_NEON)
uint32_t sad_row_neon(const uint8_t* a, const uint8_t* b, int32_t n);
#elif defined(__SSE2__)
uint32_t sad_row_sse2(const uint8_t* a, const uint8_t* b, int32_t n);
// Sum over H rows of sad_row_c (wrapping in 32 bits); no load reaches outside a row's W bytes.
uint32_t sad_block_sse2(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H, int32_t pitchA,
                        int32_t pitchB);
#endif
// The kernel the block costs use.
uint32_t sad_row(const uint8_t* a, const uint8_t* b, int32_t n);

}  // namespace zvt::img

#endif
