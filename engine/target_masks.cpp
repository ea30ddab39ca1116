// Still-capture marks on the progress-bar thumbnail: where the next still will be taken (the band
// from the last capture to the next target, dimmed), what lies beyond it and what lies on the wrong
// side of the start (black).
#include <algorithm>

#include "engine/thumb_rounding.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt::thumb::even;
using zvt::thumb::up_even;

// Paints the marks into the mask image in two independent steps, using the other two images only
// for their sizes. The first step, skipped with bSameDone, dims a band R ahead of the centred
// source and blackens the strip S beyond it; the second, skipped with bOppositeDone, blackens the
// strip between the start and its offset x0 or y0. Rectangles are clamped to the mask before
// painting, and once the null check is passed each exit goes through finish. S is shared by both
// steps.
const float kDim[3] = {0.5f, 1.0f, 1.0f};      // luma halved, chroma kept
const uint8_t kBlack[3] = {0x00, 0x80, 0x80};  // the fill word 0x808000

// Left and top are only raised to 0, so a rectangle wholly past the right edge comes out inverted:
// 120..140 in a width of 100 becomes 120..100. has_area then rejects it, which is why the fills
// test the clamped rectangle.
QimrRect clamp_to(QimrRect r, int32_t w, int32_t h) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::max(std::min(r.right, w), 0);
    r.bottom = std::max(std::min(r.bottom, h), 0);
    return r;
}

bool has_area(const QimrRect& r) { return r.right > r.left && r.bottom > r.top; }

int32_t finish(int32_t code) {
    ZVT_LOGE("dbgUIImageAddTargetDimMask finish end !\n");
    return code;
}

}  // namespace

extern "C" {

ZVT_API int32_t UIImageAddTargetDimMask(QimrImage* pUIImage, QimrImage* pMaskImage, QimrImage* pSrcImage, int32_t x0,
                                        int32_t y0, QimrPoint pt1, QimrPoint pt2, int32_t i32Direction,
                                        int32_t bSameDone, int32_t bOppositeDone, MMemMgr hMgr) {
    if (!pUIImage || !pMaskImage || !pSrcImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    ZVT_LOGE("dbgUIImageAddTargetDimMask in !\n");
    // An unknown direction is not an error: nothing is painted and the call succeeds. The switches
    // below rely on this test, as they leave KVNE_DIR_Y_POS to their default.
    if (i32Direction < KVNE_DIR_X_POS || i32Direction > KVNE_DIR_Y_POS) return finish(MERR_NONE);
    const int32_t uiW = pUIImage->i32Width, uiH = pUIImage->i32Height;
    const int32_t maskW = pMaskImage->i32Width, maskH = pMaskImage->i32Height;
    const int32_t srcW = pSrcImage->i32Width, srcH = pSrcImage->i32Height;
    QimrRect S{0, 0, 0, 0};
    if (!bSameDone) {
        QimrRect R{};
        switch (i32Direction) {
            case KVNE_DIR_X_POS: {
                // c is the leading edge of the source centred in the thumbnail; the points are
                // offsets from it. With uiW 400, srcW 80, pt2.x 21 and pt1.x 60, c is 240 and the
                // band runs from even(261) = 260 to 300. In the negative directions the edge is
                // the opposite one and the two points swap roles.
                const int32_t c = uiW / 2 + srcW / 2;
                R = {even(std::min(c + pt2.x, uiW)), pt1.y, even(std::min(c + pt1.x, uiW)), pt1.y + srcH};
                break;
            }
            case KVNE_DIR_X_NEG: {
                const int32_t c = uiW / 2 - srcW / 2;
                R = {even(std::min(c + pt1.x, uiW)), pt1.y, even(std::min(c + pt2.x, uiW)), pt1.y + srcH};
                break;
            }
            case KVNE_DIR_Y_NEG: {
                const int32_t c = uiH / 2 + srcH / 2;
                R = {pt1.x, even(std::min(c + pt2.y, uiH)), pt1.x + srcW, even(std::min(c + pt1.y, uiH))};
                break;
            }
            default: {
                const int32_t c = uiH / 2 - srcH / 2;
                R = {pt1.x, even(std::min(c + pt1.y, uiH)), pt1.x + srcW, even(std::min(c + pt2.y, uiH))};
                break;
            }
        }
        // When the last capture has passed the target the edges cross and there is nothing to dim,
        // but the black strip below is still taken from R.
        if (R.bottom >= R.top && R.right >= R.left) {
            R = clamp_to(R, maskW, maskH);
            const int32_t r = MPL_DimAdjust(pMaskImage, &R, kDim, hMgr);
            if (r != MERR_NONE) {
                ZVT_LOGE("dbgMPL_DimAdjust in dbgUIImageAddTargetDimMask return error !\n");
                return finish(r);
            }
        }
        switch (i32Direction) {
            // The strip starts at the band's far edge and spans the whole mask across the sweep,
            // not just the height of the source. For a band ending at 300 in a mask 400 wide it
            // covers 300 to 400.
            case KVNE_DIR_X_POS: S = {std::max(R.right, 0), 0, maskW, maskH}; break;
            case KVNE_DIR_X_NEG: S = {0, 0, R.left, maskH}; break;
            case KVNE_DIR_Y_NEG: S = {0, R.bottom, maskW, maskH}; break;
            default: S = {0, 0, maskW, R.top}; break;
        }
        S = clamp_to(S, maskW, maskH);
        if (has_area(S)) {
            const uint32_t r = MPL_InitializeColor(pMaskImage, &S, kBlack, hMgr);
            if (r != MERR_NONE) {
                ZVT_LOGE("dbgMPL_InitializeColor same direction in dbgUIImageAddTargetDimMask return error !\n");
                // A failed fill ends the call at once; dimming already done stays in the mask.
                return finish(int32_t(r));
            }
        }
        ZVT_LOGE("dbgUIImageAddTargetDimMask finish 1 !\n");
    }
    if (!bOppositeDone) {
        const int32_t lx = uiW / 2 - srcW / 2, rx = uiW / 2 + srcW / 2;
        const int32_t ty = uiH / 2 - srcH / 2, by = uiH / 2 + srcH / 2;
        // Applies only when the offset points against the sweep. The near edge rounds down and the
        // far edge up, so odd edges widen the strip: lx = 161 with x0 = -16 gives 144 to 162.
        if (i32Direction == KVNE_DIR_X_POS && x0 < 0)
            S = {std::max(even(std::min(lx + x0, uiW)), 0), 0, up_even(std::min(lx, uiW)), maskH};
        else if (i32Direction == KVNE_DIR_X_NEG && x0 > 0)
            S = {std::max(even(std::min(rx, uiW)), 0), 0, up_even(std::min(rx + x0, uiW)), maskH};
        else if (i32Direction == KVNE_DIR_Y_NEG && y0 < 0)
            S = {0, even(std::min(ty + y0, uiH)), maskW, up_even(std::min(ty, uiH))};
        else if (i32Direction == KVNE_DIR_Y_POS && y0 > 0)
            S = {0, even(std::min(by, uiH)), maskW, up_even(std::min(by + y0, uiH))};
        // If no case above matched, S still holds the strip of the first step, and blackening it
        // again changes nothing; with bSameDone it is empty and has_area skips it.
        S = clamp_to(S, maskW, maskH);
        if (has_area(S)) {
            const uint32_t r = MPL_InitializeColor(pMaskImage, &S, kBlack, hMgr);
            if (r != MERR_NONE) {
                ZVT_LOGE("dbgMPL_InitializeColor opposite direction in dbgUIImageAddTargetDimMask return error !\n");
                return finish(int32_t(r));
            }
        }
        ZVT_LOGE("dbgUIImageAddTargetDimMask finish 2 !\n");
    }
    return finish(MERR_NONE);
}

}  // extern "C"
