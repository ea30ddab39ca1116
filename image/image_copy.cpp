// Rectangle copy between images of one layout, plane by plane. Every plane is addressed from pitch
// 0 alone: the chroma pitch of each layout follows from it. The NV12/NV21 row jobs live in
// semi_planar_copy.cpp.
#include "image/copy_region.h"
#include "image/packed_pair_shift.h"
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::clamp_row_bytes;
using zvt::img::copy_rows;
using zvt::img::CopyRegion;
using zvt::img::prepare_copy;

// Plane index holding U (component 0) or V (component 1) in a three-plane format.
int component_plane(uint32_t f, int component) {
    const bool vFirst = zvt::img::v_first(f);
    // With V first, U gives 1 + 1 = plane 2 and V gives plane 1; otherwise U is plane 1 and V
    // plane 2.
    return 1 + (component == 0 ? (vFirst ? 1 : 0) : (vFirst ? 0 : 1));
}

// Luma is one byte per pixel, so the region's columns serve directly as byte offsets. The pitches
// are widened to 64 bits to keep row times pitch from overflowing.
void copy_luma(const QimrImage* src, QimrImage* dst, const CopyRegion& r) {
    const int64_t ps = src->pi32Pitch[0], pd = dst->pi32Pitch[0];
    copy_rows(dst->ppu8Plane[0] + r.dy * pd + r.dx, pd, src->ppu8Plane[0] + r.sy * ps + r.sx, ps,
              r.w, r.h);
}

// Chroma geometry of a three-plane layout: the chroma pitch divisor, the x and y shifts and the
// bytes and rows of the copy.
struct ChromaPlan {
    int pitchShift;  // chroma pitch = P >> pitchShift
    int xShift;      // chroma x = x >> xShift
    int yShift;      // chroma y = y >> yShift
    int64_t bytes;
    int64_t rows;
};

// Derives both chroma pitches from plane 0 and turns the luma region into chroma coordinates with
// the plan's shifts. Start positions round down while the callers round halved sizes up, so an odd
// edge still takes its chroma sample.
void copy_three_plane_chroma(const QimrImage* src, QimrImage* dst, const CopyRegion& r,
                             const ChromaPlan& plan) {
    const int64_t ps = src->pi32Pitch[0] >> plan.pitchShift;
    const int64_t pd = dst->pi32Pitch[0] >> plan.pitchShift;
    const int64_t sx = r.sx >> plan.xShift, dx = r.dx >> plan.xShift;
    const int64_t sy = plan.yShift ? r.sy / 2 : r.sy, dy = plan.yShift ? r.dy / 2 : r.dy;
    // A rounded-up width can ask for more than a row holds: 5 pixels want 3 samples, but a luma
    // pitch of 5 gives a chroma pitch of 2. Hence the count is clamped against both pitches and
    // start columns.
    const int32_t bytes = clamp_row_bytes(plan.bytes, ps, sx, pd, dx);
    // By colour component, so that I420 into YV12 lands with its planes exchanged.
    for (int c = 0; c < 2; ++c) {
        const uint8_t* s = src->ppu8Plane[component_plane(src->u32PixelFormat, c)];
        uint8_t* d = dst->ppu8Plane[component_plane(dst->u32PixelFormat, c)];
        copy_rows(d + dy * pd + dx, pd, s + sy * ps + sx, ps, bytes, plan.rows);
    }
}

int64_t packed_row_offset(uint32_t f, int64_t x) {
    // YYUV keeps its two luma bytes together at the head of a 4-byte group, so a pixel has no
    // 2-byte cell of its own and the offset goes to the group's start: x = 5 gives 8. The other
    // orders give 10.
    return f == QIMR_PAF_YYUV ? 4 * (x / 2) : 2 * x;
}

}  // namespace

extern "C" {

uint32_t ScanMatrixToMatrix_Gray(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                 const QimrRect* dstRect) {
    CopyRegion r;
    // The 1 is the number of planes this copy touches; the three-plane copies pass 3 and the
    // LPI422H copy 2.
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 1, &r);
    // The result is tested before the region is read, and an empty region counts as success with
    // nothing copied.
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    copy_luma(src, dst, r);
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_411Plana(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                     const QimrRect* dstRect) {
    CopyRegion r;
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 3, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    copy_luma(src, dst, r);
    // Chroma is halved both ways and rounded up: a 5x3 region copies 3x2 samples per plane.
    // Widening before the + 1 keeps the largest 32-bit size from overflowing.
    copy_three_plane_chroma(src, dst, r, {1, 1, 1, (int64_t{r.w} + 1) / 2, (int64_t{r.h} + 1) / 2});
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_422Plana(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                     const QimrRect* dstRect) {
    CopyRegion r;
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 3, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    copy_luma(src, dst, r);
    // One pixel format family covers two subsamplings. The horizontal one halves chroma columns
    // and pitch but keeps every row; the other halves rows and keeps the full pitch.
    if (zvt::img::is_horizontal_422(src->u32PixelFormat))
        copy_three_plane_chroma(src, dst, r, {1, 1, 0, (int64_t{r.w} + 1) / 2, r.h});
    else
        // A chroma sample per pixel: w of them. The width rounded up to even reached a sample
        // past the right edge of an odd width (into the next row of a narrowed destination).
        copy_three_plane_chroma(src, dst, r, {0, 0, 1, int64_t{r.w}, (int64_t{r.h} + 1) / 2});
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_444Plana(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                     const QimrRect* dstRect) {
    CopyRegion r;
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 3, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    copy_luma(src, dst, r);
    // Chroma has the same geometry as luma here, so nothing is shifted or halved; the planes are
    // still matched by component.
    copy_three_plane_chroma(src, dst, r, {0, 0, 0, r.w, r.h});
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_LPI422H(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                    const QimrRect* dstRect) {
    CopyRegion r;
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 2, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    copy_luma(src, dst, r);
    const int64_t ps = src->pi32Pitch[0], pd = dst->pi32Pitch[0];
    // Chroma bytes come in pairs, one pair for two pixels, so a start column is rounded down to
    // the first byte of its pair: 5 becomes 4. Starting on the odd byte would exchange the two
    // components.
    const int64_t sx = r.sx & ~1, dx = r.dx & ~1;
    // The width is rounded up to whole pairs, 5 pixels taking 6 bytes, then clamped to the rows of
    // both images. Rows are not halved in this layout.
    const int32_t bytes = clamp_row_bytes((int64_t{r.w} + 1) & ~int64_t{1}, ps, sx, pd, dx);
    copy_rows(dst->ppu8Plane[1] + r.dy * pd + dx, pd, src->ppu8Plane[1] + r.sy * ps + sx, ps, bytes,
              r.h);
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_422Chunky(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                      const QimrRect* dstRect) {
    CopyRegion r;
    uint32_t res = prepare_copy(src, srcRect, dst, dstRect, 1, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;
    // Two pixels share one chroma pair, so an odd width would cut a group in half. An empty region
    // has already returned success above.
    if (r.w & 1) {
        ZVT_LOGE("Scan width is odd number.\n");
        return MERR_INVALID_PARAM;
    }
    const int64_t ps = src->pi32Pitch[0], pd = dst->pi32Pitch[0];
    const uint8_t* s = src->ppu8Plane[0] + r.sy * ps + packed_row_offset(src->u32PixelFormat, r.sx);
    uint8_t* d = dst->ppu8Plane[0] + r.dy * pd + packed_row_offset(dst->u32PixelFormat, r.dx);
    const bool srcOdd = (r.sx & 1) != 0;
    // With equal parity each byte keeps its role within its group, so rows can be copied as they
    // are, at 2 bytes per pixel.
    if (srcOdd == ((r.dx & 1) != 0)) {
        copy_rows(d, pd, s, ps, 2 * r.w, r.h);
        return MERR_NONE;
    }
    // With unequal parity the groups are one pixel out of phase. In YUYV, a source starting at x =
    // 1 begins with Y then V, while an even destination expects Y then U, so a plain copy would
    // exchange the chroma. Each row is therefore rebuilt pair by pair.
    for (int32_t y = 0; y < r.h; ++y, s += ps, d += pd)
        zvt::img::shift_packed_pairs(dst->u32PixelFormat, srcOdd, s, d, r.w / 2);
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_SP16UNIT(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                     const QimrRect* dstRect) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Only whole tiles are stored: a rectangle must lie inside them, and start on a pixel pair.
    const int32_t srcTilesW = src->i32Width / 16 * 16, srcTilesH = src->i32Height / 16 * 16;
    // A width of 40 holds two whole tiles, so 32 columns can be addressed.
    const int32_t dstTilesW = dst->i32Width / 16 * 16, dstTilesH = dst->i32Height / 16 * 16;
    const QimrRect srcWhole = {0, 0, src->i32Width, src->i32Height};
    const QimrRect dstWhole = {0, 0, dst->i32Width, dst->i32Height};
    // A missing rectangle stands for the full image size, not the tiled part, so it passes the
    // next check only if both dimensions are multiples of 16.
    const QimrRect& sr = srcRect ? *srcRect : srcWhole;
    const QimrRect& dr = dstRect ? *dstRect : dstWhole;
    if (!zvt::img::rect_inside(&sr, srcTilesW, srcTilesH) ||
        !zvt::img::rect_inside(&dr, dstTilesW, dstTilesH)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // The sizes must be equal, not merely clipped.
    const int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const int32_t sx = sr.left, sy = sr.top, dx = dr.left, dy = dr.top;
    // The accessors below move two luma samples with their shared chroma, so both start columns
    // must be even.
    if (dr.right - dr.left != sw || dr.bottom - dr.top != sh || (sx & 1) || (dx & 1)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (zvt::img::copy_layout(dst->u32PixelFormat) != zvt::img::copy_layout(src->u32PixelFormat)) {
        ZVT_LOGE("Protect format !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (!src->ppu8Plane[0] || !dst->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Tiles are found by their count per row, which takes the place of a pitch in this layout.
    const uint32_t srcTiles = static_cast<uint32_t>(src->i32Width / 16);
    const uint32_t dstTiles = static_cast<uint32_t>(dst->i32Width / 16);
    // Only whole pairs are moved: a width of 7 copies columns 0 to 5.
    const int32_t evenW = sw & ~1;
    for (int32_t y = 0; y < sh; ++y) {
        for (int32_t x = 0; x < evenW; x += 2) {
            uint8_t y0, y1, u, v;
            // Coordinates are absolute pixels in each image; the accessors map them to tiles, so
            // the two rectangles need not sit alike within their tiles.
            sp16_block_yuv_get(src->ppu8Plane[0], static_cast<uint32_t>(sx + x),
                               static_cast<uint32_t>(sy + y), srcTiles, &y0, &y1, &u, &v);
            sp16_block_yuv_set(dst->ppu8Plane[0], static_cast<uint32_t>(dx + x),
                               static_cast<uint32_t>(dy + y), dstTiles, y0, y1, u, v);
        }
    }
    return MERR_NONE;
}

uint32_t MPL_ScanMatrixToMatrix(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                const QimrRect* dstRect, McvParallelEngine* pool) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    uint32_t res;
    // The source format alone picks the routine; the destination's plays no part in this choice.
    switch (zvt::img::family_of(src->u32PixelFormat)) {
        case zvt::img::Family::Gray:
            res = ScanMatrixToMatrix_Gray(src, srcRect, dst, dstRect);
            break;
        case zvt::img::Family::Plana411:
            res = ScanMatrixToMatrix_411Plana(src, srcRect, dst, dstRect);
            break;
        case zvt::img::Family::Plana4X0:
            // LPI422H shares this family but keeps a chroma row for every luma row, so it has its
            // own copy. The pool is used only by the 4:2:0 path.
            res = src->u32PixelFormat == QIMR_PAF_LPI422H
                      ? ScanMatrixToMatrix_LPI422H(src, srcRect, dst, dstRect)
                      : ScanMatrixToMatrix_420Plana(src, srcRect, dst, dstRect, pool);
            break;
        case zvt::img::Family::Plana422:
            res = ScanMatrixToMatrix_422Plana(src, srcRect, dst, dstRect);
            break;
        case zvt::img::Family::Plana444:
            res = ScanMatrixToMatrix_444Plana(src, srcRect, dst, dstRect);
            break;
        case zvt::img::Family::Chunky422:
            res = ScanMatrixToMatrix_422Chunky(src, srcRect, dst, dstRect);
            break;
        case zvt::img::Family::SP16Unit:
            res = ScanMatrixToMatrix_SP16UNIT(src, srcRect, dst, dstRect);
            break;
        default:
            ZVT_LOGE("MPL_ScanMatrixToMatrix source image pixel format error.\n");
            // Returns at once, having logged its own message, so the general one below is not
            // added.
            return MERR_UNSUPPORTED_FORMAT;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_ScanMatrixToMatrix return error.\n");
    return res;
}

}  // extern "C"
