// Resizers that change layout while they resize: packed YUYV to LPI422H, I422H or I420 planes,
// NV21 to LPI422H or I420, LPI422H to I420. Luma is bilinear; chroma is never interpolated.
#include "vision/resize_bilinear_rows.h"
#include "zvt_vision.h"

namespace {

using namespace zvt::resize;

// Bilinear luma of a packed 4:2:2 source (Y at even bytes) with a chroma list of U byte offsets
// 4 * (i >> 1) + 1 of each destination pair's even column; emit(r, sl, a, b, wy, list) writes.
template <class Emit>
void resize_yuyv_luma(uint16_t* scratch, const uint8_t* src, int32_t srcW, int32_t srcH,
                      int32_t srcPitch, int32_t dstW, int32_t dstH, Emit&& emit) {
    // The <2> spaces luma samples two bytes apart. The lambda's offsets fit the list's 16 bits:
    // with the widest side, 32767, the column index stops at 32765, giving 4 * 16382 + 1 = 65529.
    // The pair's V byte is always two past that entry, so one list serves both chroma channels.
    resize_luma_with_list<2>(scratch, src, srcW, srcH, srcPitch, dstW, dstH,
                             [](int32_t i) { return 4 * (i >> 1) + 1; }, emit);
}

// YUYV to I422H (every row gets chroma) or I420 (even rows only).
int32_t yuyv_to_planes(uint16_t* scratch, uint32_t scratchBytes, const uint8_t* src, int32_t srcW,
                       int32_t srcH, int32_t srcPitch, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t dstW, int32_t dstH, int32_t pitchY, int32_t pitchU,
                       int32_t pitchV, bool halfChromaRows) {
    if (!scratch || !src || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
    // Must come before the scratch test: it bounds dstW to 1..32767, so the size arithmetic there
    // can neither overflow nor start from a negative width.
    if (!sides_ok(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;
    // Nine bytes per column for even widths: 640 needs (2560 + 320) * 2 = 5760.
    if (scratchBytes < chroma_scratch_bytes(dstW)) return MCV_ERR_PARAM;
    if (halfChromaRows && !sides_above_two(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;
    resize_yuyv_luma(scratch, src, srcW, srcH, srcPitch, dstW, dstH,
                     [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
                         const uint16_t* list) {
                         uint8_t* y = row_at(dstY, r, pitchY);
                         // With 4:2:0 output, odd destination rows write luma only. The chroma for
                         // the row pair was already written by the even row before it.
                         if (halfChromaRows && (r & 1)) {
                             mcvResizeBlendRows(a, b, y, dstW, wy);
                             return;
                         }
                         // Planes are filled from rows 0, 2, 4, so a height of 5 writes chroma
                         // rows 0, 1 and 2: dstU and dstV need (dstH + 1) / 2 rows, not dstH / 2.
                         const int32_t cr = halfChromaRows ? r >> 1 : r;
                         // Chroma bytes come straight from source row sl, the upper of the two
                         // blended rows, whatever wy is. For an odd dstW the last column gets luma
                         // but no chroma.
                         mcvResizeBlendRowsGather(row_at(src, sl, srcPitch), list, a, b, y,
                                                  row_at(dstU, cr, pitchU),
                                                  row_at(dstV, cr, pitchV), dstW, wy);
                     });
    return MCV_OK;
}

// Nearest chroma sample k of `out` taken from `in`: 16.16 step rounded to the nearest 1/65536,
// entries clamped to the last sample.
class NearestChroma {
public:
    // Adding out / 2 before the division does the rounding, and out must not be zero. For 320 to
    // 240 the step is 87381, so k = 3 gives 262143 >> 16 = 3, although the exact ratio would land
    // on 4.
    NearestChroma(uint32_t in, uint32_t out)
        : in_(in), step_(((uint64_t(in) << 16) + out / 2) / out) {}

    uint64_t at(uint32_t k) const {
        // A step that was rounded up can drift past the end on large enlargements. With in = 1 and
        // out = 1000 the step is 66, and k = 999 gives 65934 >> 16 = 1, which the clamp brings
        // back to 0. This needs in_ to be at least 1.
        const uint64_t e = (k * step_) >> 16;
        return e >= in_ ? in_ - 1 : e;
    }

private:
    uint32_t in_;
    uint64_t step_;
};

// Two-plane sources to I420: bilinear luma, then nearest chroma from tables whose steps are
// rounded to the nearest 1/65536 and whose entries are clamped to the last chroma sample.
// uFirst: the U byte of a source pair is byte 0 (LPI422H) instead of byte 1 (NV21).
int32_t two_plane_to_i420(uint16_t* scratch, uint32_t scratchBytes, uint32_t minScratch,
                          const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcC,
                          int32_t srcPitchC, int32_t srcW, int32_t srcH, uint8_t* dstY,
                          int32_t pitchY, uint8_t* dstU, int32_t pitchU, uint8_t* dstV,
                          int32_t pitchV, int32_t dstW, int32_t dstH, int32_t srcChromaRows,
                          bool uFirst) {
    if (!scratch || !srcY || !srcC || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
    if (!sides_ok(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;
    if (scratchBytes < minScratch) return MCV_ERR_PARAM;
    // Also guarantees that every halved side below is at least 1, which the divisions and the in -
    // 1 clamp of NearestChroma rely on.
    if (!sides_above_two(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;

    // Luma goes first because it uses the same scratch; building the chroma list earlier would
    // expose it to being overwritten. On failure the function returns with the chroma planes
    // untouched.
    const int32_t rc = mcvResizeSingleComponentBilinear(scratch, scratchBytes, srcY, srcW, srcH,
                                                        srcPitchY, dstY, dstW, dstH, pitchY);
    if (rc != MCV_OK) return rc;

    // The scratch is free again after the luma pass: it now holds the chroma column list.
    const uint32_t half = uint32_t(srcW) / 2;
    // Rounds down, so an odd last column, like an odd last row, has no chroma sample of its own.
    // The list takes 2 * n bytes, at most dstW, well inside the scratch already checked.
    const uint32_t n = uint32_t(dstW) / 2;
    const NearestChroma cols(half, n);
    uint16_t* list = scratch;
    for (uint32_t k = 0; k < n; ++k) list[k] = uint16_t(cols.at(k));
    const uint32_t rowsOut = uint32_t(dstH) / 2;
    // The vertical ratio depends on the source layout. Going from 480 to 240 lines, LPI422H has
    // 480 chroma rows for 120 outputs and reads row 4m, while NV21 has 240 and reads row 2m.
    const NearestChroma rows(uint32_t(srcChromaRows), rowsOut);
    const int uByte = uFirst ? 0 : 1;
    for (uint32_t m = 0; m < rowsOut; ++m) {
        const uint8_t* s = row_at(srcC, int32_t(rows.at(m)), srcPitchC);
        uint8_t* u = row_at(dstU, int32_t(m), pitchU);
        uint8_t* v = row_at(dstV, int32_t(m), pitchV);
        for (uint32_t k = 0; k < n; ++k) {
            // Entries here are pair indices, unlike the byte offsets in the lists of the
            // row-by-row resizers, hence the factor of 2.
            const uint8_t* pair = s + 2 * ptrdiff_t(list[k]);
            u[k] = pair[uByte];
            v[k] = pair[1 - uByte];
        }
    }
    return MCV_OK;
}

}  // namespace

int32_t mcvResizeYUYVToLPI422HBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                       const QimrImage* pSrc, QimrImage* pDst) {
    // The packed source needs only plane 0; the destination needs luma in plane 0 and interleaved
    // chroma in plane 1.
    if (!pu16Scratch || !pSrc || !pDst || !pSrc->ppu8Plane[0] || !pDst->ppu8Plane[0] ||
        !pDst->ppu8Plane[1])
        return MCV_ERR_NULL;
    const int32_t srcW = pSrc->i32Width, srcH = pSrc->i32Height;
    const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;
    if (!sides_ok(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;
    // This entry asks for 10 bytes per column, more than the 9 or so that the column table, two
    // rows and chroma list occupy: 6400 instead of 5760 for a width of 640.
    if (u32ScratchSize < 10u * uint32_t(dstW)) return MCV_ERR_PARAM;
    if (pSrc->u32PixelFormat != QIMR_PAF_YUYV || pDst->u32PixelFormat != QIMR_PAF_LPI422H)
        return MCV_ERR_PARAM;
    const uint8_t* src = pSrc->ppu8Plane[0];
    const int32_t srcPitch = pSrc->pi32Pitch[0];
    resize_yuyv_luma(pu16Scratch, src, srcW, srcH, srcPitch, dstW, dstH,
                     [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
                         const uint16_t* list) {
                         mcvResizeBlendRows(a, b, row_at(pDst->ppu8Plane[0], r, pDst->pi32Pitch[0]),
                                            dstW, wy);
                         // One row of U, V pairs per destination row.
                         const uint8_t* s = row_at(src, sl, srcPitch);
                         uint8_t* c = row_at(pDst->ppu8Plane[1], r, pDst->pi32Pitch[1]);
                         for (int32_t k = 0; k < dstW / 2; ++k) {
                             // Source column 5 belongs to the group starting at byte 8, so its
                             // list entry is 9: U is read from byte 9 and V from byte 11.
                             c[2 * k] = s[list[k]];
                             c[2 * k + 1] = s[list[k] + 2];
                         }
                     });
    return MCV_OK;
}

int32_t mcvResizeYUYVToI422HBilinearY(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                      const uint8_t* pu8Src, int32_t i32SrcWidth,
                                      int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8DstY,
                                      uint8_t* pu8DstU, uint8_t* pu8DstV, int32_t i32DstWidth,
                                      int32_t i32DstHeight, int32_t i32DstPitchY,
                                      int32_t i32DstPitchU, int32_t i32DstPitchV) {
    // The final false gives every destination row its own chroma row, so U and V need i32DstHeight
    // rows each.
    return yuyv_to_planes(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                          i32SrcPitch, pu8DstY, pu8DstU, pu8DstV, i32DstWidth, i32DstHeight,
                          i32DstPitchY, i32DstPitchU, i32DstPitchV, false);
}

int32_t mcvResizeYUYVToI420BilinearY(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                     const uint8_t* pu8Src, int32_t i32SrcWidth,
                                     int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8DstY,
                                     uint8_t* pu8DstU, uint8_t* pu8DstV, int32_t i32DstWidth,
                                     int32_t i32DstHeight, int32_t i32DstPitchY,
                                     int32_t i32DstPitchU, int32_t i32DstPitchV) {
    // The final true halves the chroma rows and also makes sides of 2 or less an error, which the
    // I422H variant accepts.
    return yuyv_to_planes(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                          i32SrcPitch, pu8DstY, pu8DstU, pu8DstV, i32DstWidth, i32DstHeight,
                          i32DstPitchY, i32DstPitchU, i32DstPitchV, true);
}

int32_t mcvResizeNV21ToLPI422HBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                       const QimrImage* pSrc, QimrImage* pDst) {
    // False lets odd destination heights through: each output row carries its own chroma, so rows
    // need not pair up.
    const int32_t rc = check_two_plane_images(pu16Scratch, u32ScratchSize, pSrc, pDst, false);
    if (rc != MCV_OK) return rc;
    const int32_t dstW = pDst->i32Width;
    // Clearing the low bit turns a luma column into the byte offset of its V, U pair: columns 4
    // and 5 both give 4, with V at byte 4 and U at byte 5.
    resize_luma_with_list<1>(
        pu16Scratch, pSrc->ppu8Plane[0], pSrc->i32Width, pSrc->i32Height, pSrc->pi32Pitch[0], dstW,
        pDst->i32Height, [](int32_t i) { return i & ~1; },
        [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
            const uint16_t* list) {
            mcvResizeBlendRows(a, b, row_at(pDst->ppu8Plane[0], r, pDst->pi32Pitch[0]), dstW, wy);
            // Every destination row gets chroma; V, U pairs become U, V.
            const uint8_t* s = row_at(pSrc->ppu8Plane[1], sl >> 1, pSrc->pi32Pitch[1]);
            // The chroma row read is sl >> 1, so upper luma rows 6 and 7 both take source chroma
            // row 3, while the output row advances with r.
            uint8_t* c = row_at(pDst->ppu8Plane[1], r, pDst->pi32Pitch[1]);
            for (int32_t k = 0; k < dstW / 2; ++k) {
                c[2 * k] = s[list[k] + 1];
                c[2 * k + 1] = s[list[k]];
            }
        });
    return MCV_OK;
}

int32_t mcvResizeNV21ToI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                    const uint8_t* pu8SrcY, int32_t i32SrcPitchY,
                                    const uint8_t* pu8SrcChroma, int32_t i32SrcPitchChroma,
                                    int32_t i32SrcWidth, int32_t i32SrcHeight, uint8_t* pu8DstY,
                                    int32_t i32DstPitchY, uint8_t* pu8DstU, int32_t i32DstPitchU,
                                    uint8_t* pu8DstV, int32_t i32DstPitchV, int32_t i32DstWidth,
                                    int32_t i32DstHeight) {
    // An out-of-range width skips the size arithmetic and yields 0. That cannot let a bad call
    // through, because two_plane_to_i420 rejects the sides before it compares the scratch size.
    const uint32_t minScratch = side_ok(i32DstWidth, 1) ? chroma_scratch_bytes(i32DstWidth) : 0;
    // Chroma positions come from their own ratio here, not from the luma columns as in the LPI422H
    // output. False selects V as the first byte of each pair.
    return two_plane_to_i420(pu16Scratch, u32ScratchSize, minScratch, pu8SrcY, i32SrcPitchY,
                             pu8SrcChroma, i32SrcPitchChroma, i32SrcWidth, i32SrcHeight, pu8DstY,
                             i32DstPitchY, pu8DstU, i32DstPitchU, pu8DstV, i32DstPitchV,
                             i32DstWidth, i32DstHeight, i32SrcHeight / 2, false);
}

int32_t mcvResizeLPI422HToI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                       const uint8_t* pu8SrcY, int32_t i32SrcPitchY,
                                       const uint8_t* pu8SrcChroma, int32_t i32SrcPitchChroma,
                                       int32_t i32SrcWidth, int32_t i32SrcHeight,
                                       uint8_t* pu8DstY, int32_t i32DstPitchY, uint8_t* pu8DstU,
                                       int32_t i32DstPitchU, uint8_t* pu8DstV,
                                       int32_t i32DstPitchV, int32_t i32DstWidth,
                                       int32_t i32DstHeight) {
    // Eight bytes per column, 5120 for a width of 640. No extra room is asked for the chroma list,
    // since it reuses the scratch once luma is finished.
    const uint32_t minScratch = side_ok(i32DstWidth, 1) ? 8u * uint32_t(i32DstWidth) : 0;
    // Passing the full source height as the chroma row count reflects 4:2:2 input, which has one
    // chroma row per luma row; true marks U as the first byte.
    return two_plane_to_i420(pu16Scratch, u32ScratchSize, minScratch, pu8SrcY, i32SrcPitchY,
                             pu8SrcChroma, i32SrcPitchChroma, i32SrcWidth, i32SrcHeight, pu8DstY,
                             i32DstPitchY, pu8DstU, i32DstPitchU, pu8DstV, i32DstPitchV,
                             i32DstWidth, i32DstHeight, i32SrcHeight, true);
}
