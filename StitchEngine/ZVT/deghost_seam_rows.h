// One step of the seam search over a difference-map row: each cell's cheapest neighbour in the row
// before and its cost added on. The plain form is the reference; the vector form (SSE2, AVX2, NEON) takes
// four or eight inner cells at a time and gives the same costs and predecessors.
#ifndef ZVT_STITCHENGINE_ZVT_DEGHOST_SEAM_ROWS_H
#define ZVT_STITCHENGINE_ZVT_DEGHOST_SEAM_ROWS_H

#include <cstdint>

namespace zvt::stitch {

// Costs are u32; an unreachable cell holds the sentinel, real sums saturate just below it.
constexpr uint32_t kSeamUnreachable = UINT32_MAX;
constexpr uint32_t kSeamCostCap = UINT32_MAX - 1;

// Costs `cur` and predecessors `pred` of the Wm cells from the costs `above` of the neighbouring row;
// false when every cell is unreachable.
bool seam_step_row_plain(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred);
bool seam_step_row(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred);
#if !defined(__ARM_NEON) && defined(__SSE2__)
// x86: seam_step_row takes eight cells a step under AVX2 where the processor has it; this form
// always the four-cell SSE2 steps.
bool seam_step_row_sse2(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred);
#endif

}  // namespace zvt::stitch

#endif
