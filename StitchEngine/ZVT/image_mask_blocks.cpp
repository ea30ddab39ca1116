// Projected image-and-mask blocks: the one-block layout of the projection path, the pool-allocated
// pair, the copy through masks and sub-image views.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/image_mask_block_layout.h"
#include "zvt_compositing.h"
#include "zvt_platform.h"

namespace {

using zvt::stitch::sbm_block_layout;
using zvt::stitch::sbm_is_420;

// Points the descriptor's planes at pixels and clears them: luma 0, chroma 128.
void lay_pixels(QimrImage* im, uint8_t* px, int32_t w, const zvt::stitch::SBMBlockLayout& l, uint32_t f) {
    // Chroma follows luma without a gap. For 8 x 4 pixels, NV12 puts plane 1 at px + 32, while
    // I420 puts its 8-byte planes at px + 32 and px + 40. Planes a format lacks keep the null
    // pointers of the descriptor, which both callers reset first.
    im->ppu8Plane[0] = px;
    switch (f) {
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
        case QIMR_PAF_GRAY:
            im->pi32Pitch[0] = w;
            if (f != QIMR_PAF_GRAY) {
                im->ppu8Plane[1] = px + l.luma;
                im->pi32Pitch[1] = w;
            }
            break;
        case QIMR_PAF_I420:
            im->ppu8Plane[1] = px + l.luma;
            im->ppu8Plane[2] = px + l.luma + l.chroma1;
            im->pi32Pitch[0] = w;
            im->pi32Pitch[1] = w / 2;
            im->pi32Pitch[2] = w / 2;
            break;
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: im->pi32Pitch[0] = 2 * w; break;
        default: break;
    }
    if (f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU) {
        // Y U Y V or Y V Y U: luma at the even bytes, chroma at the odd ones.
        for (int64_t i = 0; i < l.luma; i += 2) {
            px[i] = 0;
            px[i + 1] = 128;
        }
        return;
    }
    MMemSet(px, 0, uint32_t(l.luma));
    // The two I420 planes are adjacent, so one fill covers both. Gray has no chroma and skips it.
    if (l.chroma1 + l.chroma2 > 0) MMemSet(px + l.luma, 128, uint32_t(l.chroma1 + l.chroma2));
}

// Subtracts in 64 bits, so extreme edges cannot overflow. Only the upper limit is tested here:
// zero or negative sides still return true and are left to the callers.
bool rect_size(const QimrRect* r, int64_t* w, int64_t* h) {
    *w = int64_t(r->right) - r->left;
    *h = int64_t(r->bottom) - r->top;
    return *w <= INT32_MAX && *h <= INT32_MAX;
}

// The planes, pitches and mask bits of one copy, read once: the byte stores of the copy may alias
// the image and mask records.
struct CopyPlanes {
    // NV formats use only s1 and d1 with their pitches, for the interleaved chroma; I420 uses both
    // pairs.
    const uint8_t* s1;
    const uint8_t* s2;
    uint8_t* d1;
    uint8_t* d2;
    int32_t sp1, sp2, dp1, dp2;
    uint8_t* mbits;
    ptrdiff_t mpitch;
};

// Eight pixels a mask byte for n full source mask bytes, from source column sx (a multiple of 8) to
// destination column dx: luma, destination mask bits and, for NV, the chroma bytes when the
// pairs line up and the last pair lies inside both chroma rows. False, with nothing written, else.
bool copy_full_bytes(const CopyPlanes& P, bool nv, int bytes, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                     const uint8_t* s0, uint8_t* d0, int32_t n) {
    const int32_t px = 8 * n;
    uint8_t* cd = nullptr;
    const uint8_t* cs = nullptr;
    if (nv) {
        // sx is even, so an odd dx would put each U byte in a V position. The caller then falls
        // back to copying pixel by pixel.
        if (dx & 1) return false;
        // Tests the last byte of the run: sx = 8 with n = 2 ends at byte 23 and needs a pitch of
        // at least 24. These tests precede the first write so that a refusal leaves the
        // destination unchanged.
        if (int64_t(sx) + px - 1 >= P.sp1 || int64_t(dx) + px - 1 >= P.dp1) return false;
        cs = P.s1 + ptrdiff_t(sy >> 1) * P.sp1 + sx;
        cd = P.d1 + ptrdiff_t(dy >> 1) * P.dp1 + dx;
    }
    std::memcpy(d0 + ptrdiff_t(bytes) * dx, s0 + ptrdiff_t(bytes) * sx, size_t(px) * size_t(bytes));
    if (cd) std::memcpy(cd, cs, size_t(px));
    uint8_t* m = P.mbits + ptrdiff_t(dy) * P.mpitch + (dx >> 3);
    const int sh = dx & 7;
    // The aligned case is separate because the other branch also touches m[n], which may lie past
    // the row when the run ends on a byte boundary.
    if (sh == 0) {
        std::memset(m, 0xFF, size_t(n));
    } else {
        // Bits dx .. dx + px - 1: the first byte's high part, whole bytes, the last byte's low part.
        m[0] |= uint8_t(0xFFu << sh);
        if (n > 1) std::memset(m + 1, 0xFF, size_t(n - 1));
        m[n] |= uint8_t(0xFFu >> (8 - sh));
    }
    return true;
}

}  // namespace

extern "C" {

// Builds image descriptor, pixels, mask header and mask bits inside the caller's single block, so
// nothing here is freed separately. The block's size is not passed in: the caller must provide at
// least the layout's end, which SBMImageAndMaskBlockSize takes as its floor.
int32_t SBMAllocImageAndMaskForMT(void* block, MMBitMask** maskOut, const QimrRect* rect,
                                  int32_t /*reserved*/, uint32_t format) {
    if (!block || !maskOut || !rect) return MERR_INVALID_PARAM;
    if (reinterpret_cast<uintptr_t>(block) % alignof(QimrImage)) return MERR_INVALID_PARAM;
    int64_t w, h;
    if (!rect_size(rect, &w, &h)) return MERR_INVALID_PARAM;
    // Odd 4:2:0 sides would put the last chroma pair past its plane, into the mask header.
    if (sbm_is_420(format) && ((w | h) & 1)) {
        *maskOut = nullptr;
        return MERR_INVALID_PARAM;
    }
    auto* base = static_cast<uint8_t*>(block);
    auto* im = static_cast<QimrImage*>(block);
    *im = QimrImage{};
    im->u32PixelFormat = format;
    im->i32Width = int32_t(w);
    im->i32Height = int32_t(h);
    // Negative sides count as zero, so even an empty rectangle gets a valid header position. Its
    // descriptor and mask header are written before the error return below.
    const int64_t lw = std::max<int64_t>(w, 0), lh = std::max<int64_t>(h, 0);
    const auto l = sbm_block_layout(lw, lh, format);
    if (l.pixelRoom) lay_pixels(im, base + sizeof(QimrImage), int32_t(lw), l, format);
    auto* mask = reinterpret_cast<MMBitMask*>(base + l.maskHeader);
    *mask = MMBitMask{};
    *maskOut = mask;
    if (w < 1 || h < 1) return MERR_NO_MEMORY;
    if (!MMCreateMaskForMT(&mask, int32_t(w), int32_t(h), 0)) return MERR_NO_MEMORY;
    // A format without pixel room, which here includes gray, still gets its descriptor and mask;
    // only the return code tells the caller that there are no pixels.
    return l.pixelRoom ? MERR_NONE : MERR_UNSUPPORTED_FORMAT;
}

// On success the caller owns separate pool allocations for the descriptor, the pixels and the
// mask. On failure everything taken so far is returned and, once both output pointers are known to
// be valid, they are left null.
int32_t YRN_SBMAllocImageAndMask(QimrImage** imageOut, MMBitMask** maskOut, const QimrRect* rect,
                                 PoolHeader* pool, uint32_t format) {
    if (!imageOut || !maskOut) return MERR_INVALID_PARAM;
    *imageOut = nullptr;
    *maskOut = nullptr;
    if (!rect) return MERR_INVALID_PARAM;
    switch (format) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
        case QIMR_PAF_GRAY:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: break;
        default: return MERR_UNSUPPORTED_FORMAT;
    }
    int64_t w, h;
    if (!rect_size(rect, &w, &h)) return MERR_NO_MEMORY;
    if (sbm_is_420(format) && ((w | h) & 1)) return MERR_INVALID_PARAM;
    if (w < 1 || h < 1) return MERR_NO_MEMORY;
    auto l = sbm_block_layout(w, h, format);
    // The shared layout reserves nothing for gray, so its single plane is sized here, before the
    // total is computed.
    if (format == QIMR_PAF_GRAY) l.luma = w * h;
    const int64_t pixels = l.luma + l.chroma1 + l.chroma2;
    // Keeps the size within the 32-bit allocation and fill calls: 32768 x 32768 YUYV needs
    // 2147483648 bytes, one more than allowed.
    if (pixels > INT32_MAX) return MERR_NO_MEMORY;

    auto* im = static_cast<QimrImage*>(MMemAlloc_EX(pool, sizeof(QimrImage)));
    // Each allocation is tried only if the one before succeeded, so a non-null mask proves that
    // all three exist.
    auto* px = im ? static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(pixels))) : nullptr;
    auto* mask = px ? static_cast<MMBitMask*>(MMemAlloc_EX(pool, sizeof(MMBitMask))) : nullptr;
    if (mask) *mask = MMBitMask{};
    if (!mask || !YRN_MMCreateMask(mask, int32_t(w), int32_t(h), pool)) {
        if (mask) MMemFree_EX(pool, mask);
        if (px) MMemFree_EX(pool, px);
        if (im) MMemFree_EX(pool, im);
        return MERR_NO_MEMORY;
    }
    *im = QimrImage{};
    im->u32PixelFormat = format;
    im->i32Width = int32_t(w);
    im->i32Height = int32_t(h);
    lay_pixels(im, px, int32_t(w), l, format);
    *imageOut = im;
    *maskOut = mask;
    return MERR_NONE;
}

// Copies the pixels whose source mask bit is set and sets the same bits in the destination mask.
// Destination bits are never cleared, so successive calls accumulate coverage. region and both
// origins share panorama coordinates; subtracting an origin gives an image column or row.
void SBMCopyMaskedPixels(QimrImage* dst, MMBitMask* dstMask, const QimrImage* src, const MMBitMask* srcMask,
                         uint32_t format, const QimrRect* region, const QimrRect* srcOrigin,
                         const QimrRect* dstOrigin) {
    if (!dst || !dstMask || !src || !srcMask || !region || !srcOrigin || !dstOrigin) return;
    if (!dstMask->pu8Bits || !srcMask->pu8Bits) return;
    int bytes = 0;  // luma bytes per pixel
    switch (format) {
        case QIMR_PAF_I420:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: bytes = 1; break;
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: bytes = 2; break;
        default: return;
    }
    const int64_t sl = srcOrigin->left, st = srcOrigin->top, dl = dstOrigin->left, dt = dstOrigin->top;
    // Panorama extent that lies inside both images and both masks.
    auto lo = [](int64_t a, int64_t b, int64_t c) { return std::max({a, b, c}); };
    // With a 64-wide source at 100, a 100-wide destination at 120 and a region of 0 to 1000, x
    // runs from 120 to 163: source columns 20 to 63 go to destination columns 0 to 43.
    const int64_t x0 = lo(region->left, sl, dl), y0 = lo(region->top, st, dt);
    const int64_t x1 = std::min({int64_t(region->right), sl + std::min(src->i32Width, srcMask->i32Width),
                                 dl + std::min(dst->i32Width, dstMask->i32Width)});
    const int64_t y1 = std::min({int64_t(region->bottom), st + std::min(src->i32Height, srcMask->i32Height),
                                 dt + std::min(dst->i32Height, dstMask->i32Height)});
    if (x0 >= x1 || y0 >= y1) return;
    const bool nv = format == QIMR_PAF_NV12 || format == QIMR_PAF_NV21;
    const CopyPlanes P{src->ppu8Plane[1], src->ppu8Plane[2], dst->ppu8Plane[1], dst->ppu8Plane[2],
                       src->pi32Pitch[1], src->pi32Pitch[2], dst->pi32Pitch[1], dst->pi32Pitch[2],
                       dstMask->pu8Bits, dstMask->i32Pitch};
    const uint8_t* const splane0 = src->ppu8Plane[0];
    uint8_t* const dplane0 = dst->ppu8Plane[0];
    const ptrdiff_t sp0 = src->pi32Pitch[0], dp0 = dst->pi32Pitch[0];
    const uint8_t* const smask = srcMask->pu8Bits;
    const ptrdiff_t smpitch = srcMask->i32Pitch;
    const int64_t regionLeft = region->left;
    for (int64_t y = y0; y < y1; ++y) {
        const int32_t sy = int32_t(y - st), dy = int32_t(y - dt);
        const uint8_t* s0 = splane0 + ptrdiff_t(sy) * sp0;
        uint8_t* d0 = dplane0 + ptrdiff_t(dy) * dp0;
        // I420 chroma is taken on even panorama rows, and on columns at an even distance from the
        // region's left edge, not from the clipped start x0.
        const bool chromaRow = format == QIMR_PAF_I420 && !(y & 1);
        const uint8_t* sbits = smask + ptrdiff_t(sy) * smpitch;
        uint8_t* dbits = P.mbits + ptrdiff_t(dy) * P.mpitch;
        for (int64_t x = x0; x < x1; ++x) {
            const int32_t sx = int32_t(x - sl), dx = int32_t(x - dl);
            // A mask byte can be handled whole only when it starts at sx and all its pixels lie
            // before x1. Starting at sx = 20, columns 20 to 23 go singly and the byte path begins
            // at 24. I420 stays out because its subsampled planes are copied only in the per-pixel
            // path.
            if ((sx & 7) == 0 && x + 8 <= x1 && format != QIMR_PAF_I420) {
                // Eight pixels of one mask byte: none, or all of them with whole pairs.
                const uint8_t b = sbits[sx >> 3];
                if (b == 0) {
                    // Seven here plus the loop's own increment skips eight pixels.
                    x += 7;
                    continue;
                }
                if (b == 0xFF) {
                    // The run of full mask bytes from here at once, else this byte alone.
                    int32_t n = 1;
                    // Limits the run to whole bytes before x1, which also bounds the mask reads in
                    // the loop below.
                    const int64_t most = (x1 - x) / 8;
                    while (n < most && sbits[(sx >> 3) + n] == 0xFF) ++n;
                    if (n > 1 && copy_full_bytes(P, nv, bytes, sx, sy, dx, dy, s0, d0, n)) {
                        x += 8 * int64_t(n) - 1;
                        continue;
                    }
                    // A long run can be refused because its end passes the chroma row while its
                    // first byte still fits. If this is refused too, the eight pixels go through
                    // the per-pixel path.
                    if (copy_full_bytes(P, nv, bytes, sx, sy, dx, dy, s0, d0, 1)) {
                        x += 7;
                        continue;
                    }
                }
            }
            // Mask bits run from the lowest upwards: column 10 is bit 2 of byte 1.
            if (!((sbits[sx >> 3] >> (sx & 7)) & 1)) continue;
            if (bytes == 2) {
                // Luma and the chroma byte beside it move together, so the two origins must differ
                // by an even number of columns for U to land on U.
                d0[2 * ptrdiff_t(dx)] = s0[2 * ptrdiff_t(sx)];
                d0[2 * ptrdiff_t(dx) + 1] = s0[2 * ptrdiff_t(sx) + 1];
            } else {
                d0[dx] = s0[sx];
            }
            dbits[dx >> 3] |= uint8_t(1u << (dx & 7));
            if (nv) {
                // A single set pixel brings its whole chroma pair: sx = 5 copies bytes 4 and 5.
                // Two luma rows share a chroma row, so the last pixel copied decides the pair's
                // value.
                const int32_t sc = sx & ~1, dc = dx & ~1;
                // A pair cut by an odd-width image's edge is not there to copy.
                if (sc + 1 >= P.sp1 || dc + 1 >= P.dp1) continue;
                const uint8_t* cs = P.s1 + ptrdiff_t(sy >> 1) * P.sp1 + sc;
                uint8_t* cd = P.d1 + ptrdiff_t(dy >> 1) * P.dp1 + dc;
                cd[0] = cs[0];
                cd[1] = cs[1];
            } else if (chromaRow && !((x - regionLeft) & 1)) {
                const ptrdiff_t so = ptrdiff_t(sy >> 1) * P.sp1 + (sx >> 1);
                const ptrdiff_t doff = ptrdiff_t(dy >> 1) * P.dp1 + (dx >> 1);
                const ptrdiff_t so2 = ptrdiff_t(sy >> 1) * P.sp2 + (sx >> 1);
                const ptrdiff_t do2 = ptrdiff_t(dy >> 1) * P.dp2 + (dx >> 1);
                P.d1[doff] = P.s1[so];
                P.d2[do2] = P.s2[so2];
            }
        }
    }
}

// Makes dst a view into src: no pixels are copied, and dst is usable only while the pixels of src
// exist. The caller must set dst's format beforehand, as a mismatch is rejected.
int32_t SBMGetSubImage(QimrImage* dst, const QimrImage* src, const QimrRect* rect) {
    if (!dst || !src || !rect) return MERR_INVALID_PARAM;
    const uint32_t f = src->u32PixelFormat;
    if (dst->u32PixelFormat != f) return MERR_INVALID_PARAM;
    const bool packed = f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU;
    if (!packed && !sbm_is_420(f)) return MERR_UNSUPPORTED_FORMAT;
    const QimrRect r = *rect;
    // An empty rectangle is accepted. Left and top must be even so that the view starts on a whole
    // chroma sample; right and bottom may be odd.
    if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > src->i32Width ||
        r.bottom > src->i32Height || ((r.left | r.top) & 1))
        return MERR_INVALID_PARAM;
    // Working on copies allows dst to be the same object as src. The view also inherits the format
    // and the pitches, which still describe the full rows.
    const QimrImage s = *src;
    QimrImage v = s;
    v.i32Width = r.right - r.left;
    v.i32Height = r.bottom - r.top;
    // For NV12 with both pitches 64, left 8 and top 4 move luma by 8 + 256 = 264 bytes and chroma
    // by 8 + 128 = 136.
    v.ppu8Plane[0] = s.ppu8Plane[0] + ptrdiff_t(packed ? 2 * r.left : r.left) + ptrdiff_t(s.pi32Pitch[0]) * r.top;
    if (f == QIMR_PAF_I420) {
        v.ppu8Plane[1] = s.ppu8Plane[1] + r.left / 2 + ptrdiff_t(s.pi32Pitch[1]) * (r.top / 2);
        v.ppu8Plane[2] = s.ppu8Plane[2] + r.left / 2 + ptrdiff_t(s.pi32Pitch[2]) * (r.top / 2);
    } else if (!packed) {
        v.ppu8Plane[1] = s.ppu8Plane[1] + r.left + ptrdiff_t(s.pi32Pitch[1]) * (r.top / 2);
    }
    *dst = v;
    return MERR_NONE;
}

}  // extern "C"
