// Clockwise rotation by 90, 180 or 270 of an 8-bit plane or an interleaved chroma plane. Both are
// one kernel over elements of 1 or 2 bytes: each source row is scattered along a destination
// column (90, 270) or a reversed destination row (180).
#include <cstddef>
#include <cstring>

#include "zvt_vision.h"

namespace {

// Row kernel: element x of the source row goes to d + x * stride (stride in bytes, may be < 0).
template <int kBytes>
void scatter_row(const uint8_t* s, int32_t count, uint8_t* d, ptrdiff_t stride) {
    for (int32_t x = 0; x < count; ++x, d += stride)
        std::memcpy(d, s + ptrdiff_t(x) * kBytes, kBytes);
}

// Sizes in elements. Checks first: an unknown angle, a null plane, an empty source or a
// destination too small for the rotated source does nothing.
template <int kBytes>
void rotate_plane(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH,
                  uint8_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH) {
    if (!src || !dst || srcW <= 0 || srcH <= 0) return;
    const bool quarter = angle == 90 || angle == 270;
    if (!quarter && angle != 180) return;
    const int32_t needW = quarter ? srcH : srcW;
    const int32_t needH = quarter ? srcW : srcH;
    if (dstW < needW || dstH < needH) return;

    for (int32_t y = 0; y < srcH; ++y) {
        const uint8_t* s = src + ptrdiff_t(y) * srcPitch;
        if (angle == 90) {
            // (x, y) -> column srcH - 1 - y, row x.
            scatter_row<kBytes>(s, srcW, dst + ptrdiff_t(srcH - 1 - y) * kBytes, dstPitch);
        } else if (angle == 180) {
            // (x, y) -> column dstW - 1 - x, row dstH - 1 - y.
            uint8_t* d = dst + ptrdiff_t(dstH - 1 - y) * dstPitch + ptrdiff_t(dstW - 1) * kBytes;
            scatter_row<kBytes>(s, srcW, d, -ptrdiff_t(kBytes));
        } else {
            // (x, y) -> column y, row dstH - 1 - x.
            uint8_t* d = dst + ptrdiff_t(dstH - 1) * dstPitch + ptrdiff_t(y) * kBytes;
            scatter_row<kBytes>(s, srcW, d, -ptrdiff_t(dstPitch));
        }
    }
}

}  // namespace

void mcvRotateYRestrictAngle(int32_t i32Angle, const uint8_t* pu8Src, int32_t i32SrcPitch,
                             int32_t i32SrcWidth, int32_t i32SrcHeight, uint8_t* pu8Dst,
                             int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight) {
    rotate_plane<1>(i32Angle, pu8Src, i32SrcPitch, i32SrcWidth, i32SrcHeight, pu8Dst, i32DstPitch,
                    i32DstWidth, i32DstHeight);
}

void mcvRotateUVRestrictAngle(int32_t i32Angle, const uint8_t* pu8Src, int32_t i32SrcPitch,
                              int32_t i32SrcWidth, int32_t i32SrcHeight, uint8_t* pu8Dst,
                              int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight) {
    // Widths are bytes of the interleaved plane; the kernel counts pairs.
    rotate_plane<2>(i32Angle, pu8Src, i32SrcPitch, i32SrcWidth >> 1, i32SrcHeight, pu8Dst,
                    i32DstPitch, i32DstWidth >> 1, i32DstHeight);
}
