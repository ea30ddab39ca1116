// Preview helpers beside the capture-target rings: per-capture corner grids of the camera rays,
// whole-factor zoom-out and rectangle copies of preview images.
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

// Serves the preview through three independent entry points: one fills a 2 x 2 grid of rotated
// camera rays per capture, one shrinks an image by 2 or 4, one copies a rectangle between images.
// Grids stay in the target state, allocated from the engine pool on first use and refilled in
// place afterwards. The two image functions share layout_of, block_bytes and describe, so the size
// allocated and the planes laid over it must stay in step.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTPreviewStitch";
// Both the current slot and the matched capture are checked against this before they index
// apPreviewGrids.
constexpr int32_t kGridSlots = 31;
constexpr int32_t kGridSide = 2;

// Plane layout of the preview formats: chroma planes and their subsampling.
struct Layout {
    bool ok;
    int planes;      // 1 packed or grey, 2 semi-planar, 3 planar
    int bytesPerPx;  // plane 0
};

// Unlisted formats return ok false with zero sizes. describe and block_bytes do not test ok, so
// their callers must have done so.
Layout layout_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_GRAY: return {true, 1, 1};
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: return {true, 1, 2};
        case QIMR_PAF_I420: return {true, 3, 1};
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return {true, 2, 1};
        default: return {false, 0, 0};
    }
}

// Describes a w x h image of format f over one block (pitches without padding).
void describe(QimrImage* img, uint32_t f, int32_t w, int32_t h, uint8_t* block) {
    const Layout L = layout_of(f);
    *img = QimrImage{};
    img->u32PixelFormat = f;
    img->i32Width = w;
    img->i32Height = h;
    img->ppu8Plane[0] = block;
    img->pi32Pitch[0] = w * L.bytesPerPx;
    if (L.planes == 2) {
        // Interleaved chroma starts right after the w * h luma bytes and has the luma pitch: a 4 x
        // 4 image has it at offset 16 and ends at 24.
        img->ppu8Plane[1] = block + ptrdiff_t(w) * h;
        img->pi32Pitch[1] = w;
    } else if (L.planes == 3) {
        img->ppu8Plane[1] = block + ptrdiff_t(w) * h;
        // For a 4 x 4 image the second plane starts at 16 and the third at 20, each with pitch 2.
        img->ppu8Plane[2] = img->ppu8Plane[1] + ptrdiff_t(w / 2) * (h / 2);
        img->pi32Pitch[1] = img->pi32Pitch[2] = w / 2;
    }
}

int64_t block_bytes(uint32_t f, int32_t w, int32_t h) {
    const Layout L = layout_of(f);
    // Widened before multiplying, so callers can compare the result with INT32_MAX before
    // narrowing it for the allocator.
    const int64_t n = int64_t(w) * h;
    return L.planes == 1 ? n * L.bytesPerPx : n * 3 / 2;
}

// Mean of n x n samples at byte step `step` (sum shifted by log2(n * n)).
void reduce_plane(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h, int32_t n,
                  int32_t step, int32_t channels) {
    // Right only for n of 2 (4 samples) or 4 (16 samples), the two factors YRN_PSMZoomOutPow2 lets
    // through.
    const int shift = n == 2 ? 2 : 4;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                // step moves between source pixels while c picks a byte within one, so interleaved
                // chroma (step 2, two channels) averages each component separately. The mean
                // rounds down: 10, 11, 11, 11 sum to 43 and give 10.
                uint32_t sum = 0;
                for (int32_t r = 0; r < n; ++r)
                    for (int32_t i = 0; i < n; ++i)
                        sum += src[ptrdiff_t(n * y + r) * sp + ptrdiff_t(n * x + i) * step + c];
                dst[ptrdiff_t(y) * dp + ptrdiff_t(x) * channels + c] = uint8_t(sum >> shift);
            }
}

// Packed Y U Y V (or Y V Y U): luma per pixel, each chroma byte over the same blocks.
void reduce_packed(const QimrImage* s, QimrImage* d, int32_t n) {
    const int shift = n == 2 ? 2 : 4;
    for (int32_t y = 0; y < d->i32Height; ++y) {
        uint8_t* out = d->ppu8Plane[0] + ptrdiff_t(y) * d->pi32Pitch[0];
        for (int32_t x = 0; x < d->i32Width; ++x) {
            uint32_t luma = 0;
            for (int32_t r = 0; r < n; ++r)
                for (int32_t i = 0; i < n; ++i)
                    luma += s->ppu8Plane[0][ptrdiff_t(n * y + r) * s->pi32Pitch[0] + 2 * ptrdiff_t(n * x + i)];
            out[2 * x] = uint8_t(luma >> shift);
        }
        // Output pair q covers source pairs n q .. n q + n - 1 over n rows: n * n chroma samples.
        for (int32_t q = 0; q < d->i32Width / 2; ++q)
            for (int c = 1; c <= 3; c += 2) {
                // With n = 2, q = 1 and c = 1, bytes 9 and 13 of two source rows are averaged into
                // output byte 5. Keeping c the same on both sides preserves the chroma order, so
                // one routine serves both packed formats.
                uint32_t sum = 0;
                for (int32_t r = 0; r < n; ++r)
                    for (int32_t i = 0; i < n; ++i)
                        sum += s->ppu8Plane[0][ptrdiff_t(n * y + r) * s->pi32Pitch[0] + 4 * ptrdiff_t(n * q + i) + c];
                out[4 * q + c] = uint8_t(sum >> shift);
            }
    }
}

// Right and bottom are exclusive, and an empty rectangle within the bounds passes.
bool inside(const QimrRect& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.right >= r.left && r.bottom >= r.top;
}

void copy_rows(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, int32_t bytes, int32_t rows) {
    // A negative count would become a huge size_t in memcpy.
    if (bytes <= 0) return;
    for (int32_t y = 0; y < rows; ++y) std::memcpy(d + ptrdiff_t(y) * dp, s + ptrdiff_t(y) * sp, size_t(bytes));
}

}  // namespace

extern "C" {

int32_t YRN_PSMOutputCartCoords(PSMTargetState* targets, int32_t flag, int32_t /*reserved*/, DRML_Context* ctx) {
    if (!targets || !ctx) return MERR_INVALID_PARAM;
    // With i32Count 3, flag 0 selects slot 3 and any other flag slot 2; a count of 0 with the flag
    // set gives -1 and is refused.
    const int32_t k = ctx->i32Count - (flag != 0 ? 1 : 0);
    if (k < 0 || k >= kGridSlots) return MERR_INVALID_PARAM;
    constexpr uint32_t kBytes = kGridSide * kGridSide * 3 * sizeof(double);
    auto* grid = static_cast<double*>(targets->apPreviewGrids[k]);
    if (!grid) {
        grid = static_cast<double*>(MMemAlloc_EX(ctx->pEnginePool, kBytes));
        if (!grid) {
            YRN_LOG_AT(kModule, "no memory [%d]", int(kBytes));
            return MERR_NO_MEMORY;
        }
        MMemSet(grid, 0, kBytes);
        // Stays -1, which the next test rejects, when there are no frame infos or k is not below
        // nMaxImageCount.
        const int32_t m = (ctx->pFrameInfos && k < ctx->nMaxImageCount) ? ctx->pFrameInfos[k].i32MatchedCapture : -1;
        if (m >= 0 && m < kGridSlots && targets->apPreviewGrids[m]) MMemCpy(grid, targets->apPreviewGrids[m], kBytes);
        targets->apPreviewGrids[k] = grid;
    }
    const double sw = ctx->i32SecondWidth, sh = ctx->i32SecondHeight;
    // Rescales the focal length to the second image's width: 1000 at width 4000 becomes 200 at
    // width 800.
    const double F = ctx->fInitialFocalLength * sw / double(ctx->i32Width);
    for (int i = 0; i < kGridSide; ++i)
        for (int j = 0; j < kGridSide; ++j) {
            // The first component runs along the height and the second along the width. With sh =
            // 480 the first is -239.5 for i = 0 and 240.5 for i = 1.
            const MTMVector3 ray{{-(sh - 1) / 2 + i * sh, -(sw - 1) / 2 + j * sw, -F}};
            MTMVector3 p;
            YRN_MTMMatrixMultipleVector(&p, &ctx->mCurrentRelativeRotation, &ray);
            // Row-major, three doubles per corner: i = 1, j = 0 starts at element 6.
            std::memcpy(grid + 3 * (i * kGridSide + j), p.v, sizeof p.v);
        }
    if (k == 0) {
        targets->i32GridColumns = kGridSide;
        targets->i32GridRows = kGridSide;
    }
    return MERR_NONE;
}

// On success pAllocated tells who owns the pixels: 1 means dst has a new block from the pool,
// which the caller must free, 0 means it shares src's planes. Errors leave both dst and pAllocated
// untouched.
int32_t YRN_PSMZoomOutPow2(int32_t* pAllocated, QimrImage* dst, int32_t width, int32_t height, const QimrImage* src,
                           PoolHeader** ppPool) {
    if (!pAllocated || !dst || !src || !src->ppu8Plane[0]) return MERR_INVALID_PARAM;
    const uint32_t f = src->u32PixelFormat;
    const Layout L = layout_of(f);
    if (!L.ok || f == QIMR_PAF_GRAY) return MERR_UNSUPPORTED_FORMAT;
    if (width == src->i32Width && height == src->i32Height) {
        *dst = *src;
        *pAllocated = 0;
        return MERR_NONE;
    }
    if (width < 1 || height < 1) return MERR_UNSUPPORTED_FORMAT;
    // Integer division, so source columns beyond n * width are ignored: 1300 to 640 gives 2 and
    // drops the last 20.
    const int32_t n = src->i32Width / width;
    if (n != 2 && n != 4) return MERR_UNSUPPORTED_FORMAT;
    // The factor comes from the width alone, so the height must be checked for enough source rows.
    if (int64_t(n) * height > src->i32Height) return MERR_INVALID_PARAM;
    const int64_t bytes = block_bytes(f, width, height);
    auto* block = bytes <= INT32_MAX ? static_cast<uint8_t*>(MMemAlloc_EX(ppPool ? *ppPool : nullptr, uint32_t(bytes)))
                                     : nullptr;
    if (!block) return MERR_NO_MEMORY;
    describe(dst, f, width, height, block);
    if (L.planes == 1) {
        reduce_packed(src, dst, n);
    } else {
        reduce_plane(src->ppu8Plane[0], src->pi32Pitch[0], dst->ppu8Plane[0], dst->pi32Pitch[0], width, height, n, 1, 1);
        if (L.planes == 2) {
            reduce_plane(src->ppu8Plane[1], src->pi32Pitch[1], dst->ppu8Plane[1], dst->pi32Pitch[1], width / 2,
                         height / 2, n, 2, 2);
        } else {
            for (int k = 1; k < 3; ++k)
                reduce_plane(src->ppu8Plane[k], src->pi32Pitch[k], dst->ppu8Plane[k], dst->pi32Pitch[k], width / 2,
                             height / 2, n, 1, 1);
        }
    }
    *pAllocated = 1;
    return MERR_NONE;
}

// A null *pDst asks for a new image, made of two pool allocations, the header and the pixel block.
// It is stored in *pDst only on success.
int32_t YRN_PSMCopyImagePixels(QimrImage** pDst, const QimrRect* dstRect, const QimrImage* src,
                               const QimrRect* srcRect, PoolHeader* pool) {
    if (!pDst || !src || !src->ppu8Plane[0]) return MERR_INVALID_PARAM;
    const uint32_t f = src->u32PixelFormat;
    const Layout L = layout_of(f);
    if (!L.ok || (*pDst && (*pDst)->u32PixelFormat != f)) return MERR_UNSUPPORTED_FORMAT;
    const QimrRect sr = srcRect ? *srcRect : QimrRect{0, 0, src->i32Width, src->i32Height};
    const int32_t w = sr.right - sr.left, h = sr.bottom - sr.top;
    const QimrRect dr = dstRect ? *dstRect : QimrRect{0, 0, w, h};
    // Sizes must match exactly because nothing is scaled.
    if (!inside(sr, src->i32Width, src->i32Height) || dr.right - dr.left != w || dr.bottom - dr.top != h)
        return MERR_INVALID_PARAM;
    QimrImage* dst = *pDst;
    if (dst) {
        if (!dst->ppu8Plane[0] || !inside(dr, dst->i32Width, dst->i32Height)) return MERR_INVALID_PARAM;
    } else {
        // A new image is only as large as the copied rectangle, so no other origin fits.
        if (dr.left != 0 || dr.top != 0) return MERR_INVALID_PARAM;
        const int64_t bytes = block_bytes(f, w, h);
        if (bytes > INT32_MAX) return MERR_NO_MEMORY;
        dst = static_cast<QimrImage*>(MMemAlloc_EX(pool, uint32_t(sizeof(QimrImage))));
        // An empty rectangle still requests one byte, so a null block means the allocation failed.
        auto* block = dst ? static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes > 0 ? bytes : 1))) : nullptr;
        if (!block) {
            if (dst) MMemFree_EX(pool, dst);
            return MERR_NO_MEMORY;
        }
        describe(dst, f, w, h, block);
    }
    const int32_t bpp = L.bytesPerPx;
    copy_rows(src->ppu8Plane[0] + ptrdiff_t(sr.top) * src->pi32Pitch[0] + ptrdiff_t(sr.left) * bpp,
              src->pi32Pitch[0], dst->ppu8Plane[0] + ptrdiff_t(dr.top) * dst->pi32Pitch[0] + ptrdiff_t(dr.left) * bpp,
              dst->pi32Pitch[0], w * bpp, h);
    // Chroma at half resolution: pairs of one plane, or two planes.
    const int32_t cx = sr.left / 2, cy = sr.top / 2, dx = dr.left / 2, dy = dr.top / 2;
    if (L.planes == 2) {
        copy_rows(src->ppu8Plane[1] + ptrdiff_t(cy) * src->pi32Pitch[1] + 2 * ptrdiff_t(cx), src->pi32Pitch[1],
                  dst->ppu8Plane[1] + ptrdiff_t(dy) * dst->pi32Pitch[1] + 2 * ptrdiff_t(dx), dst->pi32Pitch[1],
                  2 * (w / 2), h / 2);
    } else if (L.planes == 3) {
        for (int k = 1; k < 3; ++k)
            copy_rows(src->ppu8Plane[k] + ptrdiff_t(cy) * src->pi32Pitch[k] + cx, src->pi32Pitch[k],
                      dst->ppu8Plane[k] + ptrdiff_t(dy) * dst->pi32Pitch[k] + dx, dst->pi32Pitch[k], w / 2, h / 2);
    }
    *pDst = dst;
    return MERR_NONE;
}

}  // extern "C"
