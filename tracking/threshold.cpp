// Thresholds on 32-bit elements: values above the threshold (signed compare) are kept, the others
// become 0.
#include <cstdint>
#include <cstring>

#include "tracking/kit_internal.h"
#include "zvt_tracking.h"

using namespace zvt::kit;

namespace {

// Copies 32-bit elements that exceed a signed threshold and writes 0 for the rest, in a plain and
// a masked form. Both check shapes and element size first, then walk rows by each matrix's own
// step, so source and destination may be padded differently. Elements pass through byte copies,
// which need no alignment.
inline int32_t load_i32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store_i32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof(v)); }

}  // namespace

extern "C" {

int32_t ZVT_cmThreshold(const cmArr* src, cmArr* dst, int32_t threshold) {
    cmMat src_hdr, dst_hdr;
    const cmMat* s = ZVT_cmGetMat(src, &src_hdr);
    cmMat* d = ZVT_cmGetMat(dst, &dst_hdr);
    if (!s || !d) return CM_ERR_NULL;
    if (mat_depth(s) != mat_depth(d)) return CM_ERR_DEPTH;
    if (mat_channels(s) != mat_channels(d)) return CM_ERR_FORMAT;
    if (s->i32Rows != d->i32Rows || s->i32Cols != d->i32Cols) return CM_ERR_SIZE_MISMATCH;
    // Elements are read as 32-bit words: narrower depths would be read past their rows.
    if (elem_size(mat_depth(s)) != 4) return CM_ERR_DEPTH;
    if (!s->pu8Data || !d->pu8Data) return CM_ERR_NULL;
    // Channels are thresholded independently, as if they were extra columns: 10 columns of 2
    // channels make 20 elements per row.
    const int64_t per_row = int64_t(s->i32Cols) * mat_channels(s);
    const int64_t ss = effective_step(s), ds = effective_step(d);
    for (int32_t r = 0; r < s->i32Rows; ++r) {
        const uint8_t* sp = s->pu8Data + r * ss;
        uint8_t* dp = d->pu8Data + r * ds;
        for (int64_t i = 0; i < per_row; ++i) {
            const int32_t v = load_i32(sp + 4 * i);
            // Equality does not pass: with threshold 5, a 5 becomes 0 and a 6 is kept. A negative
            // threshold lets negative values above it through.
            store_i32(dp + 4 * i, v > threshold ? v : 0);
        }
    }
    return 0;
}

// A nonzero mask byte suppresses its element whatever its value. A negative origin->y is refused
// because it would index before the mask.
int32_t cmThresholdWithMask(const cmMat* src, cmMat* dst, int32_t threshold, const uint8_t* mask,
                            const QimrPoint* origin) {
    if (!is_mat(src) || !is_mat(dst) || !mask || !origin || origin->y < 0) return CM_ERR_NULL;
    if (src->i32Rows != dst->i32Rows || src->i32Cols != dst->i32Cols) return CM_ERR_SIZE_MISMATCH;
    if (elem_size(mat_type(src)) != 4 || elem_size(mat_type(dst)) != 4) return CM_ERR_DEPTH;
    if (!src->pu8Data || !dst->pu8Data) return CM_ERR_NULL;
    const int64_t cols = src->i32Cols;
    const int64_t ss = effective_step(src), ds = effective_step(dst);
    for (int32_t r = 0; r < src->i32Rows; ++r) {
        // The mask is packed with cols bytes per row and origin->y skips its leading rows. With y
        // = 2 and cols = 5, row 1 starts at byte 15, so the mask needs (y + rows) * cols bytes.
        const uint8_t* m = mask + (int64_t(origin->y) + r) * cols;
        const uint8_t* sp = src->pu8Data + r * ss;
        uint8_t* dp = dst->pu8Data + r * ds;
        for (int64_t c = 0; c < cols; ++c) {
            const int32_t v = load_i32(sp + 4 * c);
            store_i32(dp + 4 * c, (m[c] == 0 && v > threshold) ? v : 0);
        }
    }
    return 0;
}

}  // extern "C"
