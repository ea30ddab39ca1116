// Nearest-sample resizers: NV21 to NV21 and a region of 4-byte pixels. They step positions exactly
// as the bilinear members do (16.16 with the in-place clamp) and take the sample at index x >> 16.
#include "vision/resize_bilinear_rows.h"
#include "zvt_vision.h"

using namespace zvt::resize;

// Both resizers turn each destination column into a source index once, in the caller's scratch,
// then walk the destination rows top to bottom and copy samples through that table without
// blending. Rows are stepped by a PositionStepper whose position carries over from one row to the
// next. Parameters are checked before the scratch or the destination is written.
int32_t mcvResizeNV21Nearest(uint16_t* pu16Scratch, uint32_t u32ScratchSize, const QimrImage* pSrc,
                             QimrImage* pDst) {
    // Rows come in pairs sharing one chroma row: the destination height must be even.
    const int32_t rc = check_two_plane_images(pu16Scratch, u32ScratchSize, pSrc, pDst, true);
    if (rc != MCV_OK) return rc;
    const int32_t srcW = pSrc->i32Width, srcH = pSrc->i32Height;
    const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;

    uint16_t* idx = pu16Scratch;
    // The scratch holds two tables end to end: dstW luma indices, then the chroma list with one
    // entry per output pair.
    uint16_t* list = idx + dstW;
    build_indices(idx, srcW, dstW);
    // Clearing the low bit lands on the first byte of an interleaved pair: source column 5 gives
    // 4, so the pair is bytes 4 and 5.
    build_chroma_list(list, idx, 1, dstW, [](int32_t i) { return i & ~1; });
    // Both chroma planes are addressed with the luma pitch of their descriptor.
    const int32_t srcPitch = pSrc->pi32Pitch[0], dstPitch = pDst->pi32Pitch[0];
    PositionStepper sy(srcH, dstH);
    for (int32_t r = 0; r < dstH; ++r) {
        // Advanced on every row, odd ones included, so this must stay ahead of the chroma skip
        // below.
        const int32_t sl = pos_index(sy.next());
        const uint8_t* s = row_at(pSrc->ppu8Plane[0], sl, srcPitch);
        uint8_t* d = row_at(pDst->ppu8Plane[0], r, dstPitch);
        for (int32_t j = 0; j < dstW; ++j) d[j] = s[idx[j]];
        if (r & 1) continue;
        // Chroma follows the even row of each pair: r = 2 with sl = 5 reads chroma row 2 and
        // writes chroma row 1.
        const uint8_t* sc = row_at(pSrc->ppu8Plane[1], sl >> 1, srcPitch);
        uint8_t* dc = row_at(pDst->ppu8Plane[1], r >> 1, dstPitch);
        for (int32_t k = 0; k < dstW / 2; ++k) {
            dc[2 * k] = sc[list[k]];
            dc[2 * k + 1] = sc[list[k] + 1];
        }
    }
    return MCV_OK;
}

int32_t mcvResizeRGBA8888NearestFromRegion(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                           const uint8_t* pu8Src, int32_t i32SrcWidth,
                                           int32_t i32SrcHeight, int32_t i32SrcPitch,
                                           uint8_t* pu8Dst, int32_t i32DstWidth,
                                           int32_t i32DstHeight, int32_t i32DstPitch,
                                           int32_t i32Left, int32_t i32Top,
                                           int32_t i32RegionWidth, int32_t i32RegionHeight) {
    if (!pu16Scratch || !pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (!sides_ok(i32RegionWidth, i32RegionHeight, i32DstWidth, i32DstHeight))
        return MCV_ERR_PARAM;
    // The size is in bytes, two per index: 640 destination columns need 1280.
    if (u32ScratchSize < 2u * uint32_t(i32DstWidth)) return MCV_ERR_PARAM;
    if (!region_inside(i32Left, i32Top, i32RegionWidth, i32RegionHeight, i32SrcWidth, i32SrcHeight))
        return MCV_ERR_PARAM;

    uint16_t* idx = pu16Scratch;
    build_indices(idx, i32RegionWidth, i32DstWidth);
    // Column and row positions are relative to the region, so its corner is added once here;
    // i32Left = 10 moves 40 bytes along the row.
    const uint8_t* origin = row_at(pu8Src, i32Top, i32SrcPitch) + ptrdiff_t(4) * i32Left;
    PositionStepper sy(i32RegionHeight, i32DstHeight);
    for (int32_t r = 0; r < i32DstHeight; ++r) {
        const uint8_t* s = row_at(origin, pos_index(sy.next()), i32SrcPitch);
        uint8_t* d = row_at(pu8Dst, r, i32DstPitch);
        for (int32_t j = 0; j < i32DstWidth; ++j) {
            // The index counts pixels, so 3 starts at byte 12; the four bytes keep their order,
            // whatever the channel layout.
            const uint8_t* p = s + 4 * ptrdiff_t(idx[j]);
            d[4 * j] = p[0];
            d[4 * j + 1] = p[1];
            d[4 * j + 2] = p[2];
            d[4 * j + 3] = p[3];
        }
    }
    return MCV_OK;
}
