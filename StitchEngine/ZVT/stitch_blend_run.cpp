// The stitch blend run: lay out the result over the captures' canvas, cut it to the covered part
// of the union of their masks, place the captures in blend order (the de-ghosting seam blend merges
// each with what is there, then the capture is copied through its mask), free each block as it is
// placed, and end with the result as a view of its fully covered rectangle.
#include <algorithm>
#include <cstdint>

#include "StitchEngine/ZVT/crop_wrap_axis.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTBlend";
constexpr int32_t kMaxFaces = 8;

bool empty(const QimrRect& r) { return r.right <= r.left || r.bottom <= r.top; }

QimrRect intersect(const QimrRect& a, const QimrRect& b) {
    const QimrRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
    return empty(r) ? QimrRect{} : r;
}

QimrRect bound(const QimrRect& a, const QimrRect& b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    return QimrRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
}

// A mask with its header, both from pool; null after logging when either allocation fails.
MMBitMask* create_mask(PoolHeader* pool, int32_t w, int32_t h) {
    auto* m = static_cast<MMBitMask*>(MMemAlloc_EX(pool, sizeof(MMBitMask)));
    if (!m) {
        YRN_LOG_AT(kModule, "no memory");
        YRN_LOG_AT(kModule, "alloc mask fails\n");
        return nullptr;
    }
    *m = MMBitMask{};
    if (!YRN_MMCreateMask(m, w, h, pool)) {
        MMemFree_EX(pool, m);
        YRN_LOG_AT(kModule, "alloc mask fails\n");
        return nullptr;
    }
    return m;
}

void free_mask(PoolHeader* pool, MMBitMask* m) {
    if (!m) return;
    YRN_MMReleaseMask(pool, m);
    MMemFree_EX(pool, m);
}

// Bytes of the result layout per pixel, as the size check counts them.
float bytes_per_pixel(uint32_t f) {
    switch (f) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: return 2.0f;
        case QIMR_PAF_I420:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return 1.5f;
        default: return 1.0f;
    }
}

// Planes packed one after the other from buf, luma 0 and chroma 128; false for a format the result
// layout does not know.
bool lay_out_result(QimrImage* im, uint8_t* buf, int32_t w, int32_t h, uint32_t f) {
    const size_t n = size_t(w) * size_t(h);
    QimrImage r{};
    r.u32PixelFormat = im->u32PixelFormat;
    r.i32Width = w;
    r.i32Height = h;
    r.ppu8Plane[0] = buf;
    switch (f) {
        case QIMR_PAF_I420:
            r.ppu8Plane[1] = buf + n;
            r.ppu8Plane[2] = buf + n + n / 4;
            r.pi32Pitch[0] = w;
            r.pi32Pitch[1] = r.pi32Pitch[2] = w / 2;
            MMemSet(buf, 0, uint32_t(n));
            MMemSet(buf + n, 128, uint32_t(n / 4 * 2));
            break;
        case QIMR_PAF_GRAY:
            r.pi32Pitch[0] = w;
            MMemSet(buf, 0, uint32_t(n));
            break;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
            r.ppu8Plane[1] = buf + n;
            r.pi32Pitch[0] = r.pi32Pitch[1] = w;
            MMemSet(buf, 0, uint32_t(n));
            MMemSet(buf + n, 128, uint32_t(n / 2));
            break;
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
            r.pi32Pitch[0] = 2 * w;
            MMemSet(buf, 0, uint32_t(2 * n));
            break;
        default: return false;
    }
    *im = r;
    return true;
}

HVX_FaceResult* faces_of(MLMLayoutCtx* layout, int32_t k) { return layout->pFaces ? &layout->pFaces[k] : nullptr; }

void move_faces(HVX_FaceResult* faces, int32_t dx, int32_t dy) {
    if (!faces || !faces->pFaceRect) return;
    const int32_t n = std::clamp(faces->i32FaceNum, 0, kMaxFaces);
    for (int32_t i = 0; i < n; ++i) {
        HVX_FaceRect& r = faces->pFaceRect[i];
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

}  // namespace

extern "C" {

int32_t SBMOutputPartialResult(MLMLayoutCtx* layout) {
    DRML_Context* ctx = layout ? layout->pContext : nullptr;
    if (!ctx || !ctx->pResult || !ctx->pSlots || !layout->pScanRegions) return MERR_INVALID_PARAM;
    const ProjectedImageSlot& slot = ctx->pSlots[0];
    if (!slot.pBlock || !slot.pMask) return MERR_INVALID_PARAM;
    const QimrImage* src = &slot.pBlock->sImage;
    QimrImage* result = ctx->pResult;
    uint8_t* buf = ctx->pu8ResultPixels ? ctx->pu8ResultPixels : result->ppu8Plane[0];
    const uint32_t f = src->u32PixelFormat;
    const int64_t h = src->i32Height;
    int64_t plane0 = int64_t(src->pi32Pitch[0]) * h, plane1 = 0, plane2 = 0;
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) {
        plane1 = int64_t(src->pi32Pitch[1]) * (h / 2);
    } else if (f == QIMR_PAF_I420) {
        plane1 = int64_t(src->pi32Pitch[1]) * (h / 2);
        plane2 = int64_t(src->pi32Pitch[2]) * (h / 2);
    } else if (f != QIMR_PAF_YUYV && f != QIMR_PAF_YVYU) {
        plane0 = -1;  // no pixels to copy
    }
    // Checked before anything is copied: a buffer too small for capture 0's pixels gets nothing.
    const int64_t total = plane0 + plane1 + plane2;
    if (plane0 < 0 || !src->ppu8Plane[0] || !buf || total > ctx->i32ResultBytes || h < 0) {
        *result = QimrImage{};
        result->u32PixelFormat = f;
        result->ppu8Plane[0] = buf;
        return plane0 < 0 ? MERR_UNSUPPORTED_FORMAT : MERR_NO_MEMORY;
    }
    QimrRect crop;
    SBMCalcCropRect(&crop, slot.pMask, &layout->pScanRegions[0].rcRect, layout->i32Circumference, ctx->i32CropFlag);
    QimrImage r{};
    r.u32PixelFormat = f;
    r.i32Width = src->i32Width;
    r.i32Height = src->i32Height;
    for (int p = 0; p < 4; ++p) r.pi32Pitch[p] = src->pi32Pitch[p];
    r.ppu8Plane[0] = buf;
    MMemCpy(buf, src->ppu8Plane[0], uint32_t(plane0));
    if (plane1 > 0) {
        r.ppu8Plane[1] = buf + plane0;
        MMemCpy(r.ppu8Plane[1], src->ppu8Plane[1], uint32_t(plane1));
    }
    if (plane2 > 0) {
        r.ppu8Plane[2] = buf + plane0 + plane1;
        MMemCpy(r.ppu8Plane[2], src->ppu8Plane[2], uint32_t(plane2));
    }
    *result = r;
    return SBMGetSubImage(result, result, &crop);
}

int32_t YRN_SBMStitchBlendRun(DRML_Context* ctx) {
    if (!ctx || !ctx->pResult || !ctx->pLayout || !ctx->pSlots || !ctx->pLayout->pScanRegions || !ctx->ppi32RowLists ||
        !ctx->pi32RowCounts || !ctx->ppi32RowLists[0])
        return MERR_INVALID_PARAM;
    MLMLayoutCtx* layout = ctx->pLayout;
    if (!layout->pContext) layout->pContext = ctx;
    const int32_t* order = ctx->ppi32RowLists[0];
    const int32_t count = std::min(ctx->pi32RowCounts[0], DRML_MAX_CAPTURES);
    if (count < 1) return MERR_INVALID_PARAM;
    for (int32_t i = 0; i < count; ++i)
        if (order[i] < 0 || order[i] >= DRML_MAX_CAPTURES) return MERR_INVALID_PARAM;
    const SRMScanRegion* regions = layout->pScanRegions;
    PoolHeader* pool = ctx->pEnginePool;
    QimrImage* result = ctx->pResult;
    const uint32_t format = ctx->u32PixelFormat;

    // 1. Canvas: left and top even, width and height multiples of 16.
    QimrRect box{};
    for (int32_t i = 0; i < count; ++i) box = bound(box, regions[order[i]].rcRect);
    if (empty(box)) return MERR_INVALID_PARAM;
    const int64_t cl = box.left & ~1, ct = box.top & ~1;
    const int64_t cr = cl + ((int64_t(box.right) + 15 - cl) & ~int64_t(15));
    const int64_t cb = ct + ((int64_t(box.bottom) + 15 - ct) & ~int64_t(15));
    if (cr > INT32_MAX || cb > INT32_MAX) return MERR_NO_MEMORY;
    const QimrRect canvas{int32_t(cl), int32_t(ct), int32_t(cr), int32_t(cb)};
    const int32_t cw = canvas.right - canvas.left, ch = canvas.bottom - canvas.top;

    // 2. Result buffer: the engine's, or in heap mode one of the canvas's size.
    if (!pool && !result->ppu8Plane[0]) {
        const int64_t bytes = int64_t(3) * cw * ch / 2;
        uint8_t* buf = bytes <= INT32_MAX ? static_cast<uint8_t*>(MMemAlloc_EX(ctx->pWorkPool, uint32_t(bytes))) : nullptr;
        if (!buf) {
            YRN_LOG_AT(kModule, "alloc ResultImage fails\n");
            return MERR_NO_MEMORY;
        }
        result->ppu8Plane[0] = buf;
        ctx->pu8ResultPixels = buf;
        ctx->i32ResultBytes = int32_t(bytes);
    } else if (!result->ppu8Plane[0]) {
        YRN_LOG_AT(kModule, "alloc ResultImage fails\n");
        return MERR_NO_MEMORY;
    }
    uint8_t* const buffer = result->ppu8Plane[0];
    if (!ctx->pu8ResultPixels) ctx->pu8ResultPixels = buffer;

    // 3.
    layout->rcCanvas = canvas;
    result->i32Width = cw;
    result->i32Height = ch;

    // 4. Union of the masks, at the canvas origin.
    MMBitMask* unionMask = create_mask(pool, cw, ch);
    if (!unionMask) {
        SBMOutputPartialResult(layout);
        return MERR_NO_MEMORY;
    }
    const QimrPoint canvasOrigin{canvas.left, canvas.top};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = order[i];
        const MMBitMask* m = ctx->pSlots[c].pMask;
        if (!ctx->pSlots[c].pBlock || !m) continue;
        const QimrRect& R = regions[c].rcRect;
        const QimrPoint o{R.left, R.top};
        YRN_MMCopySubMask(unionMask, m, &R, &o, &canvasOrigin);
    }

    // 5. First crop, in panorama coordinates. A sweep along the frame's height wraps along y.
    const bool wrapAlongY = !ctx->i32HorizontalFlag;
    QimrRect crop;
    zvt::stitch::calc_crop_rect(&crop, unionMask, &canvas, layout->i32Circumference, ctx->i32CropFlag, wrapAlongY);
    YRN_SRMOffsetRect(&crop, canvas.left, canvas.top);
    layout->rcCanvas = crop;
    free_mask(pool, unionMask);
    const int32_t w = crop.right - crop.left, h = crop.bottom - crop.top;

    // 6. The crop must fit the result buffer. The single-precision product can fall a few bytes
    // short of the layout beyond 2^24 pixels, so the exact 64-bit size is checked as well.
    const int64_t need = zvt::saturate_cast<int64_t>(float(w) * float(h) * bytes_per_pixel(format));
    const int64_t n = int64_t(w) * h;
    const int64_t exact = bytes_per_pixel(format) == 2.0f ? 2 * n : (bytes_per_pixel(format) == 1.5f ? n + n / 2 : n);
    if (need > ctx->i32ResultBytes || exact > ctx->i32ResultBytes) {
        SBMOutputPartialResult(layout);
        return MERR_NO_MEMORY;
    }
    // 7.
    if (!lay_out_result(result, buffer, w, h, format)) {
        SBMOutputPartialResult(layout);
        return MERR_UNSUPPORTED_FORMAT;
    }
    // 8. What is copied into the result.
    MMBitMask* coverage = create_mask(pool, w, h);
    if (!coverage) {
        SBMOutputPartialResult(layout);
        return MERR_NO_MEMORY;
    }

    // 9. Placement.
    QimrRect unionRect{};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = order[i];
        ProjectedImageSlot& slot = ctx->pSlots[c];
        if (!slot.pBlock || !slot.pMask) {
            YRN_LOG_AT(kModule, "null src point: %d", int(c));
            free_mask(pool, coverage);
            return MERR_NO_MEMORY;
        }
        const QimrRect R = regions[c].rcRect;
        if (empty(R)) {
            free_mask(pool, coverage);
            return MERR_INVALID_PARAM;
        }
        QimrImage* image = &slot.pBlock->sImage;
        // The copy works in the capture's format: one that is not the result's has no planes there.
        if (image->u32PixelFormat != result->u32PixelFormat) {
            free_mask(pool, coverage);
            return MERR_UNSUPPORTED_FORMAT;
        }
        if (i == 0) {
            unionRect = intersect(R, crop);
        } else if (!empty(unionRect)) {
            const QimrRect overlap = intersect(intersect(unionRect, R), crop);
            if (!empty(overlap)) {
                const int32_t prev = order[i - 1];
                // The side that starts first across the seam is A; a tie leaves the result as A.
                const bool captureIsA =
                    ctx->i32HorizontalFlag ? R.left < unionRect.left : R.top < unionRect.top;
                DBMDeghostBlendCtx dc{};
                if (captureIsA)
                    YRN_DBMCreateDeghostBlend_Face(&dc, ctx, image, slot.pMask, result, coverage, 1, faces_of(layout, c),
                                                   faces_of(layout, prev), &unionRect, c, prev);
                else
                    YRN_DBMCreateDeghostBlend_Face(&dc, ctx, result, coverage, image, slot.pMask, 0,
                                                   faces_of(layout, prev), faces_of(layout, c), &unionRect, prev, c);
                const QimrRect& rectA = captureIsA ? R : crop;
                const QimrRect& rectB = captureIsA ? crop : R;
                const int32_t rc =
                    YRN_DBMDeghostBlendRun(&dc, &overlap, &rectA, &rectB, ctx->i32HorizontalFlag, 0, 100);
                YRN_DBMReleaseDeghostBlend(&dc, pool);
                if (rc != MERR_NONE) {
                    YRN_LOG_AT(kModule, "blend fails\n");
                    YRN_LOG_AT(kModule, "blending: %d\n", int(i));
                    break;
                }
            }
        }
        unionRect = intersect(bound(unionRect, R), crop);
        const QimrRect region = intersect(R, crop);
        if (!empty(region))
            SBMCopyMaskedPixels(result, coverage, image, slot.pMask, image->u32PixelFormat, &region, &R, &crop);
        move_faces(faces_of(layout, c), R.left - crop.left, R.top - crop.top);
        MMemFree_EX(pool, slot.pBlock);
        slot.pBlock = nullptr;
        slot.pMask = nullptr;
    }

    // 10. Final crop: the fully covered part of what was placed, as a view.
    QimrRect fin;
    zvt::stitch::calc_crop_rect(&fin, coverage, &crop, layout->i32Circumference, ctx->i32CropFlag, wrapAlongY);
    layout->rcCrop = fin;
    const int32_t rc = SBMGetSubImage(result, result, &fin);
    free_mask(pool, coverage);
    YRN_LOG_AT(kModule, "blending success! image size[%d, %d]\n", int(result->i32Width), int(result->i32Height));
    ctx->rcCrop = fin;
    return rc;
}

}  // extern "C"
