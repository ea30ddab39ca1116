// Hamming distance of two 32-byte descriptors: the bit-count table (the reference) and the kernel
// the matcher runs (NEON or 64-bit words), which give the same counts.
#ifndef ZVT_STITCH_HAMMING_KERNEL_H
#define ZVT_STITCH_HAMMING_KERNEL_H

#include <cstdint>

namespace zvt::stitch {

uint32_t hamming_distance_table(const uint8_t* a, const uint8_t* b);
uint32_t hamming_distance_kernel(const uint8_t* a, const uint8_t* b);

}  // namespace zvt::stitch

#endif
