// NV21 to packed YUYV with the NV21 bilinear stepping: luma bilinear into the even bytes of each
// destination row, U and V picked from the V,U pair under the even column of each output pair.
#include "vision/resize_bilinear_rows.h"
#include "zvt_vision.h"

using namespace zvt::resize;

int32_t mcvResizeNV21toYUYVBilinear(const QimrImage* pSrc, QimrImage* pDst, uint16_t* pu16Scratch,
                                    uint32_t u32ScratchSize) {
    if (!pu16Scratch || !pSrc || !pDst || !pSrc->ppu8Plane[0] || !pSrc->ppu8Plane[1] ||
        !pDst->ppu8Plane[0])
        return MCV_ERR_NULL;
    const int32_t srcW = pSrc->i32Width, srcH = pSrc->i32Height;
    const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;
    // Even, non-zero source sides; the stepping needs the sides of sides_ok (a height of 0 aside).
    if ((srcW & 1) || (srcH & 1) || !side_ok(srcW, 2) || !side_ok(srcH, 2) || !side_ok(dstW, 1) ||
        !side_ok(dstH, 0))
        return MCV_ERR_PARAM;
    if (u32ScratchSize < chroma_scratch_bytes(dstW)) return MCV_ERR_PARAM;
    if (dstH == 0) return MCV_OK;

    const uint8_t* srcVU = pSrc->ppu8Plane[1];
    const int32_t pitchVU = pSrc->pi32Pitch[1];
    const int32_t dstPitch = pDst->pi32Pitch[0];
    resize_luma_with_list<1>(
        pu16Scratch, pSrc->ppu8Plane[0], srcW, srcH, pSrc->pi32Pitch[0], dstW, dstH,
        [](int32_t i) { return i & ~1; },
        [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
            const uint16_t* list) {
            uint8_t* d = row_at(pDst->ppu8Plane[0], r, dstPitch);
            for (int32_t j = 0; j < dstW; ++j) d[2 * j] = blend_value(a[j], b[j], wy);
            // Source pairs are V, U: U goes to byte 1, V to byte 3 of each output pair.
            const uint8_t* c = row_at(srcVU, sl >> 1, pitchVU);
            for (int32_t k = 0; k < dstW / 2; ++k) {
                d[4 * k + 1] = c[list[k] + 1];
                d[4 * k + 3] = c[list[k]];
            }
        });
    return MCV_OK;
}
