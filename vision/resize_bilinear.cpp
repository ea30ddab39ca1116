// Bilinear resizers that keep their layout: one 8-bit plane, packed YUYV, semi-planar NV21/NV12,
// planar I420 and packed 3- and 4-byte pixels. Luma (every byte, for packed pixels) is bilinear;
// chroma is copied from the sample covering the even column of each destination pair.
#include "zvt_vision.h"
#include "vision/resize_bilinear_rows.h"

namespace {

using namespace zvt::resize;

// A plane of pixels of kBpp bytes, each byte of which up to kChannels is its own channel.
template <int kBpp, int kChannels>
void resize_interleaved(uint16_t* scratch, const uint8_t* src, int32_t srcW, int32_t srcH,
                        int32_t srcPitch, uint8_t* dst, int32_t dstW, int32_t dstH,
                        int32_t dstPitch) {
    uint16_t* cols = scratch;
    uint16_t* rowA = cols + 2 * dstW;
    uint16_t* rowB = rowA + dstW * kChannels;
    build_columns(cols, srcW, dstW);
    auto interp = [&](int32_t row, uint16_t* out) {
        interpolate_row<kBpp, kChannels>(row_at(src, row, srcPitch), cols, dstW, out);
    };
    run_bilinear_rows(srcH, dstH, rowA, rowB, interp,
                      [&](int32_t r, int32_t, const uint16_t* a, const uint16_t* b, int32_t wy) {
                          mcvResizeBlendRows(a, b, row_at(dst, r, dstPitch), dstW * kChannels, wy);
                      });
}

// Where the chroma of a 4:2:0 image lives. NV21/NV12: one plane of interleaved pairs; I420: U and
// V planes. Rows of each chroma plane step by its own pitch.
struct Chroma420 {
    const uint8_t* src0;
    const uint8_t* src1;  // I420 V; null for interleaved pairs
    int32_t srcPitch, srcPitch1;
    uint8_t* dst0;
    uint8_t* dst1;
    int32_t dstPitch, dstPitch1;
};

// Chroma row dr = r / 2 of the destination from source chroma row sr, pair k from list[k].
void chroma_420_row(const Chroma420& c, const uint16_t* list, int32_t pairsPerRow, int32_t sr,
                    int32_t dr) {
    if (c.src1 == nullptr) {
        gather_pairs(row_at(c.src0, sr, c.srcPitch), list, pairsPerRow, row_at(c.dst0, dr, c.dstPitch));
        return;
    }
    const uint8_t* su = row_at(c.src0, sr, c.srcPitch);
    const uint8_t* sv = row_at(c.src1, sr, c.srcPitch1);
    uint8_t* du = row_at(c.dst0, dr, c.dstPitch);
    uint8_t* dv = row_at(c.dst1, dr, c.dstPitch1);
    for (int32_t k = 0; k < pairsPerRow; ++k) {
        du[k] = su[list[k]];
        dv[k] = sv[list[k]];
    }
}

// Luma bilinear, destination rows produced in pairs: rows 2m and 2m + 1 share one chroma row,
// taken from source chroma row sl >> 1 of row 2m. The height must be even.
void resize_420(uint16_t* scratch, const uint8_t* srcY, int32_t srcW, int32_t srcH,
                int32_t srcPitchY, uint8_t* dstY, int32_t dstW, int32_t dstH, int32_t dstPitchY,
                const Chroma420& c) {
    const bool pairs = c.src1 == nullptr;
    const int32_t pairsPerRow = dstW / 2;
    auto map = [pairs](int32_t i) { return pairs ? i & ~1 : i >> 1; };
#if defined(__SSE2__) && !defined(__ARM_NEON)
    // A source at least twice as tall shares no row between destination rows: on x86 each
    // destination row then comes from its two source rows in one pass, unless the columns are at a
    // whole step (their byte-shuffle pass is faster still).
    if (srcH >= 2 * dstH) {
        uint16_t* cols = scratch;
        uint16_t* list = cols + 4 * dstW;
        build_columns(cols, srcW, dstW);
        if (!__builtin_cpu_supports("ssse3") || zvt::resize::sse2::whole_step(cols, srcW, dstW).columns == 0) {
            build_chroma_list(list, cols, 2, dstW, map);
            PositionStepper sy(srcH, dstH);
            for (int32_t r = 0; r < dstH; ++r) {
                const int32_t y = sy.next();
                const int32_t sl = pos_index(y);
                const uint8_t* a = row_at(srcY, sl, srcPitchY);
                blend_two_rows(a, pos_weight(y) < 256 ? row_at(srcY, sl + 1, srcPitchY) : a, cols, dstW,
                               pos_weight(y), row_at(dstY, r, dstPitchY));
                if (!(r & 1)) chroma_420_row(c, list, pairsPerRow, sl >> 1, r >> 1);
            }
            return;
        }
    }
#endif
    resize_luma_with_list<1>(
        scratch, srcY, srcW, srcH, srcPitchY, dstW, dstH, map,
        [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
            const uint16_t* list) {
            mcvResizeBlendRows(a, b, row_at(dstY, r, dstPitchY), dstW, wy);
            if (!(r & 1)) chroma_420_row(c, list, pairsPerRow, sl >> 1, r >> 1);
        });
}

// Shared checks of the raw single-buffer members: null, sides, scratch size.
int32_t check_raw(const uint16_t* scratch, uint32_t scratchBytes, const uint8_t* src,
                  int32_t srcW, int32_t srcH, const uint8_t* dst, int32_t dstW, int32_t dstH,
                  uint32_t bytesPerDstColumn) {
    if (!scratch || !src || !dst) return MCV_ERR_NULL;
    if (!sides_ok(srcW, srcH, dstW, dstH)) return MCV_ERR_PARAM;
    if (scratchBytes < bytesPerDstColumn * uint32_t(dstW)) return MCV_ERR_PARAM;
    return MCV_OK;
}

// Checks then resizes one of the raw packed members; aboveTwo adds the stricter side check.
template <int kBpp, int kChannels>
int32_t resize_raw(uint16_t* scratch, uint32_t scratchBytes, const uint8_t* src, int32_t srcW,
                   int32_t srcH, int32_t srcPitch, uint8_t* dst, int32_t dstW, int32_t dstH,
                   int32_t dstPitch, uint32_t bytesPerDstColumn, bool aboveTwo) {
    int32_t rc = check_raw(scratch, scratchBytes, src, srcW, srcH, dst, dstW, dstH,
                           bytesPerDstColumn);
    if (rc == MCV_OK && aboveTwo && !sides_above_two(srcW, srcH, dstW, dstH)) rc = MCV_ERR_PARAM;
    if (rc != MCV_OK) return rc;
    resize_interleaved<kBpp, kChannels>(scratch, src, srcW, srcH, srcPitch, dst, dstW, dstH,
                                        dstPitch);
    return MCV_OK;
}

int32_t check_420_raw(const uint16_t* scratch, uint32_t scratchBytes, const uint8_t* src,
                      int32_t srcW, int32_t srcH, const uint8_t* dst, int32_t dstW, int32_t dstH) {
    if (!scratch || !src || !dst) return MCV_ERR_NULL;
    if (!sides_ok(srcW, srcH, dstW, dstH) || (dstH & 1)) return MCV_ERR_PARAM;
    if (scratchBytes < chroma_scratch_bytes(dstW)) return MCV_ERR_PARAM;
    return MCV_OK;
}

}  // namespace

int32_t mcvResizeSingleComponentBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                         const uint8_t* pu8Src, int32_t i32SrcWidth,
                                         int32_t i32SrcHeight, int32_t i32SrcPitch,
                                         uint8_t* pu8Dst, int32_t i32DstWidth,
                                         int32_t i32DstHeight, int32_t i32DstPitch) {
    return resize_raw<1, 1>(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                            i32SrcPitch, pu8Dst, i32DstWidth, i32DstHeight, i32DstPitch, 8, false);
}

int32_t mcvResizeYUYVToYBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                 const uint8_t* pu8Src, int32_t i32SrcWidth, int32_t i32SrcHeight,
                                 int32_t i32SrcPitch, uint8_t* pu8Dst, int32_t i32DstWidth,
                                 int32_t i32DstHeight, int32_t i32DstPitch) {
    // Luma bytes sit at even offsets in every 4:2:2 order that starts with Y.
    return resize_raw<2, 1>(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                            i32SrcPitch, pu8Dst, i32DstWidth, i32DstHeight, i32DstPitch, 12, false);
}

int32_t mcvResizeYUYVToYUYVBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                    const uint8_t* pu8Src, int32_t i32SrcWidth,
                                    int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8Dst,
                                    int32_t i32DstWidth, int32_t i32DstHeight,
                                    int32_t i32DstPitch) {
    const int32_t rc = check_raw(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                                 pu8Dst, i32DstWidth, i32DstHeight, 16);
    if (rc != MCV_OK) return rc;
    const int32_t dstW = i32DstWidth;
    // U byte of the pair holding source pixel i; V is two bytes later (byte order kept for YVYU).
    resize_luma_with_list<2>(
        pu16Scratch, pu8Src, i32SrcWidth, i32SrcHeight, i32SrcPitch, dstW, i32DstHeight,
        [](int32_t i) { return 4 * (i >> 1) + 1; },
        [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy,
            const uint16_t* list) {
            const uint8_t* s = row_at(pu8Src, sl, i32SrcPitch);
            uint8_t* d = row_at(pu8Dst, r, i32DstPitch);
            // Only whole pairs are written: w & ~1 pixels.
            for (int32_t k = 0; k < dstW / 2; ++k) {
                d[4 * k] = blend_value(a[2 * k], b[2 * k], wy);
                d[4 * k + 1] = s[list[k]];
                d[4 * k + 2] = blend_value(a[2 * k + 1], b[2 * k + 1], wy);
                d[4 * k + 3] = s[list[k] + 2];
            }
        });
    return MCV_OK;
}

int32_t mcvResizeNV21Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                              const QimrImage* pSrc, QimrImage* pDst) {
    const int32_t rc = check_two_plane_images(pu16Scratch, u32ScratchSize, pSrc, pDst, true);
    if (rc != MCV_OK) return rc;
    const int32_t srcW = pSrc->i32Width, srcH = pSrc->i32Height;
    const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;
    // The chroma plane is addressed with the luma pitch of its descriptor.
    const Chroma420 c{pSrc->ppu8Plane[1], nullptr, pSrc->pi32Pitch[0], 0,
                      pDst->ppu8Plane[1], nullptr, pDst->pi32Pitch[0], 0};
    resize_420(pu16Scratch, pSrc->ppu8Plane[0], srcW, srcH, pSrc->pi32Pitch[0], pDst->ppu8Plane[0],
               dstW, dstH, pDst->pi32Pitch[0], c);
    return MCV_OK;
}

int32_t mcvResizeNV12Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                              const uint8_t* pu8Src, int32_t i32SrcWidth, int32_t i32SrcHeight,
                              int32_t i32SrcPitch, uint8_t* pu8Dst, int32_t i32DstWidth,
                              int32_t i32DstHeight, int32_t i32DstPitch) {
    const int32_t rc = check_420_raw(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth,
                                     i32SrcHeight, pu8Dst, i32DstWidth, i32DstHeight);
    if (rc != MCV_OK) return rc;
    const Chroma420 c{row_at(pu8Src, i32SrcHeight, i32SrcPitch), nullptr, i32SrcPitch, 0,
                      row_at(pu8Dst, i32DstHeight, i32DstPitch), nullptr, i32DstPitch, 0};
    resize_420(pu16Scratch, pu8Src, i32SrcWidth, i32SrcHeight, i32SrcPitch, pu8Dst, i32DstWidth,
               i32DstHeight, i32DstPitch, c);
    return MCV_OK;
}

int32_t mcvResizeI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                              const uint8_t* pu8Src, int32_t i32SrcWidth, int32_t i32SrcHeight,
                              int32_t i32SrcPitch, uint8_t* pu8Dst, int32_t i32DstWidth,
                              int32_t i32DstHeight, int32_t i32DstPitch) {
    const int32_t rc = check_420_raw(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth,
                                     i32SrcHeight, pu8Dst, i32DstWidth, i32DstHeight);
    if (rc != MCV_OK) return rc;
    // U behind the luma rows, V a quarter of the luma plane later, both at half the pitch.
    const ptrdiff_t srcLuma = ptrdiff_t(i32SrcHeight) * i32SrcPitch;
    const ptrdiff_t dstLuma = ptrdiff_t(i32DstHeight) * i32DstPitch;
    const Chroma420 c{pu8Src + srcLuma, pu8Src + srcLuma + (srcLuma >> 2), i32SrcPitch >> 1, i32SrcPitch >> 1,
                      pu8Dst + dstLuma, pu8Dst + dstLuma + (dstLuma >> 2), i32DstPitch >> 1, i32DstPitch >> 1};
    resize_420(pu16Scratch, pu8Src, i32SrcWidth, i32SrcHeight, i32SrcPitch, pu8Dst, i32DstWidth,
               i32DstHeight, i32DstPitch, c);
    return MCV_OK;
}

int32_t mcvResizeRGB888Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                const uint8_t* pu8Src, int32_t i32SrcWidth, int32_t i32SrcHeight,
                                int32_t i32SrcPitch, uint8_t* pu8Dst, int32_t i32DstWidth,
                                int32_t i32DstHeight, int32_t i32DstPitch) {
    return resize_raw<3, 3>(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                            i32SrcPitch, pu8Dst, i32DstWidth, i32DstHeight, i32DstPitch, 16, false);
}

int32_t mcvResizeRGBA8888Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                  const uint8_t* pu8Src, int32_t i32SrcWidth, int32_t i32SrcHeight,
                                  int32_t i32SrcPitch, uint8_t* pu8Dst, int32_t i32DstWidth,
                                  int32_t i32DstHeight, int32_t i32DstPitch) {
    return resize_raw<4, 4>(pu16Scratch, u32ScratchSize, pu8Src, i32SrcWidth, i32SrcHeight,
                            i32SrcPitch, pu8Dst, i32DstWidth, i32DstHeight, i32DstPitch, 20, true);
}

int32_t mcvResizeRGBA8888BilinearFromRegion(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                            const uint8_t* pu8Src, int32_t i32SrcWidth,
                                            int32_t i32SrcHeight, int32_t i32SrcPitch,
                                            uint8_t* pu8Dst, int32_t i32DstWidth,
                                            int32_t i32DstHeight, int32_t i32DstPitch,
                                            int32_t i32Left, int32_t i32Top,
                                            int32_t i32RegionWidth, int32_t i32RegionHeight) {
    int32_t rc = check_raw(pu16Scratch, u32ScratchSize, pu8Src, i32RegionWidth, i32RegionHeight,
                           pu8Dst, i32DstWidth, i32DstHeight, 20);
    if (rc != MCV_OK) return rc;
    if (!region_inside(i32Left, i32Top, i32RegionWidth, i32RegionHeight, i32SrcWidth, i32SrcHeight))
        return MCV_ERR_PARAM;
    if (!sides_above_two(i32SrcWidth, i32SrcHeight, i32DstWidth, i32DstHeight) ||
        !sides_above_two(i32RegionWidth, i32RegionHeight, 3, 3))
        return MCV_ERR_PARAM;
    const uint8_t* origin = row_at(pu8Src, i32Top, i32SrcPitch) + ptrdiff_t(4) * i32Left;
    resize_interleaved<4, 4>(pu16Scratch, origin, i32RegionWidth, i32RegionHeight, i32SrcPitch,
                             pu8Dst, i32DstWidth, i32DstHeight, i32DstPitch);
    return MCV_OK;
}

int32_t zvt::resize::resize_420_images(uint16_t* scratch, uint32_t scratchBytes, const QimrImage* src,
                                       QimrImage* dst, bool planar) {
    if (!src || !dst) return MCV_ERR_NULL;
    const int32_t rc = check_420_raw(scratch, scratchBytes, src->ppu8Plane[0], src->i32Width, src->i32Height,
                                     dst->ppu8Plane[0], dst->i32Width, dst->i32Height);
    if (rc != MCV_OK) return rc;
    if (!src->ppu8Plane[1] || !dst->ppu8Plane[1] || (planar && (!src->ppu8Plane[2] || !dst->ppu8Plane[2])))
        return MCV_ERR_NULL;
    const Chroma420 c{src->ppu8Plane[1], planar ? src->ppu8Plane[2] : nullptr, src->pi32Pitch[1],
                      planar ? src->pi32Pitch[2] : 0, dst->ppu8Plane[1], planar ? dst->ppu8Plane[2] : nullptr,
                      dst->pi32Pitch[1], planar ? dst->pi32Pitch[2] : 0};
    resize_420(scratch, src->ppu8Plane[0], src->i32Width, src->i32Height, src->pi32Pitch[0], dst->ppu8Plane[0],
               dst->i32Width, dst->i32Height, dst->pi32Pitch[0], c);
    return MCV_OK;
}
