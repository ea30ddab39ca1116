// The thumbnail panorama at track scale: one unit image per sweep side, grown frame by frame by a
// band match, a placement correction, a narrow blend strip and a copy of the new part.
//
// Directions 1 and 3 keep their buffer rectangles in coordinates from the unit image's far end
// (negative x or y). The image library only takes rectangles inside an image, so those rectangles
// are translated by the unit's extent whenever the unit image is read or written.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt::sat_i32;

// A band at or under its limit gets level 1, and AlignResultAndFrame then returns a zero
// correction without building a pyramid, so the chain continues on the caller's step alone. For
// wider bands the same limits stop the halving and so bound the coarsest level.
constexpr int32_t kSingleLevelWidth = 16;   // a match band this narrow is not searched
constexpr int32_t kSingleLevelHeight = 18;

int32_t width_of(const QimrRect& r) { return r.right - r.left; }
int32_t height_of(const QimrRect& r) { return r.bottom - r.top; }
// Clearing the low bits rounds toward minus infinity, also for the negative coordinates of
// directions 1 and 3: round4(-5) is -8, not -4. Callers that need the next multiple up add 3
// first, or 1 for round2.
int32_t round4(int32_t v) { return v & ~3; }
int32_t round2(int32_t v) { return v & ~1; }
bool along_width(int32_t dir) { return dir == KVNE_DIR_X_POS || dir == KVNE_DIR_X_NEG; }

// Rounds to the nearest integer, with halves going to even in the default rounding mode, and
// saturates instead of overflowing: 5 at scale 0.5 is 2.5 and gives 2.
int32_t to_track_pixels(int32_t v, float scale) { return sat_i32(std::nearbyint(double(float(v) * scale))); }

// With the origin from unit_origin this turns a far-end rectangle into one inside the image: in a
// unit 1000 wide, the columns [-300, -180) become [700, 820). The size is unchanged.
QimrRect shifted(const QimrRect& r, int32_t ox, int32_t oy) {
    return QimrRect{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
}

// Origin of a unit's rectangles inside its image: the far end for directions 1 and 3.
void unit_origin(const QimrImage* unit, int32_t dir, int32_t* ox, int32_t* oy) {
    *ox = dir == KVNE_DIR_X_NEG ? unit->i32Width : 0;
    *oy = dir == KVNE_DIR_Y_POS ? unit->i32Height : 0;
}

uint32_t now_ms() { return gettime(); }

// The level and the final cut of a match band of extent w: halvings until w is at most limit.
int32_t band_level(int32_t w, int32_t limit, int32_t* cut) {
    int32_t level = 1, v = w;
    // With w = 100 and limit 16 the values run 100, 50, 25, 12, which gives level 4 and a cut of
    // 12 << 3 = 96. Dropping the remainders makes the cut a multiple of 2^(level - 1) no larger
    // than w, so it halves evenly down to the coarsest level.
    while (v > limit) {
        v >>= 1;
        ++level;
    }
    *cut = v << (level - 1);
    return level;
}

// Log texts that differ by direction. They have no influence on the return codes.
struct ChainNames {
    const char* border;   // placement check
    const char* chain;    // chain failure
    const char* blend;    // blend failure
};

// run_chain indexes this table with the direction itself and no range check, so the rows must stay
// in the numeric order of the direction constants and the caller must pass one of the four.
const ChainNames kNames[4] = {
    {"Set top and bottom error !!\n", "CalcMatchRect_L2R return error !\n", "BlendResultAndFrame return error.\n"},
    {"Set top and bottom error !!\n", "CalcMatchRect_R2L return error !\n", "BlendResultAndFrame return error.\n"},
    {"Set left and right error !!\n", "CalcMatchRect_T2B return error !\n", "iStep5_LumidorBlend_T2B return error.\n"},
    {"Set left and right error !!\n", "CalcMatchRect_B2T return error !\n", "iStep5_BlendResultAndFrame return error.\n"},
};

// Only crossed edges count; an empty rectangle with equal edges is not inverted.
bool inverted(const QimrRect& r) { return r.right < r.left || r.bottom < r.top; }

// One direction's chain: band, match, correction, blend strip, copy. Changes ptAllOffset, F and B
// only where it has passed the match and the copy respectively.
int32_t run_chain(KVNEStitchParameter* st, KVNELumidorUnit* unit, QimrImage* track, const QimrRect* prcCrop,
                  const QimrPoint* s, QimrImage* U, McvParallelEngine* pool, int32_t dir) {
    const int32_t W = track->i32Width, H = track->i32Height;
    const ChainNames& names = kNames[dir];
    const QimrRect c = *prcCrop;
    // F and B alias the stitch state, while f and b are working copies, so a return before the
    // copy leaves the stored rectangles as they were. f is in track image coordinates and b in
    // buffer coordinates. F supplies the last frame's position across the sweep, and B the filled
    // part of the unit.
    QimrRect& F = st->rcFrame;
    QimrRect& B = st->rcBuffer;
    QimrRect f = c, b = B;
    int32_t level = 1;
    int32_t res;

    ZVT_LOGE("Format=%x !\n", track->u32PixelFormat);
    // The part of the new frame that the buffer already shows, and the buffer's end of that size.
    switch (dir) {
        // With a crop of [0, 200), a step of 20 and B.right = 300, the overlap is f = [0, 180) and
        // b = [120, 300): frame column 0 lies on buffer column 120.
        case KVNE_DIR_X_POS:
            f.right = std::min(c.right - s->x, W);
            b.left = std::max(0, B.right - width_of(f));
            break;
        // The mirror case: a step of -20 makes the overlap start 20 columns into the crop, and it
        // is matched against the left end of the buffer, whose coordinates end at 0.
        case KVNE_DIR_X_NEG:
            f.left = std::max(0, c.left - s->x);
            b.right = std::min(0, B.left + width_of(f));
            break;
        // The y step counts the other way from the x step, so it is added: a crop bottom of 200
        // and a step of -20 end the overlap at 180.
        case KVNE_DIR_Y_NEG:
            f.bottom = std::min(c.bottom + s->y, H);
            b.top = std::max(0, B.bottom - height_of(f));
            break;
        default:
            f.top = std::max(0, c.top + s->y);
            b.bottom = std::min(0, B.top + height_of(f));
            break;
    }
    // Both calls shrink f and b alike to a band in the middle of the overlap and choose the
    // pyramid level. Only the edges along the sweep matter here, since the other pair is
    // overwritten below.
    if (along_width(dir)) {
        res = SetMatchRectWidthAndPyrLevel(&b, &f, W, &level, W, s->x, st->i32MatchBandY, dir);
    } else {
        res = SetMatchRectHeightAndPyrLevel(&b, &f, &level, H, s->y, st->i32MatchBandX, dir);
    }
    if (res != MERR_NONE) {
        ZVT_LOGE(along_width(dir) ? "SetMatchRectWidthAndPyrLevel return error !\n"
                                  : "SetMatchRectHeightAndPyrLevel return error !\n");
        ZVT_LOGE("%s", names.chain);
        return res;
    }

    // Placement across the sweep from the last frame's rectangle.
    bool borderBad;
    if (along_width(dir)) {
        // The buffer keeps its whole filled height, and the frame rectangle follows the step from
        // where the last frame lay, taking its height from b.
        f.top = F.top + s->y;
        b.top = B.top;
        b.bottom = B.bottom;
        f.bottom = f.top + height_of(b);
        // The frame rectangle would start above the image. With F.top = 4 and a step of -10 it
        // would start at -6, so f.top becomes 0 and the buffer gives up its first 6 rows.
        if (s->y < 0 && -s->y > F.top) {
            f.top = 0;
            b.top = B.top + (-s->y - F.top);
            f.bottom = b.bottom - b.top;
        } else if (s->y >= 0 && F.bottom + s->y > H) {
            b.bottom = B.bottom - (F.bottom + s->y - H);
            f.bottom = f.top + height_of(b);
        }
        borderBad = b.top < 0 || b.bottom > H || f.top < 0 || f.bottom > H;
    } else {
        // The x step is subtracted where the y step is added; AdjustRectByDxDy uses the same signs
        // for the match correction.
        f.left = F.left - s->x;
        b.left = B.left;
        b.right = B.right;
        f.right = f.left + width_of(b);
        if (f.left < 0) {
            b.left += -f.left;
            f.left = 0;
        }
        if (f.right > W) {
            b.right -= f.right - W;
            f.right = W;
        }
        borderBad = b.left < 0 || b.right > W || f.left < 0 || f.right > W;
    }
    // These three checks come before the match, so a rejected frame leaves the accumulated offset
    // unchanged. Crossed edges are tested first, because the clipping above can push one edge past
    // the other when the step across the sweep is larger than the remaining overlap.
    if (width_of(f) < 0 || height_of(f) < 0 || width_of(b) < 0 || height_of(b) < 0) {
        ZVT_LOGE("Set self size error !!\n");
        ZVT_LOGE("%s", names.chain);
        return KVNE_ERR_SIZE;
    }
    if (borderBad) {
        ZVT_LOGE("%s", names.border);
        ZVT_LOGE("%s", names.chain);
        return KVNE_ERR_SIZE;
    }
    // The matcher sizes both pyramids from the frame rectangle alone, so the two rectangles must
    // have the same extent.
    if (width_of(f) != width_of(b) || height_of(f) != height_of(b)) {
        ZVT_LOGE("Set rect size error !!\n");
        ZVT_LOGE("%s", names.chain);
        return KVNE_ERR_SIZE;
    }

    int32_t dx = 0, dy = 0;
    // dx and dy are the correction to the caller's step, not the whole movement. They stay 0 when
    // the band is too narrow to search.
    res = AlignResultAndFrame(st, U, &b, track, &f, level, &dx, &dy, pool);
    if (res != MERR_NONE) {
        ZVT_LOGE("AlignResultAndFrame return error.\n");
        return res;
    }
    // The offset sums step plus correction over the frames. It is updated as soon as the match
    // succeeds, so it stays advanced even if a later stage returns an error.
    unit->ptAllOffset.x += s->x + dx;
    unit->ptAllOffset.y += s->y + dy;

    // B is still the extent before this frame, which is what the corrected buffer rectangle has to
    // be held against.
    res = AdjustRectByDxDy(&b, &f, &B, W, H, dx, dy, dir);
    if (res != MERR_NONE) {
        ZVT_LOGE("AdjustRectByDxDy return error.\n");
        return res;
    }
    const bool wide = along_width(dir);
    // From here on f and b are no longer the match band but the narrow strip in which old and new
    // pixels are mixed.
    res = SetBlendRectAndProtect(&f, &b, wide ? st->i32BlendWidth : st->i32BlendHeight, dir,
                                 wide ? st->i32MarginY : st->i32MarginX, wide ? U->i32Width : U->i32Height);
    if (res != MERR_NONE) {
        ZVT_LOGE("SetBlendRectAndProtect return error.\n");
        return res;
    }
    // The image that lies first along the axis goes first.
    if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) {
        res = BlendResultAndFrame(U, &b, track, &f, 0, dir, st->hStitchBuffer);
    } else {
        res = BlendResultAndFrame(track, &f, U, &b, 0, dir, st->hStitchBuffer);
    }
    if (res != MERR_NONE) {
        ZVT_LOGE("%s", names.blend);
        return res;
    }
    // This must follow the blend. The mixed strip was written into the track image, and the copy
    // starts at that strip, so it carries the mixed pixels into the unit together with the new
    // part. CopyFrame only reads the crop, so casting away const leads to no write there.
    res = CopyFrame(track, const_cast<QimrRect*>(prcCrop), &f, U, &b, &st->rcCopied, dir,
                    wide ? st->i32MarginY : st->i32MarginX, pool);
    if (res != MERR_NONE) {
        ZVT_LOGE("CopyFrame return error.\n");
        return res;
    }

    if (wide) {
        // Only the position across the sweep is kept for the next frame; the next overlap along
        // the sweep is derived from the crop and the step.
        F.top = f.top;
        F.bottom = f.bottom;
        // Counts the rows between even bounds inside b: for [3, 101) that is 100 - 4 = 96. Below
        // the margin the strip has become too thin to go on.
        if (round2(b.bottom) - round2(b.top + 1) < st->i32MarginY) {
            ZVT_LOGE("Image size is too small !\n");
            return KVNE_ERR_SIZE;
        }
        // Only the growing edge moves; the opposite one stays where the sweep began. CopyFrame has
        // already extended b to the end of the new part.
        if (dir == KVNE_DIR_X_POS) {
            B.right = b.right;
        } else {
            B.left = b.left;
        }
        // b started from B's rows and has only been trimmed since, so the common extent across the
        // sweep can shrink from frame to frame but does not grow back.
        B.top = b.top;
        B.bottom = b.bottom;
    } else {
        F.left = f.left;
        F.right = f.right;
        if (round2(b.right) - round2(b.left + 1) < st->i32MarginX) {
            ZVT_LOGE("Image size is too small !\n");
            return KVNE_ERR_SIZE;
        }
        if (dir == KVNE_DIR_Y_NEG) {
            B.bottom = b.bottom;
        } else {
            B.top = b.top;
        }
        B.left = b.left;
        B.right = b.right;
    }
    return MERR_NONE;
}

}  // namespace

extern "C" {

// Narrows an overlap to a band around its middle, moves the buffer rectangle by the same amount
// and trims both to a width that suits the pyramid. On entry the two rectangles must show the same
// scene part, since only differences of the frame's edges are carried over to the buffer.
ZVT_API int32_t SetMatchRectWidthAndPyrLevel(QimrRect* prcBuffer, QimrRect* prcFrame, int32_t i32UnitWidth,
                                             int32_t* pi32Level, int32_t i32Width, int32_t i32StepX,
                                             int32_t i32Band, int32_t i32Direction) {
    (void)i32UnitWidth;
    if (!prcBuffer || !prcFrame || !pi32Level) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect& f = *prcFrame;
    QimrRect& b = *prcBuffer;
    f.left = std::max(f.left, 0);
    f.right = std::min(f.right, i32Width);
    // The middle of the overlap when the crop spans the whole width. With width 200, a step of 20
    // gives [0, 180) and m = 90, and a step of -20 gives [20, 200) and m = 110.
    const int32_t m = (i32Width - i32StepX) / 2;
    // The smallest of the three limits keeps the band symmetric around m, within the requested
    // size and inside the overlap. It is negative when m lies outside the overlap, as with a step
    // too large for the crop.
    const int32_t half = std::min({m - f.left, i32Band / 2, f.right - m});
    if (half < 0) {
        ZVT_LOGE("i32RectWidth < 0 !\n");
        return MERR_INVALID_PARAM;
    }
    // Makes the left edge even while the width stays 2 * half; an odd m - half moves the band one
    // column left. With m = 90 and a band of 64, half is 32, q is 29 and f becomes [58, 122).
    const int32_t q = (m - half) / 2;
    const QimrRect old = f;
    f.left = 2 * q;
    f.right = 2 * (q + half);
    if (i32Direction == KVNE_DIR_X_POS) {
        // Moving b by the same 58 columns takes its left edge from 120 to 178 and keeps the pair
        // 120 columns apart.
        b.left += f.left - old.left;
        b.right = b.left + width_of(f);
    } else if (i32Direction == KVNE_DIR_X_NEG) {
        // In this direction the right ends are the ones aligned on entry, so the shift is measured
        // there.
        b.right += f.right - old.right;
        b.left = b.right - width_of(f);
    } else {
        // For another direction the band is undone, so f and b only receive the trimming below.
        f = old;
    }
    int32_t cut = 0;
    *pi32Level = band_level(width_of(f), kSingleLevelWidth, &cut);
    // Both rectangles lose columns at the right end, so their left edges stay aligned. A width of
    // 64 halves to 32 and 16, which gives level 3 and no loss.
    f.right = f.left + cut;
    b.right = b.left + cut;
    return MERR_NONE;
}

// The counterpart for vertical sweeps, with the same centring, even edges and trimming. Unlike the
// width version it does not clip the frame rectangle to the image, so the caller must do that;
// run_chain does so on the edge it moves.
ZVT_API int32_t SetMatchRectHeightAndPyrLevel(QimrRect* prcBuffer, QimrRect* prcFrame, int32_t* pi32Level,
                                              int32_t i32Height, int32_t i32StepY, int32_t i32Band,
                                              int32_t i32Direction) {
    if (!prcBuffer || !prcFrame || !pi32Level) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect& f = *prcFrame;
    QimrRect& b = *prcBuffer;
    // The step is added because y steps count the other way: height 200 and step -20 give the
    // overlap [0, 180) and its middle 90.
    const int32_t m = (i32Height + i32StepY) / 2;
    const int32_t half = std::min({m - f.top, i32Band / 2, f.bottom - m});
    if (half < 0) {
        ZVT_LOGE("i32RectWidth < 0 !\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t q = (m - half) / 2;
    const QimrRect old = f;
    f.top = 2 * q;
    f.bottom = 2 * (q + half);
    if (i32Direction == KVNE_DIR_Y_NEG) {
        b.top += f.top - old.top;
        b.bottom = b.top + height_of(f);
    } else if (i32Direction == KVNE_DIR_Y_POS) {
        b.bottom += f.bottom - old.bottom;
        b.top = b.bottom - height_of(f);
    } else {
        f = old;
    }
    int32_t cut = 0;
    *pi32Level = band_level(height_of(f), kSingleLevelHeight, &cut);
    f.bottom = f.top + cut;
    b.bottom = b.top + cut;
    return MERR_NONE;
}

// Measures the residual shift between the buffer band and the frame band with two luminance
// pyramids. The direction is read from pStitch and decides how the buffer rectangle is translated,
// so it must agree with the one the rectangles were built for.
ZVT_API int32_t AlignResultAndFrame(KVNEStitchParameter* pStitch, QimrImage* pUnitImage, QimrRect* prcBuffer,
                                    QimrImage* pTrackImage, QimrRect* prcFrame, int32_t i32Level, int32_t* pdx,
                                    int32_t* pdy, McvParallelEngine* pool) {
    if (!pStitch || !pUnitImage || !prcBuffer || !pTrackImage || !prcFrame || !pdx || !pdy) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    *pdx = *pdy = 0;
    if (i32Level < 2) return MERR_NONE;
    const uint32_t t0 = now_ms();
    const MMemMgr mgr = pStitch->hStitchBuffer;
    const int32_t dir = pStitch->i32Direction;
    int32_t ox, oy;
    unit_origin(pUnitImage, dir, &ox, &oy);
    const QimrRect rb = shifted(*prcBuffer, ox, oy);
    const QimrRect& rf = *prcFrame;
    const int32_t w = width_of(rf), h = height_of(rf);
    // One pointer per level. Entry 0 is not used: the finest level built is 1, at half size,
    // filled straight from the images.
    const uint32_t bytes = uint32_t(i32Level) * uint32_t(sizeof(QimrImage*));
    auto* pyr1 = static_cast<QimrImage**>(MMemAlloc(mgr, bytes));
    auto* pyr2 = static_cast<QimrImage**>(MMemAlloc(mgr, bytes));
    int32_t res = MERR_NONE;
    // The stamps start equal, so the performance line shows zeros for stages that did not run.
    uint32_t t1 = t0, t2 = t0, t3 = t0, t4 = t0;
    if (!pyr1 || !pyr2) {
        ZVT_LOGE("Alloc memory error. \n");
        res = MERR_NO_MEMORY;
    } else {
        // The release below also runs when an allocation stops halfway, so the entries must be
        // null rather than garbage by then.
        std::memset(pyr1, 0, bytes);
        std::memset(pyr2, 0, bytes);
        const int32_t last = i32Level - 1;
        if ((res = int32_t(MPL_AllocPyramid2x2(pyr1, w, h, w, 1, last, QIMR_PAF_GRAY, 4, 2, 4, mgr))) != MERR_NONE) {
            ZVT_LOGE("MPL_AllocPyrMem Pyr1 return error.\n");
        } else if ((res = int32_t(MPL_AllocPyramid2x2(pyr2, w, h, w, 1, last, QIMR_PAF_GRAY, 4, 2, 4, mgr))) !=
                   MERR_NONE) {
            ZVT_LOGE("MPL_AllocPyrMem Pyr2 return error.\n");
        }
        t1 = now_ms();
        // Each stage runs only while res is still clean. A failure falls through to the common
        // release at the end instead of returning, so the pyramids are given back on every path.
        if (res == MERR_NONE &&
            (res = int32_t(MPL_LuminanceScaleMatrix_Pow2(pUnitImage, &rb, pyr1[1], mgr))) != MERR_NONE) {
            ZVT_LOGE("MPL_LuminanceScaleMatrix_Pow2 ppPyr1 return error");
        }
        if (res == MERR_NONE &&
            (res = int32_t(MPL_LuminanceScaleMatrix_Pow2(pTrackImage, &rf, pyr2[1], mgr))) != MERR_NONE) {
            ZVT_LOGE("MPL_LuminanceScaleMatrix_Pow2 ppPyr2 return error");
        }
        t2 = now_ms();
        // With level 2 the half-size image is the only one, and there is nothing coarser to derive
        // from it.
        if (res == MERR_NONE && last > 1) {
            if ((res = int32_t(MPL_InitializePyramid2x2(pyr1[1], pyr1, 2, last, mgr))) != MERR_NONE) {
                ZVT_LOGE("MPL_InitializePyramid Pyr1 return error.\n");
            } else if ((res = int32_t(MPL_InitializePyramid2x2(pyr2[1], pyr2, 2, last, mgr))) != MERR_NONE) {
                ZVT_LOGE("MPL_InitializePyramid Pyr2 return error.\n");
            }
        }
        t3 = now_ms();
        if (res == MERR_NONE) {
            int32_t mx = 0, my = 0;
            res = int32_t(MPL_PyramidMatch(pyr1, pyr2, 1, last, &mx, &my, dir, nullptr, 2, mgr, pool));
            if (res != MERR_NONE) {
                // The match result is in pixels of the half-size level, hence the factor 2 here,
                // and y changes sign to follow the convention of the step: mx = 3 and my = -2
                // become dx = 6 and dy = 4.
                ZVT_LOGE("MPL_PyramidMatch return error.\n");
            } else {
                *pdx = 2 * mx;
                *pdy = -2 * my;
                ZVT_LOGE("dx dy [%d %d]", *pdx, *pdy);
            }
        }
        t4 = now_ms();
        MPL_ReleasePyramid(mgr, pyr1, 1, last);
        MPL_ReleasePyramid(mgr, pyr2, 1, last);
    }
    MMemFree(mgr, pyr1);
    MMemFree(mgr, pyr2);
    ZVT_LOGE("Performance Align %dx%d: alloc memory [%dms], create [%dms], initial [%dms], match [%dms]\n", w, h,
             int32_t(t1 - t0), int32_t(t2 - t1), int32_t(t3 - t2), int32_t(t4 - t3));
    return res;
}

// Applies the match correction. Along the sweep the buffer rectangle moves and may not leave
// prcLimit; across it the frame rectangle moves and may not leave the track image. Whatever is cut
// from one rectangle is cut from the other, so both keep the same size and still show the same
// scene part.
ZVT_API int32_t AdjustRectByDxDy(QimrRect* prcBuffer, QimrRect* prcFrame, const QimrRect* prcLimit,
                                 int32_t i32Width, int32_t i32Height, int32_t dx, int32_t dy,
                                 int32_t i32Direction) {
    if (!prcBuffer || !prcFrame || !prcLimit) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect& b = *prcBuffer;
    QimrRect& f = *prcFrame;
    const QimrRect& B = *prcLimit;
    auto too_fast = [] {
        ZVT_LOGE("Match judge move too quickly !\n");
        return KVNE_ERR_TOO_FAST;
    };
    auto wrong_way = [] {
        ZVT_LOGE("Match judge move direction error !\n");
        return KVNE_ERR_MATCH_DIRECTION;
    };
    switch (i32Direction) {
        case KVNE_DIR_X_POS:
            if (dx < 0) {
                if (b.left + dx < B.left || b.right + dx < B.left) return too_fast();
                b.left += dx;
                b.right += dx;
            } else {
                if (b.left + dx > B.right) return too_fast();
                b.left += dx;
                b.right += dx;
                // The moved band may reach past the filled columns, where there is nothing to
                // blend with. With B.right = 300, b = [178, 242) and dx = 70, b becomes [248,
                // 312); 12 columns are cut, giving b = [248, 300) and f = [58, 110).
                if (b.right > B.right) {
                    f.right -= b.right - B.right;
                    b.right = B.right;
                }
            }
            break;
        case KVNE_DIR_X_NEG:
            // The buffer grows to the left here, so a negative dx goes toward the growing edge and
            // is trimmed there, while a positive one goes back toward the start of the sweep and
            // is refused once it passes B.right.
            if (dx < 0) {
                if (b.right + dx < B.left) return too_fast();
                b.left += dx;
                b.right += dx;
                if (b.left < B.left) {
                    f.left += B.left - b.left;
                    b.left = B.left;
                }
            } else {
                if (b.left + dx > B.right || b.right + dx > B.right) return wrong_way();
                b.left += dx;
                b.right += dx;
            }
            break;
        case KVNE_DIR_Y_NEG:
            if (dy < 0) {
                // The buffer's y moves by -dy, so a negative dy shifts the band down, toward the
                // growing edge of this direction.
                if (b.top - dy > B.bottom) return too_fast();
                b.top -= dy;
                b.bottom -= dy;
                if (b.bottom > B.bottom) {
                    f.bottom -= b.bottom - B.bottom;
                    b.bottom = B.bottom;
                }
            } else {
                if (b.top - dy < B.top || b.bottom - dy < B.top) return wrong_way();
                b.top -= dy;
                b.bottom -= dy;
            }
            break;
        case KVNE_DIR_Y_POS:
            if (dy < 0) {
                if (b.top - dy > B.bottom || b.bottom - dy > B.bottom) return wrong_way();
                b.top -= dy;
                b.bottom -= dy;
            } else {
                // Here the growing edge is the top, so a positive dy leads toward it and the
                // trimming happens at the upper ends.
                if (b.bottom - dy < B.top) return too_fast();
                b.top -= dy;
                b.bottom -= dy;
                if (b.top < B.top) {
                    f.top += B.top - b.top;
                    b.top = B.top;
                }
            }
            break;
        default:
            // An unknown direction leaves both rectangles untouched and also skips the correction
            // across the sweep.
            return MERR_NONE;
    }
    // Across the sweep the frame rectangle moves; at the track image's border the buffer gives up
    // the same rows or columns.
    if (along_width(i32Direction)) {
        f.top += dy;
        f.bottom += dy;
        // With f.top = 2 and dy = -5 the frame would start at -3; it is set to 0 and b.top moves
        // down 3 rows, so the rows still correspond.
        if (f.top < 0) {
            b.top += -f.top;
            f.top = 0;
        }
        if (f.bottom > i32Height) {
            b.bottom -= f.bottom - i32Height;
            f.bottom = i32Height;
        }
    } else {
        f.left -= dx;
        f.right -= dx;
        if (f.left < 0) {
            b.left += -f.left;
            f.left = 0;
        }
        if (f.right > i32Width) {
            b.right -= f.right - i32Width;
            f.right = i32Width;
        }
    }
    return MERR_NONE;
}

// Cuts the blend strip out of the middle of the matched band, aligns it in the frame, and keeps
// the buffer rectangle inside the unit image. Columns are aligned to 4 and rows to 2, always in
// frame coordinates; the buffer edges only follow and need not be aligned.
ZVT_API int32_t SetBlendRectAndProtect(QimrRect* prcFrame, QimrRect* prcBuffer, int32_t i32BlendSize,
                                       int32_t i32Direction, int32_t i32MinSize, int32_t i32UnitExtent) {
    if (!prcFrame || !prcBuffer) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect& f = *prcFrame;
    QimrRect& b = *prcBuffer;
    const int32_t E = i32UnitExtent;
    bool small;
    if (along_width(i32Direction)) {
        const int32_t fw = width_of(f);
        const int32_t strip = round4(std::min(i32BlendSize, fw));
        // Centres the strip in a band wider than the blend size. A narrower band is used whole,
        // apart from the alignment.
        const int32_t offset = fw > i32BlendSize ? (fw - strip) / 2 : 0;
        const QimrRect old = f;
        // Adding 3 before the cut rounds up, so the strip does not start left of the band, and the
        // right edge is rounded down. For f = [58, 122) and a blend size of 32 the offset is 16,
        // and f becomes [76, 108); b = [178, 242) follows to [196, 228).
        f.left = round4(old.left + 3 + offset);
        f.right = std::min(f.left + strip, round4(old.right));
        b.left += f.left - old.left;
        b.right += f.right - old.right;
        // An odd row count loses its last row in both rectangles, which keeps the heights even and
        // equal.
        if (height_of(f) & 1) {
            --f.bottom;
            --b.bottom;
        }
        if (i32Direction == KVNE_DIR_X_POS) {
            if (b.left < 0) {
                b.left = 0;
                f.left = f.right - round4(b.right);
            }
            // Near the end of the unit the strip is shortened: with E = 1000 and b = [980, 1012),
            // b ends at 1000 and f keeps 20 columns.
            if (b.right > E) {
                b.right = E;
                f.right = f.left + round4(E - b.left);
            }
        } else {
            // In far-end coordinates the unit covers [-E, 0], so 0 and -E take the place of E and
            // 0 as limits.
            if (b.right > 0) {
                b.right = 0;
                f.right = f.left + round4(-b.left);
            }
            if (b.left < -E) {
                b.left = -E;
                f.left = f.right - round4(E + b.right);
            }
        }
        // The minimum applies to the extent across the sweep, not to the strip's width, which may
        // be small.
        small = height_of(b) < i32MinSize;
    } else {
        const int32_t fh = height_of(f);
        const int32_t strip = round2(std::min(i32BlendSize, fh));
        const int32_t offset = fh > i32BlendSize ? (fh - strip) / 2 : 0;
        const QimrRect old = f;
        f.top = round2(old.top + 1 + offset);
        f.bottom = std::min(f.top + strip, round2(old.bottom));
        b.top += f.top - old.top;
        b.bottom += f.bottom - old.bottom;
        if (i32Direction == KVNE_DIR_Y_NEG) {
            if (b.top < 0) {
                b.top = 0;
                f.top = f.bottom - round2(b.bottom);
            }
            if (b.bottom > E) {
                b.bottom = E;
                f.bottom = f.top + round2(E - b.top);
            }
        } else {
            if (b.bottom > 0) {
                b.bottom = 0;
                f.bottom = f.top + round2(-b.top);
            }
            if (b.top < -E) {
                b.top = -E;
                f.top = f.bottom - round2(E + b.bottom);
            }
        }
        small = width_of(b) < i32MinSize;
    }
    if (small || inverted(f) || inverted(b)) {
        ZVT_LOGE("Image size is too small !\n");
        return KVNE_ERR_SIZE;
    }
    return MERR_NONE;
}

// Mixes the two images over the strip and writes the result into the frame, not the unit;
// CopyFrame brings it over afterwards. The order of the arguments must match the direction,
// because that alone decides which of them is treated as the unit.
ZVT_API int32_t BlendResultAndFrame(QimrImage* pFirst, QimrRect* prcFirst, QimrImage* pSecond, QimrRect* prcSecond,
                                    int32_t i32Reserved, int32_t i32Direction, MMemMgr hMem) {
    (void)i32Reserved;
    if (!pFirst || !prcFirst || !pSecond || !prcSecond) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t t0 = now_ms();
    // The unit image is the buffer; its rectangle may count from its far end.
    const bool bufferFirst = i32Direction == KVNE_DIR_X_POS || i32Direction == KVNE_DIR_Y_NEG;
    QimrImage* unit = bufferFirst ? pFirst : pSecond;
    QimrImage* frame = bufferFirst ? pSecond : pFirst;
    int32_t ox, oy;
    unit_origin(unit, i32Direction, &ox, &oy);
    const QimrRect rUnit = shifted(bufferFirst ? *prcFirst : *prcSecond, ox, oy);
    const QimrRect rFrame = bufferFirst ? *prcSecond : *prcFirst;
    // A copy of the image header only: its planes are still the frame's, so narrowing it to the
    // strip leaves the caller's header alone while the blend writes into the frame's pixels.
    QimrImage dst = *frame;
    uint32_t res = MPL_ResetMatrixByRect(&dst, &rFrame);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_ResetPixelStartPointer return error.\n");
        return int32_t(res);
    }
    res = bufferFirst ? MPL_LinearBlend(unit, frame, &rUnit, &rFrame, &dst, uint32_t(i32Direction), 0, hMem)
                      : MPL_LinearBlend(frame, unit, &rFrame, &rUnit, &dst, uint32_t(i32Direction), 0, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_LinearBlend return error.\n");
        return int32_t(res);
    }
    ZVT_LOGE("Performance blend: [%dms] !\n", int32_t(now_ms() - t0));
    return MERR_NONE;
}

// Copies the new columns over the full usable height of the track image rather than just the rows
// of prcFrame, so the unit also receives pixels outside the common strip. It checks no pointers,
// and both rectangles must have the same width; CopyFrame ensures both.
ZVT_API int32_t UpdateResultImage_Horizon(QimrImage* pTrackImage, QimrRect* prcFrame, QimrImage* pUnitImage,
                                          QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction,
                                          McvParallelEngine* pool) {
    const QimrRect& f = *prcFrame;
    const QimrRect& b = *prcBuffer;
    const int32_t o = b.top - f.top;  // buffer row of frame row 0
    int32_t ox, oy;
    unit_origin(pUnitImage, i32Direction, &ox, &oy);
    // Skips frame rows that would land above the unit. With b.top = 0 and f.top = 6, o is -6, so
    // copying starts at frame row 6 and buffer row 0.
    const int32_t r0 = std::max(0, -o);
    // Limited by the rows left in either image and rounded down to even; zero or less means they
    // do not meet, and the copied rectangle is then empty.
    const int32_t n = round2(std::min(pTrackImage->i32Height - r0, pUnitImage->i32Height - (r0 + o)));
    *prcCopied = QimrRect{b.left, r0 + o, b.right, r0 + o + std::max(n, 0)};
    if (n <= 0 || width_of(b) <= 0) return MERR_NONE;
    const QimrRect src = {f.left, r0, f.right, r0 + n};
    // prcCopied stays in buffer coordinates, as the other buffer rectangles do; only this local
    // copy is translated for the image library.
    const QimrRect dst = shifted(*prcCopied, ox, oy);
    const uint32_t res = MPL_ScanMatrixToMatrix(pTrackImage, &src, pUnitImage, &dst, pool);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgMPL_ScanMatrixToMatrix ResultImage error.\n");
        ZVT_LOGE("dbgUpdateResultImage_Horizon return error.\n");
    }
    return int32_t(res);
}

// The same copy for vertical sweeps with the axes exchanged: the full usable width goes over, and
// the rows come from the two rectangles.
ZVT_API int32_t UpdateResultImage_Vert(QimrImage* pTrackImage, QimrRect* prcFrame, QimrImage* pUnitImage,
                                       QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction,
                                       McvParallelEngine* pool) {
    const QimrRect& f = *prcFrame;
    const QimrRect& b = *prcBuffer;
    const int32_t o = b.left - f.left;  // buffer column of frame column 0
    int32_t ox, oy;
    unit_origin(pUnitImage, i32Direction, &ox, &oy);
    // Frame columns left of the unit are skipped, so c0 + o is never negative.
    const int32_t c0 = std::max(0, -o);
    const int32_t n = round2(std::min(pTrackImage->i32Width - c0, pUnitImage->i32Width - (c0 + o)));
    *prcCopied = QimrRect{c0 + o, b.top, c0 + o + std::max(n, 0), b.bottom};
    if (n <= 0 || height_of(b) <= 0) return MERR_NONE;
    const QimrRect src = {c0, f.top, c0 + n, f.bottom};
    const QimrRect dst = shifted(*prcCopied, ox, oy);
    const uint32_t res = MPL_ScanMatrixToMatrix(pTrackImage, &src, pUnitImage, &dst, pool);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgMPL_ScanMatrixToMatrix ResultImage error.\n");
        ZVT_LOGE("dbgUpdateResultImage_Vert return error.\n");
    }
    return int32_t(res);
}

// Stretches the strip rectangles to the end of the crop and copies that region into the unit. Both
// rectangles are changed in place, and run_chain takes the buffer's new growing edge from the
// result.
ZVT_API int32_t CopyFrame(QimrImage* pTrackImage, QimrRect* prcCrop, QimrRect* prcFrame, QimrImage* pUnitImage,
                          QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction, int32_t i32MinSize,
                          McvParallelEngine* pool) {
    (void)i32MinSize;
    if (!pTrackImage || !prcCrop || !prcFrame || !pUnitImage || !prcBuffer || !prcCopied) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t t0 = now_ms();
    QimrRect& f = *prcFrame;
    QimrRect& b = *prcBuffer;
    const QimrRect& c = *prcCrop;
    const int32_t UW = pUnitImage->i32Width, UH = pUnitImage->i32Height;
    switch (i32Direction) {
        case KVNE_DIR_X_POS:
            // The copy runs from the start of the blend strip to the crop's end. With f.left = 76,
            // c.right = 200 and b.left = 196, b.right becomes 320. In a unit 310 wide, 10 columns
            // are cut from both, leaving f.right = 190 and b.right = 310.
            b.right = b.left + (c.right - f.left);
            f.right = c.right;
            if (b.right > UW) {
                f.right -= b.right - UW;
                b.right = UW;
            }
            break;
        case KVNE_DIR_X_NEG:
            // Here the strip's right edge is the fixed one and the rectangles extend left to the
            // crop's start, with -UW as the end of the unit.
            b.left = b.right - (f.right - c.left);
            f.left = c.left;
            if (b.left < -UW) {
                f.left += -UW - b.left;
                b.left = -UW;
            }
            break;
        case KVNE_DIR_Y_NEG:
            b.bottom = b.top + (c.bottom - f.top);
            f.bottom = c.bottom;
            if (b.bottom > UH) {
                f.bottom -= b.bottom - UH;
                b.bottom = UH;
            }
            break;
        case KVNE_DIR_Y_POS:
            b.top = b.bottom - (f.bottom - c.top);
            f.top = c.top;
            if (b.top < -UH) {
                f.top += -UH - b.top;
                b.top = -UH;
            }
            break;
        default:
            return MERR_NONE;
    }
    const int32_t res = along_width(i32Direction)
                            ? UpdateResultImage_Horizon(pTrackImage, &f, pUnitImage, &b, prcCopied, i32Direction, pool)
                            : UpdateResultImage_Vert(pTrackImage, &f, pUnitImage, &b, prcCopied, i32Direction, pool);
    ZVT_LOGE("Performance copy: [%dms] !\n", int32_t(now_ms() - t0));
    return res;
}

// Runs the chain for direction 0 on the rectangles already held in pStitch, without loading them
// from the unit or saving them back. The null checks matter because run_chain has none.
ZVT_API int32_t LumidorBlend_L2R(KVNEStitchParameter* pStitch, KVNELumidorUnit* pUnit, QimrImage* pTrackImage,
                                 QimrRect* prcCrop, QimrPoint* pptStep, QimrImage* pUnitImage,
                                 McvParallelEngine* pool) {
    if (!pStitch || !pUnit || !pTrackImage || !prcCrop || !pptStep || !pUnitImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // AlignResultAndFrame reads the direction from pStitch, so i32Direction must be set to the
    // same direction before this call.
    return run_chain(pStitch, pUnit, pTrackImage, prcCrop, pptStep, pUnitImage, pool, KVNE_DIR_X_POS);
}

// Keeps the latest full-size frame in the unit's single pending slot, with the accumulated offset
// scaled to go with it.
ZVT_API int32_t KVNE_LumidorAddFrameToBuffer(QimrImage* pFullSrcImage, KVNELumidorUnit* pUnit, float fFullScale) {
    if (!pFullSrcImage || !pUnit) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The slot's block is reused: a frame of another size or layout would overrun it.
    QimrImage& slot = pUnit->PendingImage;
    if (slot.ppu8Plane[0] &&
        (slot.i32Width != pFullSrcImage->i32Width || slot.i32Height != pFullSrcImage->i32Height ||
         slot.u32PixelFormat != pFullSrcImage->u32PixelFormat)) {
        ZVT_LOGE("Protect size error.\n");
        return MERR_INVALID_PARAM;
    }
    // The slot holds at most one frame, so each call replaces the previous one.
    pUnit->i32PendingIndex = 0;
    pUnit->i32PendingCount = 1;
    const uint32_t res = MPL_CropMatrix(pFullSrcImage, nullptr, &slot, pUnit->hUnitBuffer);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_CropMatrix buffer image return error in LumidorAddFrameToBuffer!\n");
        return int32_t(res);
    }
    pUnit->ptPendingOffset = QimrPoint{to_track_pixels(pUnit->ptAllOffset.x, fFullScale),
                                       to_track_pixels(pUnit->ptAllOffset.y, fFullScale)};
    return MERR_NONE;
}

// Feeds one frame to the unit that belongs to the current direction. The rectangles in pStitch are
// working space shared by both units: they are loaded from the unit, advanced by the chain and
// stored back, so each side continues from its own state.
ZVT_API int32_t KVNE_AddMiddleImageToBuffer(KVNEStitchParameter* pStitch, KVNELumidorParameter* pLumidor,
                                            QimrImage* pTrackImage, QimrRect* prcCrop, QimrPoint* pptStep,
                                            QimrImage* pFullFrame, float fScale, McvParallelEngine* pool) {
    if (!pStitch || !pLumidor || !pTrackImage || !prcCrop || !pptStep || !pFullFrame) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t dir = pStitch->i32Direction;
    KVNELumidorUnit* unit;
    if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) {
        unit = &pLumidor->stUnit2;
    } else if (dir == KVNE_DIR_X_NEG || dir == KVNE_DIR_Y_POS) {
        unit = &pLumidor->stUnit1;
    } else {
        // Without a known direction there is no unit to extend; this counts as success and changes
        // nothing.
        return MERR_NONE;
    }
    unit->i32UnitDirection = dir;
    pStitch->rcFrame = unit->rcUnitFrame;
    pStitch->rcBuffer = unit->rcUnit;
    QimrImage* U = unit->pUnitImage;
    // A unit whose image could not be made stays empty.
    if (!U) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res = MERR_NONE;
    // Once the unit is full, further frames are accepted without being stored or matched, and the
    // result is success.
    if (!unit->bTargetDone) {
        // In still capture mode the full frame is not kept, but the chain still runs and the
        // offset is still updated.
        if (!(pLumidor->u32ModeFlags & KVNE_MODE_STILL_CAPTURE)) {
            res = KVNE_LumidorAddFrameToBuffer(pFullFrame, unit, fScale);
            if (res != MERR_NONE) ZVT_LOGE("dbgLumidorAddFrameToBuffer return error!\n");
        }
        if (res == MERR_NONE) {
            // The chain runs only after the full frame was stored. The offset is then computed
            // again, because the one set while storing did not yet contain this frame's movement.
            res = run_chain(pStitch, unit, pTrackImage, prcCrop, pptStep, U, pool, dir);
            unit->ptPendingOffset = QimrPoint{to_track_pixels(unit->ptAllOffset.x, fScale),
                                              to_track_pixels(unit->ptAllOffset.y, fScale)};
        }
    }
    // The rectangles are stored back on failure too; up to the copy the chain has not changed
    // them.
    unit->rcUnitFrame = pStitch->rcFrame;
    unit->rcUnit = pStitch->rcBuffer;
    const QimrRect& B = pStitch->rcBuffer;
    // CopyFrame clips the growing edge exactly to the unit's extent, so a filled unit meets these
    // tests with equality. For directions 1 and 3 that edge is negative and its sign is turned.
    const bool full = (dir == KVNE_DIR_X_POS && B.right >= U->i32Width) ||
                      (dir == KVNE_DIR_X_NEG && -B.left >= U->i32Width) ||
                      (dir == KVNE_DIR_Y_NEG && B.bottom >= U->i32Height) ||
                      (dir == KVNE_DIR_Y_POS && -B.top >= U->i32Height);
    if (full) unit->bTargetDone = 1;
    return res;
}

// Reports how much of the target is filled, in percent, from the rectangle of the unit now being
// extended.
ZVT_API int32_t KVNE_UpdateOutputProgress(KVNELumidorParameter* pLumidor, int32_t* pi32Progress) {
    if (!pLumidor || !pi32Progress) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t dir = pLumidor->i32CurDirection;
    const KVNELumidorUnit* unit = nullptr;
    bool wide = true;
    if (pLumidor->i32DeviceMode == LUMIDOR_LANSCAPE) {
        // Before a direction is known, the unit of the positive side stands in. A direction that
        // does not fit the device mode selects no unit and counts as nothing filled.
        if (dir == KVNE_DIR_UNKNOWN || dir == KVNE_DIR_X_POS) unit = &pLumidor->stUnit2;
        if (dir == KVNE_DIR_X_NEG) unit = &pLumidor->stUnit1;
    } else if (pLumidor->i32DeviceMode == LUMIDOR_PORTRAIT) {
        wide = false;
        if (dir == KVNE_DIR_UNKNOWN || dir == KVNE_DIR_Y_NEG) unit = &pLumidor->stUnit2;
        if (dir == KVNE_DIR_Y_POS) unit = &pLumidor->stUnit1;
    }
    int32_t filled = 0, total = 0;
    // A unit without image has nothing filled.
    if (unit && unit->pUnitImage) {
        filled = wide ? width_of(unit->rcUnit) : height_of(unit->rcUnit);
        total = wide ? unit->pUnitImage->i32Width : unit->pUnitImage->i32Height;
    }
    // With two sides each one is worth half. On the second side, 300 of 1000 columns give 15, and
    // the 50 added below for the finished first side make 65. The product is formed in 64 bits so
    // that it cannot overflow.
    const int32_t share = (pLumidor->u32ModeFlags & KVNE_MODE_TWO_SIDES) ? 50 : 100;
    int32_t progress = total != 0 ? int32_t(int64_t(filled) * share / total) : 0;
    if (dir != pLumidor->i32FirstDirection) progress += 50;
    *pi32Progress = progress;
    return MERR_NONE;
}

}  // extern "C"
