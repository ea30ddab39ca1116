// Which full frames reach the stitch engine, with which offsets, and in which layout: the first
// frame, one per capture step past the next target, and each side's pending frame when the side
// ends. Frames go over as NV21 or NV12; the other layouts are converted here first.
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"
#include "zvt_vision.h"

namespace {

using zvt::sat_i32;

// Start value for a new unit image, one byte per channel. start_one writes it before the track
// image goes in, so the area outside the copied rectangle has a defined content.
const uint8_t kUnitFill[3] = {0x00, 0x80, 0x80};

// Scales a track-size offset to full-frame pixels. The product is formed in float, rounded to a
// whole number and then narrowed by sat_i32. In the default rounding mode ties go to the even
// neighbour: 13 at scale 2.5 gives 32.5 and becomes 32.
int32_t to_full_pixels(int32_t v, float scale) { return sat_i32(std::nearbyint(double(float(v) * scale))); }

// Either of the two one-side bits is enough, and KVNE_LumidorStartUnit tests this before it looks
// at the two-sides bit.
bool is_one_sided(uint32_t flags) { return (flags & (KVNE_MODE_ONE_SIDE_0 | KVNE_MODE_ONE_SIDE_1)) != 0; }

// Luma rows at the source pitch into a packed plane.
void copy_luma(const QimrImage* src, uint8_t* dst, int32_t w, int32_t h) {
    // The destination is addressed with w as its stride, so dst must be a plane whose pitch equals
    // the width. KVNE_LumidorAddNimbrelImage sets its temporary image up with exactly that pitch.
    const uint8_t* s = src->ppu8Plane[0];
    // Row offsets are computed in pointer-sized types, so a large image does not overflow a 32-bit
    // product, and w bytes per row leave the source padding behind.
    for (int32_t y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * size_t(w), s + ptrdiff_t(y) * src->pi32Pitch[0], size_t(w));
}

// Semi-planar 4:2:2 (full-height chroma) to NV21: every second chroma row, V first.
void lpi422_to_nv21(const QimrImage* src, QimrImage* dst, bool uFirst) {
    // The caller has already turned away odd sizes. With an odd height the last luma row would
    // have no chroma row, and with an odd width a chroma pair would be cut in half.
    const int32_t w = src->i32Width, h = src->i32Height;
    copy_luma(src, dst->ppu8Plane[0], w, h);
    // NV21 has half as many chroma rows as luma rows. For h = 1080 this writes 540 rows, read from
    // source rows 0, 2, up to 1078; the odd rows are dropped, not averaged in.
    for (int32_t y = 0; y < h / 2; ++y) {
        const uint8_t* s = src->ppu8Plane[1] + ptrdiff_t(2 * y) * src->pi32Pitch[1];
        uint8_t* d = dst->ppu8Plane[1] + ptrdiff_t(y) * dst->pi32Pitch[1];
        // A source that is not U first already has the V, U order of NV21, so the row can be
        // copied as it is.
        if (!uFirst) {
            std::memcpy(d, s, size_t(w));
            continue;
        }
        // Swaps the two bytes of a pair: U V in the source becomes V U in the output. The bound x
        // + 1 < w keeps the second byte of the pair inside the row.
        for (int32_t x = 0; x + 1 < w; x += 2) {
            d[x] = s[x + 1];
            d[x + 1] = s[x];
        }
    }
}

// YUYV to NV21 through the vision kit, one row pair at a time when the rows are padded.
int32_t yuyv_to_nv21(const QimrImage* src, QimrImage* dst, MMemMgr hMem) {
    const int32_t w = src->i32Width, h = src->i32Height;
    // YUYV takes two bytes per pixel, so a pitch of 2 * w means there is no padding and one call
    // can convert the whole image. That call gets a single output pointer, so the chroma of dst
    // has to follow its luma directly in memory.
    if (src->pi32Pitch[0] == 2 * w) {
        mcvColorYUYVtoNV21u8(src->ppu8Plane[0], dst->ppu8Plane[0], w, h);
        return MERR_NONE;
    }
    // Room for two packed source rows and their result. For w = 640 that is 2560 bytes in, and
    // 1920 bytes out: 1280 of luma followed by 640 of chroma.
    const uint32_t in = uint32_t(4 * w), out = uint32_t(3 * w);
    auto* scratch = static_cast<uint8_t*>(MMemAlloc(hMem, in + out));
    if (!scratch) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    uint8_t* pairIn = scratch;
    uint8_t* pairOut = scratch + in;
    // Rows go in pairs because two luma rows share one chroma row. The source padding is squeezed
    // out by copying both rows next to each other before the conversion.
    for (int32_t y = 0; y + 1 < h; y += 2) {
        const uint8_t* s = src->ppu8Plane[0] + ptrdiff_t(y) * src->pi32Pitch[0];
        std::memcpy(pairIn, s, size_t(2 * w));
        std::memcpy(pairIn + 2 * w, s + src->pi32Pitch[0], size_t(2 * w));
        mcvColorYUYVtoNV21u8(pairIn, pairOut, w, 2);
        // Splits the converted pair over the two planes. For y = 6 the luma goes to rows 6 and 7
        // and the shared chroma row to row 3, both with w as the stride.
        std::memcpy(dst->ppu8Plane[0] + size_t(y) * size_t(w), pairOut, size_t(2 * w));
        std::memcpy(dst->ppu8Plane[1] + size_t(y / 2) * size_t(w), pairOut + 2 * w, size_t(w));
    }
    MMemFree(hMem, scratch);
    return MERR_NONE;
}

// A unit image of the track image's format, filled and holding the track image at rcUnit.
int32_t start_one(KVNELumidorUnit* u, const QimrImage* track, int32_t uw, int32_t uh, QimrRect copyRect,
                  QimrRect kept, int32_t dir, McvParallelEngine* pool) {
    // Indexed by the direction passed to start_one, so the order of the texts must match the
    // KVNE_DIR values: 0 and 2 name the second unit, 1 and 3 the first.
    static const char* const kCopyErrors[4] = {
        "LUMIDOR_LANSCAPE dbgMPL_ScanMatrixToMatrix to pUnit2 return error !\n",
        "LUMIDOR_LANSCAPE dbgMPL_ScanMatrixToMatrix to pUnit1 return error !\n",
        "LUMIDOR_PORTRAIT dbgMPL_ScanMatrixToMatrix to pUnit2 return error !\n",
        "LUMIDOR_PORTRAIT dbgMPL_ScanMatrixToMatrix to pUnit1 return error !\n",
    };
    // A unit can be started again while it still holds an image. That one goes back to hUnitBuffer
    // first, because the pointer is overwritten below and the old image would then be lost.
    if (u->pUnitImage) MPL_ReleaseMatrix(&u->pUnitImage, u->hUnitBuffer);
    u->i32UnitDirection = dir;
    // rcUnitFrame is the source area of the copy, the whole track image. rcUnit records the
    // covered area in sweep coordinates, where the negative-side units run from minus the image
    // size up to 0, while copyRect is in pixels of the unit image.
    u->rcUnitFrame = QimrRect{0, 0, track->i32Width, track->i32Height};
    u->rcUnit = kept;
    u->pUnitImage = MPL_CreateMatrix(track->u32PixelFormat, uw, uh, uw, 0, u->hUnitBuffer);
    if (!u->pUnitImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The fill has to come before the copy, since it covers the whole unit image and would erase
    // the track image if it came second.
    uint32_t res = MPL_InitializeColor(u->pUnitImage, nullptr, kUnitFill, u->hUnitBuffer);
    if (res == MERR_NONE) res = MPL_ScanMatrixToMatrix(track, &u->rcUnitFrame, u->pUnitImage, &copyRect, pool);
    if (res != MERR_NONE) {
        ZVT_LOGE("%s", kCopyErrors[dir]);
        return int32_t(res);
    }
    return MERR_NONE;
}

}  // namespace

extern "C" {

// Says which formats KVNE_LumidorAddNimbrelImage can deal with: NV12 and NV21 go over directly,
// the other three are turned into NV21 first. A format added here also needs a conversion branch
// there.
ZVT_API int32_t KVNE_CanHandOverFormat(uint32_t u32PixelFormat) {
    switch (u32PixelFormat) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
        case QIMR_PAF_LPI422H:
        case QIMR_PAF_LPI422H2:
            return 1;
        default:
            return 0;
    }
}

// Sends one full frame to the stitch engine, converting it first if it is not NV12 or NV21. The
// caller's image is not changed, and the offsets are in full-frame pixels.
ZVT_API int32_t KVNE_LumidorAddNimbrelImage(struct YRN_Engine* hStitchEngine, QimrImage* pFullSrcImage, int32_t dx,
                                            int32_t dy, MMemMgr hMem) {
    const uint32_t t0 = gettime();
    ZVT_LOGE("LumidorAddNimbrelImage flip1 bFlip %d.\n", gFlipType);
    if (!pFullSrcImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // A mirrored axis reverses the sense of motion along it. The engine also gets dy negated
    // below, so dy = 40 goes over as -40 without a flip and as 40 with LUMIDOR_FLIP_Y.
    if (gFlipType == LUMIDOR_FLIP_X) dx = -dx;
    if (gFlipType == LUMIDOR_FLIP_Y) dy = -dy;
    QimrImage* frame = pFullSrcImage;
    const uint32_t fmt = frame->u32PixelFormat;
    const int32_t w = frame->i32Width, h = frame->i32Height;
    if (fmt == QIMR_PAF_NV12 || fmt == QIMR_PAF_NV21) {
        ZVT_LOGE("pFullSrcImage format[%d], size[%d %d], pitch[%d %d], puffer[0x%x 0x%x].", int32_t(fmt), w, h,
                 frame->pi32Pitch[0], frame->pi32Pitch[1], unsigned(reinterpret_cast<uintptr_t>(frame->ppu8Plane[0])),
                 unsigned(reinterpret_cast<uintptr_t>(frame->ppu8Plane[1])));
        YRN_AddImage(hStitchEngine, frame, dx, -dy);
    } else {
        if (!KVNE_CanHandOverFormat(fmt)) {
            ZVT_LOGE("Protect color format error.\n");
            return MERR_UNSUPPORTED_FORMAT;
        }
        // Pairs of pixels and of rows: the conversions need even sizes.
        if (w < 2 || h < 2 || (w & 1) || (h & 1) || !frame->ppu8Plane[0] ||
            (fmt != QIMR_PAF_YUYV && !frame->ppu8Plane[1])) {
            ZVT_LOGE("Protect size error.\n");
            return MERR_INVALID_PARAM;
        }
        QimrImage tmp;
        std::memset(&tmp, 0, sizeof tmp);
        const uint32_t init = MPL_InitializeMatrix(&tmp, QIMR_PAF_NV21, w, h, w, nullptr, 1, 1, hMem);
        if (init != MERR_NONE) {
            ZVT_LOGE(fmt == QIMR_PAF_YUYV      ? "MPL_InitializeMatrix ConvertSrcImage from yuyv to nv21 return error !\n"
                     : fmt == QIMR_PAF_LPI422H ? "MPL_InitializeMatrix ConvertSrcImage from lpi422h to nv21 return error !\n"
                                               : "MPL_InitializeMatrix ConvertSrcImage from lpi422h to nv12 return error !\n");
            return MERR_NONE;
        }
        const uint32_t c0 = gettime();
        int32_t conv = MERR_NONE;
        if (fmt == QIMR_PAF_YUYV) {
            conv = yuyv_to_nv21(frame, &tmp, hMem);
            ZVT_LOGE("Covert yuyv to nv21 cost %d ms.", int32_t(gettime() - c0));
        } else {
            // The flag tells the converter which chroma byte comes first: LPI422H2 rows need the
            // swap, LPI422H rows are copied.
            lpi422_to_nv21(frame, &tmp, fmt == QIMR_PAF_LPI422H2);
            ZVT_LOGE("Covert lpi422h2 to nv21 cost %d ms.", int32_t(gettime() - c0));
        }
        if (conv == MERR_NONE) YRN_AddImage(hStitchEngine, &tmp, dx, -dy);
        // The temporary pixels are released after the hand-over, and also when the conversion
        // failed, so both paths return them to hMem.
        if (MPL_ReleasePixelBuffer(&tmp, hMem) != MERR_NONE) {
            ZVT_LOGE("MPL_ReleasePixelBuffer ConvertSrcImage return error !\n");
        }
        if (conv != MERR_NONE) return MERR_NONE;
    }
    ZVT_LOGE("YRN_AddImage dx=%d, dy=%d \n", dx, -dy);
    ZVT_LOGE("LumidorAddCaptureImage cost %d ms \n", int32_t(gettime() - t0));
    return MERR_NONE;
}

// Ends one side of the sweep: its pending frame is handed over if the side went far enough past
// its last target, and is dropped otherwise. i32Direction must be the direction of the side that
// ends, not the new one.
ZVT_API int32_t KVNE_LumidorStoptUnit(struct YRN_Engine* hStitchEngine, KVNELumidorUnit* pUnit, int32_t i32StepX,
                                      int32_t i32StepY, int32_t i32Direction, uint32_t u32ModeFlags) {
    if (!pUnit) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrImage& pending = pUnit->PendingImage;
    const int32_t x = pUnit->ptAllOffset.x, y = pUnit->ptAllOffset.y, i = pUnit->i32TargetIndex;
    const int32_t sx = i32StepX, sy = i32StepY;
    // Still-capture mode and a side that has reached its target count skip the hand-over. The
    // pending image is still released further down.
    const bool eligible = !(u32ModeFlags & KVNE_MODE_STILL_CAPTURE) && i < pUnit->i32TargetCount &&
                          pending.i32Width > 0 && pending.i32Height > 0 && pending.ppu8Plane[0];
    if (eligible) {
        bool beyond = false;
        int32_t th = 0;
        switch (i32Direction) {
            case KVNE_DIR_X_NEG:
                // The side needs just a twentieth of a step beyond the last target it reached, far
                // less than the full step KVNE_AddImage asks for. With i = 2 and sx = 200 the
                // limit is 410, so an x of -411 passes and -410 does not.
                th = -(i * sx + sx / 20);
                beyond = x < th;
                break;
            case KVNE_DIR_X_POS:
                th = i * sx + sx / 20;
                beyond = x > th;
                break;
            case KVNE_DIR_Y_POS:
                th = i * sy + sy / 20;
                beyond = y > th;
                break;
            case KVNE_DIR_Y_NEG:
                th = -(i * sy + sy / 20);
                beyond = y < th;
                break;
            default:
                break;
        }
        ZVT_LOGE("pending image [%d %d], offset [%d %d]\n", pending.i32Width, pending.i32Height,
                 pUnit->ptPendingOffset.x, pUnit->ptPendingOffset.y);
        ZVT_LOGE("y[%d], th[%d], count[%d]\n", i32Direction == KVNE_DIR_X_POS || i32Direction == KVNE_DIR_X_NEG ? x : y,
                 th, i);
        if (beyond) {
            // The pending offset goes over unscaled, so it must have been stored in full-frame
            // pixels already.
            KVNE_LumidorAddNimbrelImage(hStitchEngine, &pending, pUnit->ptPendingOffset.x, pUnit->ptPendingOffset.y,
                                        pUnit->hUnitBuffer);
            pUnit->i32TargetIndex = i + 1;
        }
    }
    // Released whether or not it was handed over. Clearing the struct afterwards leaves a null
    // plane and zero sizes, so stopping the same unit again does nothing instead of releasing the
    // pixels twice.
    if (pending.ppu8Plane[0]) MPL_ReleasePixelBuffer(&pending, pUnit->hUnitBuffer);
    std::memset(&pending, 0, sizeof pending);
    pUnit->ptPendingOffset = QimrPoint{0, 0};
    pUnit->i32PendingIndex = 0;
    pUnit->i32PendingCount = 0;
    return MERR_NONE;
}

// Prepares the unit images for a sweep, or closes the side that was left when a two-sided sweep
// has reversed. Which of these happens depends on the mode flags and on whether a direction is
// known yet.
ZVT_API int32_t KVNE_LumidorStartUnit(struct YRN_Engine* hStitchEngine, KVNELumidorParameter* pParam,
                                      QimrImage* pTrackImage, QimrImage* pTrackSizeResultImage, float fFullScale,
                                      McvParallelEngine* pool) {
    (void)fFullScale;
    if (!pParam || !pTrackImage || !pTrackSizeResultImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t t0 = gettime();
    const int32_t W = pTrackImage->i32Width, H = pTrackImage->i32Height;
    const int32_t RW = pTrackSizeResultImage->i32Width, RH = pTrackSizeResultImage->i32Height;
    KVNELumidorUnit* u1 = &pParam->stUnit1;
    KVNELumidorUnit* u2 = &pParam->stUnit2;
    const int32_t dir = pParam->i32CurDirection;
    const uint32_t flags = pParam->u32ModeFlags;
    int32_t res = MERR_NONE;
    if (is_one_sided(flags)) {
        switch (dir) {
            case KVNE_DIR_X_POS:
                // Positive X grows to the right, so the track image goes to the left edge of the
                // unit image and its sweep coordinates equal its pixel coordinates.
                res = start_one(u2, pTrackImage, RW, RH, {0, 0, W, RH}, {0, 0, W, RH}, dir, pool);
                break;
            case KVNE_DIR_X_NEG:
                // Negative X grows to the left, so the image goes to the right edge. With RW =
                // 1000 and W = 320 it lands on columns 680 to 1000, while rcUnit says -320 to 0.
                res = start_one(u1, pTrackImage, RW, RH, {RW - W, 0, RW, RH}, {-W, 0, 0, RH}, dir, pool);
                break;
            case KVNE_DIR_Y_NEG:
                res = start_one(u2, pTrackImage, RW, RH, {0, 0, RW, H}, {0, 0, RW, H}, dir, pool);
                break;
            case KVNE_DIR_Y_POS:
                res = start_one(u1, pTrackImage, RW, RH, {0, RH - H, RW, RH}, {0, -H, RW, 0}, dir, pool);
                break;
            default:
                break;
        }
    } else if (flags & KVNE_MODE_TWO_SIDES) {
        // No direction is known yet, so both sides get an image now, each starting from the same
        // track image. Whichever way the user then moves, the unit for it is ready.
        if (dir == KVNE_DIR_UNKNOWN) {
            if (pParam->i32DeviceMode == LUMIDOR_LANSCAPE) {
                // Half of the track width plus the result width, rounded down to an even number. W
                // = 322 and RW = 1000 give 1322 / 4 = 330 and so 660 columns.
                const int32_t uw = ((W + RW) / 4) * 2;
                res = start_one(u1, pTrackImage, uw, RH, {uw - W, 0, uw, RH}, {-W, 0, 0, RH}, KVNE_DIR_X_NEG, pool);
                if (res == MERR_NONE) {
                    res = start_one(u2, pTrackImage, uw, RH, {0, 0, W, RH}, {0, 0, W, RH}, KVNE_DIR_X_POS, pool);
                }
            } else if (pParam->i32DeviceMode == LUMIDOR_PORTRAIT) {
                const int32_t uh = ((H + RH) / 4) * 2;
                res = start_one(u1, pTrackImage, RW, uh, {0, uh - H, RW, uh}, {0, -H, RW, 0}, KVNE_DIR_Y_POS, pool);
                if (res == MERR_NONE) {
                    res = start_one(u2, pTrackImage, RW, uh, {0, 0, RW, H}, {0, 0, RW, H}, KVNE_DIR_Y_NEG, pool);
                }
            } else {
                ZVT_LOGE("The value should not be null.\n");
                res = MERR_INVALID_PARAM;
            }
        } else {
            // The sweep reversed: the side that ends hands its pending frame over.
            ZVT_LOGE("unit1 count = %d, unit2 count = %d \n", u1->i32TargetIndex, u2->i32TargetIndex);
            const int32_t sx = pParam->i32StepX, sy = pParam->i32StepY;
            // dir is the new direction here, so the unit stopped is the opposite one and gets its
            // own old direction. No image is created for the new side, because the start with an
            // unknown direction made both.
            switch (dir) {
                case KVNE_DIR_Y_NEG:
                    KVNE_LumidorStoptUnit(hStitchEngine, u1, sx, sy, KVNE_DIR_Y_POS, flags);
                    u2->i32UnitDirection = KVNE_DIR_Y_NEG;
                    break;
                case KVNE_DIR_Y_POS:
                    KVNE_LumidorStoptUnit(hStitchEngine, u2, sx, sy, KVNE_DIR_Y_NEG, flags);
                    u1->i32UnitDirection = KVNE_DIR_Y_POS;
                    break;
                case KVNE_DIR_X_POS:
                    KVNE_LumidorStoptUnit(hStitchEngine, u1, sx, sy, KVNE_DIR_X_NEG, flags);
                    u2->i32UnitDirection = KVNE_DIR_X_POS;
                    break;
                case KVNE_DIR_X_NEG:
                    KVNE_LumidorStoptUnit(hStitchEngine, u2, sx, sy, KVNE_DIR_X_POS, flags);
                    u1->i32UnitDirection = KVNE_DIR_X_NEG;
                    break;
                default:
                    break;
            }
        }
    }
    ZVT_LOGE("dbgLumidorStartUnit performance t1-t0[%dms],  t2-t1[%dms], t3-t2[%dms], t4-t3[%dms], t5-t4[%dms]\n",
             int32_t(gettime() - t0), 0, 0, 0, 0);
    return res;
}

// Takes in one frame: hands the full frame to the stitch engine when a target was passed, starts
// or switches units on request, and adds the track image to the current unit. KVNE_SelectFrames
// must have updated the offsets and direction first.
ZVT_API int32_t KVNE_AddImage(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrImage* pFullSrcImage,
                              QimrRect* prcCrop, QimrImage* pTrackSizeResultImage, int32_t* pi32Progress) {
    const uint32_t t0 = gettime();
    if (pFullSrcImage) ZVT_LOGE("Image format 0x%x !\n", pFullSrcImage->u32PixelFormat);
    if (!pEngine || !pTrackImage || !pi32Progress || !pFullSrcImage || !pEngine->pLumidorParam ||
        !pEngine->pTrackParam || !pEngine->pStitchParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNELumidorParameter* lp = pEngine->pLumidorParam;
    KVNETrackParameter* tp = pEngine->pTrackParam;
    const bool still = (lp->u32ModeFlags & KVNE_MODE_STILL_CAPTURE) != 0;
    // All stamps begin at t0, so a frame that skips the capture block logs zero for the first
    // three stages instead of leftover values.
    uint32_t t1 = t0, t2 = t0, t3 = t0;
    const int32_t w = pFullSrcImage->i32Width, h = pFullSrcImage->i32Height;
    // Outside still-capture mode the frame is handed over or kept at the session's size and layout.
    const bool sizeBad = (w & 1) || (h & 1) ||
                         (!still && (w != pEngine->i32SrcWidth || h != pEngine->i32SrcHeight ||
                                     pFullSrcImage->u32PixelFormat != pEngine->u32SrcPixelFormat));
    // A frame of the wrong size is left out, but the progress update and the offset reset below
    // still run.
    if (pEngine->bCaptureLive && sizeBad) ZVT_LOGE("Protect size error.\n");
    if (pEngine->bCaptureLive && !sizeBad) {
        if (!still) {
            // The first frame is the origin for the later offsets, so it goes over at 0, 0. It
            // counts in the session totals but not towards the target index of either unit.
            if (lp->nFinishCaptureCount == 0) {
                KVNE_LumidorAddNimbrelImage(pEngine->hStitchEngine, pFullSrcImage, 0, 0, lp->hLumidorBuffer);
                ++lp->i32SelectCount;
                ++lp->nFinishCaptureCount;
            } else {
                const int32_t dir = lp->i32CurDirection;
                KVNELumidorUnit* unit = nullptr;
                if (dir == KVNE_DIR_X_NEG || dir == KVNE_DIR_Y_POS) unit = &lp->stUnit1;
                if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) unit = &lp->stUnit2;
                if (unit && unit->i32TargetIndex < unit->i32TargetCount) {
                    ZVT_LOGE("ptAllOffset.x,y = %d %d \n", unit->ptAllOffset.x, unit->ptAllOffset.y);
                    // 64-bit values keep target number times step from overflowing. With a step of
                    // 200 and index 0, X = 200 is not enough and 201 is.
                    const int64_t i1 = int64_t(unit->i32TargetIndex) + 1;
                    const int64_t X = tp->ptTotalOffset.x, Y = tp->ptTotalOffset.y;
                    const int64_t sx = lp->i32StepX, sy = lp->i32StepY;
                    bool hand = false;
                    switch (dir) {
                        case KVNE_DIR_X_POS: hand = X > i1 * sx; break;
                        case KVNE_DIR_X_NEG: hand = X < -i1 * sx; break;
                        case KVNE_DIR_Y_POS: hand = Y > i1 * sy; break;
                        // unit is set for just the four known directions, so the default case can
                        // only be KVNE_DIR_Y_NEG.
                        default: hand = Y < -i1 * sy; break;
                    }
                    if (hand) {
                        KVNE_LumidorAddNimbrelImage(pEngine->hStitchEngine, pFullSrcImage,
                                                    to_full_pixels(tp->ptTotalOffset.x, pEngine->fFullScale),
                                                    to_full_pixels(tp->ptTotalOffset.y, pEngine->fFullScale),
                                                    lp->hLumidorBuffer);
                        ++lp->i32SelectCount;
                        ++lp->nFinishCaptureCount;
                        // One target per frame, even after a jump. At X = 450 with a step of 200
                        // and index 0, this frame takes the first target and the next one, if
                        // still past 400, takes the second.
                        ++unit->i32TargetIndex;
                        ZVT_LOGE("unit1 count = %d, unit2 count = %d \n", lp->stUnit1.i32TargetIndex,
                                 lp->stUnit2.i32TargetIndex);
                    }
                }
            }
        }
        t1 = gettime();
        bool go = true;
        // The request comes from KVNE_SelectFrames and is cleared only after a successful start,
        // so a failed start is tried again with the next frame.
        if (lp->bStartUnit == 1) {
            const int32_t r = KVNE_LumidorStartUnit(pEngine->hStitchEngine, lp, pTrackImage, pTrackSizeResultImage,
                                                    pEngine->fFullScale, pEngine->pParallelEngine);
            if (r != MERR_NONE) {
                ZVT_LOGE("LumidorRecordFirst return error !\n");
                go = false;
            } else {
                lp->bStartUnit = 0;
                // Tells KVNE_SelectFrames to take its running total from the unit's rectangle and
                // offset on the next frame.
                pEngine->bUnitUpdated = 1;
            }
        }
        t2 = gettime();
        if (go && lp->i32CurDirection != KVNE_DIR_UNKNOWN) {
            pEngine->pStitchParam->i32Direction = lp->i32CurDirection;
            const int32_t r = KVNE_AddMiddleImageToBuffer(pEngine->pStitchParam, lp, pTrackImage, prcCrop,
                                                          &tp->ptSelectOffset, pFullSrcImage, pEngine->fFullScale,
                                                          pEngine->pParallelEngine);
            if (r != MERR_NONE) {
                ZVT_LOGE("AddMiddleImageToBuffer return error 0x%x\n", r);
            } else {
                pEngine->bUnitUpdated = 1;
            }
        }
        t3 = gettime();
    }
    // The return value is that of the progress update. Errors from starting a unit or adding the
    // track image are logged above and do not reach the caller.
    const int32_t res = KVNE_UpdateOutputProgress(lp, pi32Progress);
    // KVNE_SelectFrames sums motion into ptSelectOffset until a frame is taken. The reset starts
    // the next step from zero and has to stay after KVNE_AddMiddleImageToBuffer, which is given
    // this offset.
    tp->ptSelectOffset = QimrPoint{0, 0};
    const uint32_t t4 = gettime();
    ZVT_LOGE("dbgKVNE_AddImage time stamp = %d !\n", int32_t(t4));
    ZVT_LOGE("dbgKVNE_AddImage t1-t0[%dms], t2-t1[%dms], t3-t2[%dms], t4-t3[%dms]!\n", int32_t(t1 - t0),
             int32_t(t2 - t1), int32_t(t3 - t2), int32_t(t4 - t3));
    ZVT_LOGE("dbgKVNE_AddImage %dx%d total cost %d ms, full image %dx%d !\n", pTrackImage->i32Width,
             pTrackImage->i32Height, int32_t(t4 - t0), w, h);
    return res;
}

// Ends the capture. The live flags drop first, then the side being swept hands over or drops its
// pending frame. With no direction known there is no unit to stop.
ZVT_API int32_t KVNE_Stitch(KVNEEngine* pEngine) {
    if (!pEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    pEngine->bCaptureLive = 0;
    pEngine->bPreviewLive = 0;
    KVNELumidorParameter* lp = pEngine->pLumidorParam;
    if (!lp) return MERR_NONE;
    const int32_t dir = lp->i32CurDirection;
    KVNELumidorUnit* unit = nullptr;
    if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) unit = &lp->stUnit2;
    if (dir == KVNE_DIR_X_NEG || dir == KVNE_DIR_Y_POS) unit = &lp->stUnit1;
    if (unit) KVNE_LumidorStoptUnit(pEngine->hStitchEngine, unit, lp->i32StepX, lp->i32StepY, dir, lp->u32ModeFlags);
    return MERR_NONE;
}

}  // extern "C"
