// Gaussian pyramids of the flow: level l halves level l - 1 (rounding up), rows padded to 8 bytes,
// levels 1..L one after the other in one buffer.
#include <cstdint>

#include "tracking/kit_internal.h"
#include "tracking/lk_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

using namespace zvt::kit;

namespace zvt::lk {

// With a null out this is a pure size query, so cmCalcPyramid can learn the byte count before it
// allocates the table and then calls again with the same arguments to fill it. A 5 x 5 image with
// 2 levels gives level 1 as 3 x 3, step 8, offset 0 (24 bytes) and level 2 as 2 x 2, step 8,
// offset 24 (16 bytes), 40 bytes in all.
int64_t pyramid_layout(int32_t width, int32_t height, int32_t step0, int32_t levels, Level* out) {
    int64_t total = 0;
    Level cur{width, height, step0, 0};
    if (out) out[0] = cur;
    for (int32_t l = 1; l <= levels; ++l) {
        // A 1 x 1 level halves to itself, since (1 + 1) >> 1 is 1, so the rest is a product and a
        // huge level count costs no loop. With a table to fill the loop must run on, because each
        // entry is written.
        if (!out && cur.width == 1 && cur.height == 1) {
            // Every further level is one padded row of 8 bytes.
            return total + int64_t(levels - l + 1) * 8;
        }
        cur.width = (cur.width + 1) >> 1;
        cur.height = (cur.height + 1) >> 1;
        cur.step = (cur.width + 7) & ~7;
        cur.offset = total;
        total += int64_t(cur.height) * cur.step;
        if (out) out[l] = cur;
    }
    return total;
}

int32_t build_pyramid(const uint8_t* src, const Level* layout, int32_t levels, uint8_t* buffer,
                      int32_t* scratch) {
    int32_t code = 0;
    for (int32_t l = 1; l <= levels; ++l) {
        const Level& from = layout[l - 1];
        const Level& to = layout[l];
        // Level 0 lives in the caller's image, not in buffer; its offset of 0 is also level 1's,
        // so it must not be used to find the source.
        const uint8_t* s = l == 1 ? src : buffer + from.offset;
        uint8_t* d = buffer + to.offset;
        // The Gaussian step is given even source sizes, 5 columns becoming 4, while the border
        // step after it gets the full sizes of both levels. Level l must be complete before the
        // next pass reads it as its source.
        code = ZVT_icmPyrDown_Gauss5x5_8u_C1R(s, from.step, d, to.step,
                                              cmSize{from.width & ~1, from.height & ~1}, scratch);
        if (code < 0) return code;
        code = ZVT_icmPyrDownBorder_8u_C1R(s, from.step, cmSize{from.width, from.height}, d,
                                           to.step, cmSize{to.width, to.height}, scratch);
        if (code < 0) return code;
    }
    return code;
}

}  // namespace zvt::lk

extern "C" {

int32_t cmCalcPyramid(MMemMgr hMemMgr, const cmArr* source, cmArr* destination, int32_t levels) {
    cmMat src_hdr, dst_hdr;
    const cmMat* src = ZVT_cmGetMat(source, &src_hdr);
    const cmMat* dst = ZVT_cmGetMat(destination, &dst_hdr);
    // The destination's data may be null here, unlike the source's; that case is handled below.
    if (!dst || !src || !src->pu8Data) return CM_ERR_NULL;
    if (levels < 0) return CM_ERR_RANGE;
    // The pyramid-down reads bytes: only 8-bit single-channel sources.
    if (mat_type(src) != CM_8U) return CM_ERR_FORMAT;
    if (levels == 0) return 0;
    const int32_t w = src->i32Cols, h = src->i32Rows;
    const int64_t bytes = zvt::lk::pyramid_layout(w, h, int32_t(effective_step(src)), levels, nullptr);
    // A destination with data must hold every level.
    if (dst->pu8Data && int64_t(dst->i32Rows) * effective_step(dst) < bytes) return CM_ERR_BAD_ARG;
    int32_t scratch_bytes = 0;
    // One scratch block, sized for the full image, serves every level.
    int32_t code = ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(w, h, 1, &scratch_bytes);
    if (code < 0) return code;

    // Counted in 64 bits, so a huge level count is caught by the limit instead of wrapping in the
    // 32-bit size passed on.
    const uint64_t table_bytes = (uint64_t(levels) + 1u) * sizeof(zvt::lk::Level);
    void* table = table_bytes <= kMaxAllocBytes ? ZVT_cmAlloc(hMemMgr, uint32_t(table_bytes)) : nullptr;
    void* scratch = ZVT_cmAlloc(hMemMgr, uint32_t(scratch_bytes));
    void* levels_scratch = nullptr;
    uint8_t* buffer = dst->pu8Data;
    // Without destination data the levels are built in a temporary block, which is released below.
    if (!buffer && table && scratch) {
        levels_scratch = bytes <= int64_t(kMaxAllocBytes) ? ZVT_cmAlloc(hMemMgr, uint32_t(bytes)) : nullptr;
        buffer = static_cast<uint8_t*>(levels_scratch);
    }
    if (!table || !scratch || !buffer) {
        code = CM_ERR_NO_MEMORY;
    } else {
        auto* layout = static_cast<zvt::lk::Level*>(table);
        zvt::lk::pyramid_layout(w, h, int32_t(effective_step(src)), levels, layout);
        code = zvt::lk::build_pyramid(src->pu8Data, layout, levels, buffer,
                                      static_cast<int32_t*>(scratch));
    }
    // levels_scratch stays null when the destination supplied the buffer, so the caller's memory
    // is not released here.
    ZVT_cmFree(hMemMgr, &levels_scratch);
    ZVT_cmFree(hMemMgr, &scratch);
    ZVT_cmFree(hMemMgr, &table);
    return code;
}

}  // extern "C"
