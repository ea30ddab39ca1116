// Band resizers: one band of destination rows of the bilinear (nearest) resize, so that several
// threads can share one image. They reuse the column table, row interpolation, two-row cache and
// vertical blend of the whole-image members; only the row stepping differs (see BandRows).
#include "vision/resize_bands.h"

#include <algorithm>

#include "platform/fixed_point.h"
#include "vision/resize_bilinear_rows.h"
#include "zvt_vision.h"

namespace {

using namespace zvt::resize;

// Row stepping of a band. The band starts at source origin row o = trunc(startRow * srcH / dstH)
// and its rows advance by stepY from 0 there, without the in-place clamp. A row whose upper sample
// reaches the last source row uses the pair above it instead, so the pair stays inside the source.
class BandRows {
public:
    struct Row {
        int32_t upper;   // absolute source row of the pair's upper sample
        int32_t rel;     // upper - origin (-1 when the band starts on the last source row)
        int32_t weight;  // share of `upper` in 256ths
    };

    BandRows(int32_t srcH, int32_t dstH, int32_t startRow)
        : srcH_(srcH),
          step_((srcH << 16) / dstH),
          origin_(zvt::sat_i32(double(startRow) * (double(srcH) / double(dstH)))) {}

    int32_t origin() const { return origin_; }

    // First row of the two cached at the start: the origin, or the row above it when the band
    // starts on the last source row (its rows all use the pair above, and o + 1 does not exist).
    int32_t cache_base() const { return std::min(origin_, srcH_ - 2); }

    // Destination row startRow + k. k * step stays below srcH << 16 for every row of the image.
    Row at(int32_t k) const {
        const int32_t y = k * step_;
        int32_t sl = pos_index(y);
        if (origin_ + sl >= srcH_ - 1) sl -= 1;
        int32_t w = (((sl + 1) << 16) - y) >> 8;
        int32_t upper = origin_ + sl;
        // Lowering leaves upper at most srcH - 2; this only holds an origin that double rounding
        // might have pushed up.
        if (upper > srcH_ - 2) {
            upper = srcH_ - 2;
            w = 0;
        }
        // Past the last row (enlarging) the weight would go negative: repeat the last row.
        if (w < 0) w = 0;
        return {upper, upper - origin_, w};
    }

private:
    int32_t srcH_;
    int32_t step_;
    int32_t origin_;
};

// The chroma row of an NV21 band pair, from the band origin and the pair's first (lowered) row.
int32_t band_chroma_row(const BandRows& rows, const BandRows::Row& r, int32_t srcH) {
    const int32_t cr = (rows.origin() >> 1) + (r.rel >> 1);
    return std::clamp(cr, 0, (srcH - 1) >> 1);
}

// Copies the V,U pairs of one chroma row at the positions of the chroma list.
void copy_chroma_pairs(const uint8_t* s, const uint16_t* list, int32_t pairs, uint8_t* d) {
    for (int32_t k = 0; k < pairs; ++k) {
        d[2 * k] = s[list[k]];
        d[2 * k + 1] = s[list[k] + 1];
    }
}

enum class Layout { kSingle, kNV21 };

// Shared checks, in order: null pointers, sides, scratch, band. Returns 1 for an empty band.
int32_t check_band(const uint16_t* scratch, uint32_t scratchBytes, const QimrImage* src,
                   const QimrImage* dst, int32_t startRow, int32_t endRow, Layout layout) {
    if (!scratch || !src || !dst || !src->ppu8Plane[0] || !dst->ppu8Plane[0]) return MCV_ERR_NULL;
    if (layout == Layout::kNV21 && (!src->ppu8Plane[1] || !dst->ppu8Plane[1])) return MCV_ERR_NULL;
    const int32_t dstW = dst->i32Width, dstH = dst->i32Height;
    if (!sides_ok(src->i32Width, src->i32Height, dstW, dstH)) return MCV_ERR_PARAM;
    const uint32_t need =
        layout == Layout::kNV21 ? chroma_scratch_bytes(dstW) : 8u * uint32_t(dstW);
    if (scratchBytes < need) return MCV_ERR_PARAM;
    // Row pairs share one chroma row: bands start on a pair and the height holds whole pairs.
    if (layout == Layout::kNV21 && ((dstH & 1) || (startRow & 1))) return MCV_ERR_PARAM;
    if (startRow < 0 || endRow > dstH) return MCV_ERR_PARAM;
    return startRow >= endRow ? 1 : MCV_OK;
}

// Bilinear luma of the band over a built column table, with the rows A and B behind it (4w and
// 6w bytes into the scratch); chroma(k, rows, row) runs after each destination row startRow + k.
template <class Chroma>
void bilinear_band(uint16_t* scratch, const QimrImage* src, QimrImage* dst, int32_t startRow,
                   int32_t endRow, Chroma&& chroma) {
    const int32_t srcH = src->i32Height;
    const int32_t dstW = dst->i32Width, dstH = dst->i32Height;
    const uint8_t* srcY = src->ppu8Plane[0];
    const int32_t srcPitch = src->pi32Pitch[0], dstPitch = dst->pi32Pitch[0];
    const uint16_t* cols = scratch;
    uint16_t* rowA = scratch + 2 * dstW;
    uint16_t* rowB = rowA + dstW;

    const BandRows rows(srcH, dstH, startRow);
    const int32_t base = rows.cache_base();
    auto interp = [&](int32_t rel, uint16_t* out) {
        interpolate_row<1, 1>(row_at(srcY, base + rel, srcPitch), cols, dstW, out);
    };
    RowPair cache(rowA, rowB, interp);
    for (int32_t k = 0; startRow + k < endRow; ++k) {
        const BandRows::Row r = rows.at(k);
        cache.move_to(r.upper - base, interp);
        mcvResizeBlendRows(cache.upper(), cache.lower(),
                           row_at(dst->ppu8Plane[0], startRow + k, dstPitch), dstW, r.weight);
        chroma(k, rows, r);
    }
}

// NV21 chroma of a band: one row per destination row pair, from the pair's first row.
struct BandChroma {
    const QimrImage* src;
    QimrImage* dst;
    int32_t startRow;
    const uint16_t* list;

    void operator()(int32_t k, const BandRows& rows, const BandRows::Row& r) const {
        if (k & 1) return;
        const int32_t srcPitch = src->pi32Pitch[0], dstPitch = dst->pi32Pitch[0];
        const int32_t cr = band_chroma_row(rows, r, src->i32Height);
        const uint8_t* s = row_at(src->ppu8Plane[1], cr, srcPitch);
        uint8_t* d = row_at(dst->ppu8Plane[1], (startRow >> 1) + (k >> 1), dstPitch);
        copy_chroma_pairs(s, list, dst->i32Width / 2, d);
    }
};

using ByRows = int32_t (*)(uint16_t*, uint32_t, const QimrImage*, QimrImage*, int32_t, int32_t);

// A band task: its own scratch from the C heap for the band's resizer; the result goes back to
// the band record. A failed allocation reaches the resizer as a null scratch (-1).
template <ByRows kResize>
void run_band_task(void* p) {
    auto* band = static_cast<McvSliceArg*>(p);
    if (!band) return;
    int32_t rc = MCV_ERR_NULL;
    if (band->dst) {
        const int32_t w = band->dst->i32Width;
        if (side_ok(w, 1)) {
            const uint32_t bytes = chroma_scratch_bytes(w);
            auto* scratch = static_cast<uint16_t*>(MMemAlloc(nullptr, bytes));
            rc = kResize(scratch, bytes, band->src, band->dst, band->startRow, band->endRow);
            MMemFree(nullptr, scratch);
        } else {
            // No scratch to size: the resizer's own checks give the code.
            uint16_t none = 0;
            rc = kResize(&none, 0, band->src, band->dst, band->startRow, band->endRow);
        }
    }
    band->result = rc;
}

}  // namespace

int32_t mcvResizeSingleComponentBilinearByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                               const QimrImage* pSrc, QimrImage* pDst,
                                               int32_t i32StartRow, int32_t i32EndRow) {
    const int32_t rc = check_band(pu16Scratch, u32ScratchSize, pSrc, pDst, i32StartRow, i32EndRow,
                                  Layout::kSingle);
    if (rc != MCV_OK) return rc < 0 ? rc : MCV_OK;
    build_columns(pu16Scratch, pSrc->i32Width, pDst->i32Width);
    bilinear_band(pu16Scratch, pSrc, pDst, i32StartRow, i32EndRow,
                  [](int32_t, const BandRows&, const BandRows::Row&) {});
    return MCV_OK;
}

int32_t mcvResizeNV21BilinearByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                    const QimrImage* pSrc, QimrImage* pDst, int32_t i32StartRow,
                                    int32_t i32EndRow) {
    const int32_t rc =
        check_band(pu16Scratch, u32ScratchSize, pSrc, pDst, i32StartRow, i32EndRow, Layout::kNV21);
    if (rc != MCV_OK) return rc < 0 ? rc : MCV_OK;
    const int32_t dstW = pDst->i32Width;
    uint16_t* list = pu16Scratch + 4 * dstW;  // behind the table and the two rows (8w bytes)
    build_columns(pu16Scratch, pSrc->i32Width, dstW);
    build_chroma_list(list, pu16Scratch, 2, dstW, [](int32_t i) { return i & ~1; });
    bilinear_band(pu16Scratch, pSrc, pDst, i32StartRow, i32EndRow,
                  BandChroma{pSrc, pDst, i32StartRow, list});
    return MCV_OK;
}

int32_t mcvResizeNV21NearestByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                   const QimrImage* pSrc, QimrImage* pDst, int32_t i32StartRow,
                                   int32_t i32EndRow) {
    const int32_t rc =
        check_band(pu16Scratch, u32ScratchSize, pSrc, pDst, i32StartRow, i32EndRow, Layout::kNV21);
    if (rc != MCV_OK) return rc < 0 ? rc : MCV_OK;
    const int32_t srcH = pSrc->i32Height;
    const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;
    const int32_t srcPitch = pSrc->pi32Pitch[0], dstPitch = pDst->pi32Pitch[0];
    uint16_t* idx = pu16Scratch;
    uint16_t* list = idx + dstW;
    build_indices(idx, pSrc->i32Width, dstW);
    build_chroma_list(list, idx, 1, dstW, [](int32_t i) { return i & ~1; });
    const BandChroma chroma{pSrc, pDst, i32StartRow, list};

    const BandRows rows(srcH, dstH, i32StartRow);
    for (int32_t k = 0; i32StartRow + k < i32EndRow; ++k) {
        // Nearest takes the pair's upper row, after the bottom rule has lowered it.
        const BandRows::Row r = rows.at(k);
        const uint8_t* s = row_at(pSrc->ppu8Plane[0], r.upper, srcPitch);
        uint8_t* d = row_at(pDst->ppu8Plane[0], i32StartRow + k, dstPitch);
        for (int32_t j = 0; j < dstW; ++j) d[j] = s[idx[j]];
        chroma(k, rows, r);
    }
    return MCV_OK;
}

void mcvResizeNV21BilinearTask(void* arg) { run_band_task<mcvResizeNV21BilinearByRows>(arg); }

void mcvResizeNV21NearestTask(void* arg) { run_band_task<mcvResizeNV21NearestByRows>(arg); }

void mcvResizeSingleComponentBilinearTask(void* arg) {
    run_band_task<mcvResizeSingleComponentBilinearByRows>(arg);
}
