// The progress-bar thumbnail: the panorama built so far with the live preview pasted at the current
// position (and, in still-capture mode, the target marks), cut to the covered part, mirrored for the
// front camera and cut by the margin.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/thumb_rounding.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt::thumb::even;
using zvt::thumb::even_t;
using zvt::thumb::even_up;

// Luma 0 with both chroma values at the neutral 0x80 is black in YUV; three zeros would show as
// green.
const uint8_t kBlack[3] = {0x00, 0x80, 0x80};  // the fill words 0x808000 and 0x80808000

// False for an empty rectangle and also for one whose edges have crossed, so callers can clamp or
// subtract first and test the result once.
bool has_area(const QimrRect& r) { return r.right > r.left && r.bottom > r.top; }
// The first plane pointer stands for the whole image: null is taken as no buffer held.
bool has_pixels(const QimrImage& img) { return img.ppu8Plane[0] != nullptr; }

// A unit image's width and height, 0 without an image (a unit that has not started).
int32_t unit_w(const KVNELumidorUnit& u) { return u.pUnitImage ? u.pUnitImage->i32Width : 0; }
int32_t unit_h(const KVNELumidorUnit& u) { return u.pUnitImage ? u.pUnitImage->i32Height : 0; }

// Holds the state of one rebuild. KVNE_UpdateUIImage sets tw and th and creates tmp, then runs
// place_unit, add_preview, add_targets, covered and output in that order. place_unit draws into
// ThumbResultImage, which lasts from call to call. The caller then crops that into MaskThumbImage,
// and the preview is pasted only there, so old previews do not pile up in the panorama. The
// drawing steps return false to stop the rebuild.
struct Rebuild {
    KVNEEngine& e;
    KVNELumidorParameter& L;
    MMemMgr mgr;
    McvParallelEngine* pool;
    bool landscape;
    bool twoSides;
    // The size one unit is scaled to: the whole result image for a one-sided sweep, or one end of
    // it for a two-sided sweep.
    int32_t tw = 0, th = 0;
    QimrImage tmp{};
    // The covered part, in mask thumbnail coordinates until output() mirrors it for a caller that
    // asked for the rectangle.
    QimrRect C{0, 0, 0, 0};

    // Steps 2 and 3: the unit of the current direction into its end of the thumbnail result image.
    bool place_unit() {
        const int32_t resW = e.ThumbResultImage.i32Width, resH = e.ThumbResultImage.i32Height;
        const float scale = e.fThumbScale;
        // Half the track size in thumbnail pixels, with the lowest bit cleared to keep it even: a
        // track width of 650 at scale 0.25 gives 325 * 0.25 = 81.25, then 81, then 80.
        const int32_t hw = zvt::sat_i32(scale * float(e.i32TrackWidth / 2)) & ~1;
        const int32_t hh = zvt::sat_i32(scale * float(e.i32TrackHeight / 2)) & ~1;
        const int32_t cur = L.i32CurDirection, first = L.i32FirstDirection;
        // X_POS and Y_NEG build the second unit; the other directions, the unknown one included,
        // take the first. add_targets picks its own unit by the same pairing, so the two must
        // change together.
        const KVNELumidorUnit& unit = (cur == KVNE_DIR_X_POS || cur == KVNE_DIR_Y_NEG) ? L.stUnit2 : L.stUnit1;
        // Both rectangles start empty. A pair of current and first direction that the switch does
        // not handle leaves them so, and nothing is copied.
        QimrRect ui{0, 0, 0, 0}, inUnit{0, 0, 0, 0};
        const QimrRect whole{0, 0, tw, th};
        switch (cur) {
            case KVNE_DIR_UNKNOWN: ui = inUnit = whole; break;
            case KVNE_DIR_X_POS:
                // The second unit sits at the right end. If the sweep first went the other way,
                // its first hw columns are skipped in source and target alike: with resW 400, tw
                // 250 and hw 40, columns 40 to 250 go to 190 to 400, both 210 wide.
                if (first == KVNE_DIR_X_POS) ui = {resW - tw, 0, resW, th}, inUnit = whole;
                else if (first == KVNE_DIR_X_NEG) ui = {hw + resW - tw, 0, resW, th}, inUnit = {hw, 0, tw, th};
                break;
            case KVNE_DIR_X_NEG:
                // The first unit sits at the left end, so a sweep that turned back drops the hw
                // columns at its right instead: with tw 250 and hw 40, columns 0 to 210 are copied
                // in place.
                if (first == KVNE_DIR_X_NEG) ui = inUnit = whole;
                else if (first == KVNE_DIR_X_POS) ui = inUnit = {0, 0, tw - hw, th};
                break;
            case KVNE_DIR_Y_NEG:
                // The vertical counterpart of X_POS: the unit goes to the bottom end, and after a
                // turn its first hh rows are skipped.
                if (first == KVNE_DIR_Y_NEG) ui = {0, resH - th, tw, resH}, inUnit = whole;
                else if (first == KVNE_DIR_Y_POS) ui = {0, hh + resH - th, tw, resH}, inUnit = {0, hh, tw, th};
                break;
            case KVNE_DIR_Y_POS:
                // The counterpart of X_NEG: the unit goes to the top end, and after a turn its
                // last hh rows are left out.
                if (first == KVNE_DIR_Y_POS) ui = inUnit = whole;
                else if (first == KVNE_DIR_Y_NEG) ui = inUnit = {0, 0, tw, th - hh};
                break;
            default: break;
        }
        // A unit that has not started has nothing to show yet: the result image keeps what it has.
        if (!unit.pUnitImage || mcvResize(unit.pUnitImage, nullptr, &tmp, nullptr, mgr) != 0) return true;
        ZVT_LOGE("dbgKVNE_UpdateUIImage 3, rcInUI[%d %d %d %d], rcInThumbUnit[%d %d %d %d] !\n", ui.left, ui.top,
                 ui.right, ui.bottom, inUnit.left, inUnit.top, inUnit.right, inUnit.bottom);
        // Nothing to copy is not an error: the rebuild goes on with the result image as it stands.
        if (!has_area(ui) || !has_area(inUnit)) return true;
        if (MPL_ScanMatrixToMatrix(&tmp, &inUnit, &e.ThumbResultImage, &ui, pool) != MERR_NONE) {
            ZVT_LOGE("dbgMPL_ScanMatrixToMatrix in dbgKVNE_UpdateUIImage return error !\n");
            return false;
        }
        return true;
    }

    // Step 5: the live preview at the current position of the mask thumbnail.
    bool add_preview() {
        // Draws into MaskThumbImage alone, which the caller has just renewed from the result
        // image. A direction outside the four, or a preview wholly off the mask, draws nothing and
        // still returns true.
        ZVT_LOGE("dbgUIImageAddPreviewMask in !\n");
        const QimrPoint o = e.ptProgressBarThumbOffset;
        const int32_t maskW = e.MaskThumbImage.i32Width, maskH = e.MaskThumbImage.i32Height;
        const int32_t srcW = e.ThumbSrcImage.i32Width, srcH = e.ThumbSrcImage.i32Height;
        const int32_t cur = L.i32CurDirection;
        bool ok = true;
        // The range test counts on the four direction constants being consecutive, with X_POS
        // lowest and Y_POS highest; add_targets tests the same way.
        if (cur >= KVNE_DIR_X_POS && cur <= KVNE_DIR_Y_POS) {
            QimrRect P;
            if (cur == KVNE_DIR_X_POS || cur == KVNE_DIR_X_NEG) {
                // The x offset is subtracted because output() mirrors the picture afterwards. With
                // maskW 400, o.x 50 and srcW 100 the centre is 200 - 50 = 150, and the preview
                // spans about 100 to 200. o.y only shifts it across the sweep.
                const int32_t c = maskW / 2 - o.x;
                P.left = even(std::min(c, maskW) - srcW / 2);
                P.right = P.left + srcW;
                P.top = o.y;
                P.bottom = o.y + srcH;
            } else {
                // In a vertical sweep y moves the centre and is added, while x is the drift across
                // and keeps its changed sign.
                const int32_t c = o.y + maskH / 2;
                P.top = even(std::min(c, maskH) - srcH / 2);
                P.bottom = P.top + srcH;
                P.left = -o.x;
                P.right = -o.x + srcW;
            }
            // Clips to the mask. The far edges are also held at 0 or above, so a preview wholly
            // before the first column or row becomes an empty rectangle rather than a negative
            // one. With left -30 and srcW 100, columns 0 to 70 remain.
            P.left = std::max(P.left, 0);
            P.top = std::max(P.top, 0);
            P.right = std::max(std::min(P.right, maskW), 0);
            P.bottom = std::max(std::min(P.bottom, maskH), 0);
            if (has_area(P)) {
                if (MPL_ScanMatrixToMatrix(&e.ThumbSrcImage, nullptr, &e.MaskThumbImage, &P, pool) != MERR_NONE) {
                    ZVT_LOGE("dbgMPL_ScanMatrixToMatrix in AddMaskToInternalUIImage return error !\n");
                    ok = false;
                } else {
                    ZVT_LOGE("dbgUIImageAddPreviewMask finish !\n");
                }
            }
        }
        ZVT_LOGE("dbgUIImageAddPreviewMask out !\n");
        if (!ok) ZVT_LOGE("dbgUIImageAddPreviewMask in dbgKVNE_UpdateUIImage return error !\n");
        return ok;
    }

    // Step 6: still-capture marks.
    bool add_targets() {
        // Does three things in turn: trims a finished opposite side, works out what the marks
        // need, and has UIImageAddTargetDimMask draw them. Modes with neither a live two-sided
        // target nor a one-side flag return true without marks.
        const uint32_t f = L.u32ModeFlags;
        const int32_t cur = L.i32CurDirection;
        const QimrPoint target = e.ptProgressBarThumbOffsetCapture, last = e.ptCaptureRequestOffset;
        const float scale = e.fThumbScale;
        const int32_t resW = e.ThumbResultImage.i32Width, resH = e.ThumbResultImage.i32Height;
        KVNELumidorUnit& first = L.stUnit1;
        KVNELumidorUnit& second = L.stUnit2;
        const bool secondOwns = cur == KVNE_DIR_X_POS || cur == KVNE_DIR_Y_NEG;
        const bool known = cur >= KVNE_DIR_X_POS && cur <= KVNE_DIR_Y_POS;
        // Not const, because the branches below write new limits into rcUnit, and covered() reads
        // those limits afterwards.
        KVNELumidorUnit& own = secondOwns ? second : first;
        KVNELumidorUnit& other = secondOwns ? first : second;
        // Starts as the offset of the last capture request, with x negated like the other points
        // handed to the mark drawing. The branches below replace it while the unit's target index
        // is still 0.
        QimrPoint pt2{-last.x, last.y};
        int32_t bSame = 0, bOpposite = 0;
        const uint32_t still2 = KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES;
        // Comparing with still2 demands both flags, not just one of them. A target offset of
        // exactly 0,0 counts as no target and falls through to the one-side test.
        if ((f & still2) == still2 && (target.x != 0 || target.y != 0)) {
            QimrRect E{0, 0, 0, 0};
            // A finished side is cut back to its last capture; a unit without an image has nothing to cut.
            if (cur == KVNE_DIR_X_POS && first.bTargetDone && first.pUnitImage) {
                // The first unit counts down from 0, so its limit is negative, and clearing the
                // low bit moves it away from 0: step 100, 3 captures and track width 641 give
                // -941, then -942.
                const int32_t ev = (-(L.i32StepX * first.i32CapturedCount + e.i32TrackWidth)) & ~1;
                // The side may only shrink. E spans the old edge to the new one, shifted by the
                // unit width into image columns: unit width 2000, left -1400, ev -942 and scale
                // 0.25 give 150 to 264.5 before rounding.
                if (ev > first.rcUnit.left) {
                    E = {even_t(scale * float(first.rcUnit.left + unit_w(first))), 0,
                         even_up(scale * float(ev + unit_w(first))), resH};
                    // Must follow the computation of E, which needs the old edge. Once stored, the
                    // same ev no longer passes the test above, so the band is not blanked again on
                    // later calls.
                    first.rcUnit.left = ev;
                }
            } else if (cur == KVNE_DIR_Y_NEG && first.bTargetDone && first.pUnitImage) {
                // The same trim for a vertical sweep, where the first unit grows upwards and its
                // top edge is moved.
                const int32_t ev = (-(L.i32StepY * first.i32CapturedCount + e.i32TrackHeight)) & ~1;
                if (ev > first.rcUnit.top) {
                    E = {0, even_t(scale * float(first.rcUnit.top + unit_h(first))), resW,
                         even_up(scale * float(ev + unit_h(first)))};
                    first.rcUnit.top = ev;
                }
            } else if (cur == KVNE_DIR_X_NEG && second.bTargetDone && second.pUnitImage) {
                // The second unit counts up from 0, so the limit is positive and the bit clearing
                // rounds it down: 941 becomes 940.
                const int32_t ev = (L.i32StepX * second.i32CapturedCount + e.i32TrackWidth) & ~1;
                if (ev < second.rcUnit.right) {
                    // The second unit ends at the right edge of the result image, so columns are
                    // measured back from resW: resW 600, unit width 2000, ev 940, right 1400 and
                    // scale 0.25 give 335 to 450 before rounding.
                    E = {even_t(float(resW) - scale * float(unit_w(second) - ev)), 0,
                         even_up(float(resW) - scale * float(unit_w(second) - second.rcUnit.right)), resH};
                    second.rcUnit.right = ev;
                }
            } else if (cur == KVNE_DIR_Y_POS && second.bTargetDone && second.pUnitImage) {
                // The trim of the second unit's bottom edge, measured back from resH in the same
                // way.
                const int32_t ev = (L.i32StepY * second.i32CapturedCount + e.i32TrackHeight) & ~1;
                if (ev < second.rcUnit.bottom) {
                    E = {0, even_t(float(resH) - scale * float(unit_h(second) - ev)), resW,
                         even_up(float(resH) - scale * float(unit_h(second) - second.rcUnit.bottom))};
                    second.rcUnit.bottom = ev;
                }
            }
            if (known) {
                // A side counts as done when its target index has reached its count, which also
                // holds for a side with 0 targets.
                bSame = own.i32TargetIndex == own.i32TargetCount;
                bOpposite = other.i32TargetIndex == other.i32TargetCount;
                if (own.i32TargetIndex == 0) pt2 = {0, 0};
            }
            if (has_area(E)) {
                // Both images need blanking: the mask was cropped from the result image before
                // this step, and the result image carries its pixels over to the next rebuild.
                MPL_InitializeColor(&e.ThumbResultImage, &E, kBlack, mgr);
                MPL_InitializeColor(&e.MaskThumbImage, &E, kBlack, mgr);
            }
        } else if (f & (KVNE_MODE_ONE_SIDE_1 | KVNE_MODE_ONE_SIDE_0)) {
            // A one-sided sweep has no opposite side to wait for, so that side is reported as done
            // from the start.
            bOpposite = 1;
            if (known) {
                bSame = own.i32TargetIndex == own.i32TargetCount;
                const int32_t n = own.i32TargetCount;
                if (own.i32TargetIndex == 0 && own.pptTargets && n >= 1) {
                    // The last target and the middle one: n = 5 takes indexes 4 and 2, n = 4 takes
                    // 3 and 1, and n = 1 takes 0 twice, giving a zero distance. The n >= 1 test
                    // keeps both indexes from going negative.
                    const QimrPoint a = own.pptTargets[n - 1], b = own.pptTargets[(n + 1) / 2 - 1];
                    pt2 = (cur == KVNE_DIR_X_POS || cur == KVNE_DIR_X_NEG) ? QimrPoint{a.x - b.x, a.y - b.y}
                                                                             : QimrPoint{b.x - a.x, b.y - a.y};
                }
                // With all targets reached, the limit is set to the far edge of the unit image, so
                // covered() counts the whole unit. Without an image the limit becomes 0.
                if (bSame && cur == KVNE_DIR_X_NEG) first.rcUnit.left = -unit_w(first);
                if (bSame && cur == KVNE_DIR_Y_POS) first.rcUnit.top = -unit_h(first);
            }
        } else {
            return true;
        }
        const QimrPoint o = e.ptProgressBarThumbOffset;
        if (UIImageAddTargetDimMask(&e.ThumbResultImage, &e.MaskThumbImage, &e.ThumbSrcImage, -o.x, o.y,
                                    QimrPoint{-target.x, target.y}, pt2, cur, bSame, bOpposite, mgr) != MERR_NONE) {
            ZVT_LOGE("dbgUIImageAddTargetDimMask in dbgKVNE_UpdateUIImage return error !\n");
            return false;
        }
        return true;
    }

    // Step 8: the part of the mask thumbnail the sweep has covered.
    void covered() {
        // Turns the units' limits into a rectangle on the mask. It must run after add_targets,
        // which may have moved those limits, and before output, which cuts by C.
        const float scale = e.fThumbScale;
        const int32_t maskW = e.MaskThumbImage.i32Width, maskH = e.MaskThumbImage.i32Height;
        const QimrRect& r1 = L.stUnit1.rcUnit;
        const QimrRect& r2 = L.stUnit2.rcUnit;
        const int32_t cur = L.i32CurDirection;
        // A direction that does not fit the device mode leaves C without area along the sweep.
        C = {0, 0, 0, 0};
        if (landscape) {
            C.bottom = even(maskH);
            if (twoSides) {
                // The first unit's limits are negative and counted from its inner end, so tw
                // shifts them into place; the second unit's start at maskW - tw. With scale 0.25,
                // tw 250 and maskW 400, a left of -600 gives 100 and a right of 800 gives 350.
                C.left = even_up(scale * float(r1.left) + float(tw));
                C.right = even_t(scale * float(r2.right) + float(maskW - tw));
            } else if (cur == KVNE_DIR_X_POS) {
                // A one-sided sweep to X_POS has the second unit filling the thumbnail from column
                // 0, so no shift is needed.
                C.left = even_up(scale * float(r2.left));
                C.right = even_t(scale * float(r2.right));
            } else if (cur == KVNE_DIR_X_NEG) {
                C.left = even_up(scale * float(r1.left) + float(tw));
                C.right = even_t(scale * float(r1.right) + float(tw));
            }
        } else {
            C.right = even(maskW);
            if (twoSides) {
                // The portrait branches repeat the landscape ones with rows for columns: Y_NEG
                // uses the second unit like X_POS, and Y_POS the first unit like X_NEG.
                C.top = even_up(scale * float(r1.top) + float(th));
                C.bottom = even_t(scale * float(r2.bottom) + float(maskH - th));
            } else if (cur == KVNE_DIR_Y_NEG) {
                C.top = even_up(scale * float(r2.top));
                C.bottom = even_t(scale * float(r2.bottom));
            } else if (cur == KVNE_DIR_Y_POS) {
                C.top = even_up(scale * float(r1.top) + float(th));
                C.bottom = even_t(scale * float(r1.bottom) + float(th));
            }
        }
        ZVT_LOGE("dbgKVNE_UpdateUIImage 5_2, rect[%d %d %d %d] !\n", C.left, C.top, C.right, C.bottom);
    }

    // Step 9: the output thumbnail; true when *pRect was written.
    bool output(QimrRect* pRect, bool* wrote) {
        // Has two forms. Without a caller's rectangle the output keeps the full mask size, black
        // outside the covered part; with one, the output is only the covered part and *pRect tells
        // where it lies.
        QimrImage& out = e.OutputThumbImage;
        QimrImage& mask = e.MaskThumbImage;
        const int32_t maskW = mask.i32Width, maskH = mask.i32Height;
        if (!pRect) {
            if (!has_pixels(out))
                MPL_InitializeMatrix(&out, mask.u32PixelFormat, maskW, maskH, mask.pi32Pitch[0], kBlack, 1, 1, mgr);
            // The buffer is kept between calls, so the last thumbnail has to be wiped before the
            // covered part is copied in. If C is empty, the output stays black.
            if (MPL_InitializeColor(&out, nullptr, kBlack, mgr) != MERR_NONE) {
                ZVT_LOGE("dbgMPL_InitializeColor in dbgKVNE_UpdateUIImage return error !\n");
                return false;
            }
            if (has_area(C) && MPL_ScanMatrixToMatrix(&mask, &C, &out, &C, pool) != MERR_NONE) {
                ZVT_LOGE("dbgMPL_ScanMatrixToMatrix in dbgKVNE_UpdateUIImage return error !\n");
                return false;
            }
            if (MPL_FilpMatrix(&out, nullptr, 1, mgr) != MERR_NONE) {
                ZVT_LOGE(landscape ? "dbgMPL_FilpMatrix landscape in dbgKVNE_UpdateUIImage return error !\n"
                                   : "dbgMPL_FilpMatrix portrait in dbgKVNE_UpdateUIImage return error !\n");
                return false;
            }
            return true;
        }
        // The crop's size follows C and can change with each call, so the old buffer is given back
        // before a new crop is made.
        if (has_pixels(out) && MPL_ReleasePixelBuffer(&out, mgr) != MERR_NONE) {
            ZVT_LOGE("dbgMPL_ReleasePixelBuffer in dbgKVNE_UpdateUIImage return error !\n");
            return false;
        }
        if (MPL_CropMatrix(&mask, &C, &out, mgr) != MERR_NONE) {
            ZVT_LOGE("dbgMPL_CropMatrix in dbgKVNE_UpdateUIImage return error !\n");
            return false;
        }
        const uint32_t r = MPL_FilpMatrix(&out, nullptr, landscape ? 1u : 2u, mgr);
        // The rectangle has to be mirrored along the sweep like the pixels: with maskW 400,
        // columns 100 to 350 become 50 to 300.
        C = landscape ? QimrRect{maskW - C.right, C.top, maskW - C.left, C.bottom}
                      : QimrRect{C.left, maskH - C.bottom, C.right, maskH - C.top};
        ZVT_LOGE("dbgKVNE_UpdateUIImage 5_2, filp rect[%d %d %d %d] !\n", C.left, C.top, C.right, C.bottom);
        *pRect = C;
        *wrote = true;
        // Checked only after the rectangle is handed over, because by now the output already holds
        // the new crop, whether or not the flip succeeded.
        if (r != MERR_NONE) {
            ZVT_LOGE(landscape ? "dbgMPL_FilpMatrix landscape in dbgKVNE_UpdateUIImage return error !\n"
                               : "dbgMPL_FilpMatrix portrait in dbgKVNE_UpdateUIImage return error !\n");
            return false;
        }
        return true;
    }
};

// Step 12: rows (landscape) or columns (portrait) cut by the margin; false when nothing was cut.
bool margin_cut(KVNEEngine& e, bool landscape) {
    const float m = e.fAbnormalMargin;
    // Written as a negated comparison so that a NaN margin also means no cut.
    if (!(std::fabs(double(m)) > 0.001)) return false;
    QimrImage& out = e.OutputThumbImage;
    QimrImage& cut = e.OutputCropThumbImage;
    if (has_pixels(cut)) MPL_ReleasePixelBuffer(&cut, e.hEngineBuffer);
    const int32_t n = landscape ? out.i32Height : out.i32Width;
    // Half the margin goes at each side: n = 200 and m = 0.1 give a start of 10.5 and a length of
    // 181 before even_t makes them whole even numbers.
    const int32_t t = even_t(double(float(n) * (m * 0.5f)) + 0.5);
    const int32_t len = even_t(float(n) * (1.0f - m) + 1.0f);
    const QimrRect r = landscape ? QimrRect{0, t, out.i32Width, t + len} : QimrRect{t, 0, t + len, out.i32Height};
    if (!has_pixels(out) || MPL_CropMatrix(&out, &r, &cut, e.hEngineBuffer) != MERR_NONE || !has_pixels(cut))
        return false;
    // Takes the size from the image really cut, and moves only the far edge. rcProgressBarThumb
    // must therefore already hold this call's rectangle, which the caller sees to.
    if (landscape)
        e.rcProgressBarThumb.bottom = e.rcProgressBarThumb.top + cut.i32Height;
    else
        e.rcProgressBarThumb.right = e.rcProgressBarThumb.left + cut.i32Width;
    return true;
}

}  // namespace

extern "C" {

// Checks the offset, sizes the unit area, runs the Rebuild steps, and then settles the rectangle
// and image that the engine hands out. Those last steps also run after a failed rebuild, whereas
// the early returns leave both as they were.
ZVT_API void KVNE_UpdateUIImage(KVNEEngine* pEngine, QimrRect* pProgressBarThumbRect) {
    ZVT_LOGE("dbgAssertUpdateUIImage finish end !\n");
    if (!pEngine || !pEngine->pLumidorParam) {
        ZVT_LOGE("The value should not be null.\n");
        return;
    }
    KVNEEngine& e = *pEngine;
    KVNELumidorParameter& L = *e.pLumidorParam;
    const QimrPoint o = e.ptProgressBarThumbOffset;
    const int32_t srcW = e.ThumbSrcImage.i32Width, srcH = e.ThumbSrcImage.i32Height;
    const int32_t resW = e.ThumbResultImage.i32Width, resH = e.ThumbResultImage.i32Height;
    // Widened to 64 bits first, because the absolute value of the lowest 32-bit integer does not
    // fit in 32 bits.
    const int64_t ax = std::llabs(int64_t(o.x)), ay = std::llabs(int64_t(o.y));
    const bool landscape = L.i32DeviceMode == LUMIDOR_LANSCAPE;
    // Along the sweep the limit is where the centred preview and the panorama stop overlapping:
    // srcW 100 and resW 400 allow offsets below 250. Across the sweep the offset must stay below
    // the panorama's own size. Other device modes are not checked.
    if ((landscape && !(ay < resH && ax < (srcW + resW) / 2)) ||
        (L.i32DeviceMode == LUMIDOR_PORTRAIT && !(ax < resW && ay < (srcH + resH) / 2))) {
        // Far outside the panorama the preview cannot be placed: the last thumbnail stays.
        ZVT_LOGE("The value should be true.\n");
        ZVT_LOGE("dbgAssertUpdateUIImage finish end !\n");
        return;
    }
    // The values fill Rebuild's members in their declared order, so reordering those members
    // breaks this line.
    Rebuild b{e, L, e.hEngineBuffer, e.pParallelEngine, landscape, (L.u32ModeFlags & KVNE_MODE_TWO_SIDES) != 0};
    ZVT_LOGE("thumbnail image format 0x%x !\n", e.ThumbResultImage.u32PixelFormat);
    const uint32_t start = gettime();
    if (!b.twoSides) {
        b.tw = resW, b.th = resH;
    } else if (landscape) {
        // Each side gets half of the combined width, made even: srcW 100 and resW 400 give 500 / 4
        // * 2 = 250. The two sides then overlap in the middle by 100, the width of the preview.
        b.tw = ((srcW + resW) / 4) * 2, b.th = srcH;
    } else {
        b.tw = srcW, b.th = ((srcH + resH) / 4) * 2;
    }
    bool wrote = false;
    ZVT_LOGE("dbgKVNE_UpdateUIImage 1 !\n");
    if (MPL_InitializeMatrix(&b.tmp, e.ThumbResultImage.u32PixelFormat, b.tw, b.th, b.tw, nullptr, 1, 1, b.mgr) !=
        MERR_NONE) {
        ZVT_LOGE("dbgMPL_InitializeMatrix in dbgKVNE_UpdateUIImage return error !\n");
    } else {
        ZVT_LOGE("dbgKVNE_UpdateUIImage 2 !\n");
        bool ok = b.place_unit();
        // Has to come between place_unit and add_preview: earlier it would lack the newest strip,
        // and later it would wipe out the preview.
        if (ok && MPL_CropMatrix(&e.ThumbResultImage, nullptr, &e.MaskThumbImage, b.mgr) != MERR_NONE) {
            ZVT_LOGE("dbgMPL_CropMatrix in dbgAddMaskToInternalUIImage return error !\n");
            ok = false;
        }
        ok = ok && b.add_preview();
        if (ok && (L.u32ModeFlags & KVNE_MODE_STILL_CAPTURE)) ok = b.add_targets();
        // Released on every path: the temporary image comes from the engine's block.
        ZVT_LOGE("dbgKVNE_UpdateUIImage 4 !\n");
        if (MPL_ReleasePixelBuffer(&b.tmp, b.mgr) != MERR_NONE) {
            ZVT_LOGE("dbgMPL_ReleasePixelBuffer in dbgKVNE_UpdateUIImage return error !\n");
            ok = false;
        }
        if (ok) {
            ZVT_LOGE("dbgKVNE_UpdateUIImage 5 !\n");
            e.OutputThumbImage.u32PixelFormat = e.MaskThumbImage.u32PixelFormat;
            ZVT_LOGE("dbgKVNE_UpdateUIImage 5_1 !\n");
            b.covered();
            if (b.output(pProgressBarThumbRect, &wrote)) ZVT_LOGE("dbgKVNE_UpdateUIImage 6 !\n");
        }
    }
    uint32_t cost = 0;
    calc_time(start, gettime(), &cost);
    ZVT_LOGE("dbgKVNE_UpdateUIImage performance total cost [%dms]!\n", int32_t(cost));
    ZVT_LOGE("UpdateUIRect[%d %d %d %d] !\n", b.C.left, b.C.top, b.C.right, b.C.bottom);
    ZVT_LOGE("dbgKVNE_UpdateUIImage 7 !\n");
    // A rebuild that failed before writing the caller's rectangle keeps the engine's, which still
    // describes the thumbnail handed out.
    if (pProgressBarThumbRect) {
        if (wrote) e.rcProgressBarThumb = *pProgressBarThumbRect;
    } else {
        // Without a caller's rectangle the thumbnail is the full-size output, so its rectangle
        // starts at 0,0. margin_cut may still shorten it below.
        e.rcProgressBarThumb = {0, 0, e.OutputThumbImage.i32Width, e.OutputThumbImage.i32Height};
    }
    // A failed cut hands out the uncut thumbnail; an output without pixels is not handed out.
    if (margin_cut(e, landscape))
        e.pProgressBarThumbImage = &e.OutputCropThumbImage;
    else
        e.pProgressBarThumbImage = has_pixels(e.OutputThumbImage) ? &e.OutputThumbImage : nullptr;
}

}  // extern "C"
