// The de-ghosting blend of one overlap: size and format checks, the seam stage (difference map, face
// shaping, seam search with one retry without faces, band) and the pyramid blend, with its variants.
#include <algorithm>
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"

namespace {

constexpr int32_t kMinPathEntries = 33;  // a seam needs at least 32 rows

int32_t search(DBMDeghostBlendCtx* c, const uint16_t* map, DbmSeamMode mode) {
    return mode == kDbmSeamMiddle ? DBMFindMiddlePath(c, map) : DBMFindSeamPath(c, map);
}

// Entry 0 counts itself and the last-row entry besides the columns, so the smallest accepted
// value, 34, means 32 rows.
bool accepted(const DBMDeghostBlendCtx* c) { return c->pu16SeamPath && c->pu16SeamPath[0] > kMinPathEntries; }

void free_path(DBMDeghostBlendCtx* c) {
    dbm_free(c, c->pu16SeamPath);
    // Cleared because a retry may follow and because run frees the seam data again at its end.
    c->pu16SeamPath = nullptr;
}

// Difference map of this pass, transposed when the seam runs left to right.
int32_t build_map(DBMDeghostBlendCtx* c, uint16_t* map, int32_t W, int32_t H) {
    // Set on each pass, since an earlier pass may have left the sizes swapped; DBMCalcDiffMap
    // works on the map before transposition.
    c->i32MapWidth = W;
    c->i32MapHeight = H;
    std::memset(map, 0, sizeof(uint16_t) * size_t(W) * size_t(H));
    DBMCalcDiffMap(c, map);
    if (c->bHorzSweep) return MERR_NONE;
    if (DBMTransposeMap(c, map) != MERR_NONE) return MERR_NO_MEMORY;
    // After transposition the later stages again find one seam column per map row. An overlap of
    // 300 x 80 becomes a map 80 wide and 300 high.
    c->i32MapWidth = H;
    c->i32MapHeight = W;
    return MERR_NONE;
}

bool inside(const QimrRect& r, const QimrImage* im, const MMBitMask* m) {
    // Right and bottom are exclusive, so they may equal the smaller of the image and mask sizes.
    return r.left >= 0 && r.top >= 0 && r.right <= std::min(im->i32Width, m->i32Width) &&
           r.bottom <= std::min(im->i32Height, m->i32Height);
}

bool planes_present(const QimrImage* im, uint32_t f) {
    if (!im->ppu8Plane[0]) return false;
    if (f == QIMR_PAF_I420) return im->ppu8Plane[1] && im->ppu8Plane[2];
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) return im->ppu8Plane[1] != nullptr;
    // The remaining formats are checked for plane 0 only.
    return true;
}

enum class Blend { kYes, kNo };

int32_t run(DBMDeghostBlendCtx* c, const QimrRect* overlap, const QimrRect* rectA, const QimrRect* rectB,
            int32_t bHorzSweep, int32_t start, int32_t end, DbmSeamMode mode, Blend blend, bool convert) {
    if (!c || !overlap || !rectA || !rectB || !c->pContext) return MERR_INVALID_PARAM;
    const int32_t W = overlap->right - overlap->left, H = overlap->bottom - overlap->top;
    // An overlap under 8 pixels in either direction counts as success with nothing blended,
    // whatever the format.
    if (W <= 7 || H <= 7) return MERR_NONE;
    DRML_Context* e = c->pContext;
    const uint32_t f = e->u32PixelFormat;
    if (!dbm_format_supported(f)) return MERR_UNSUPPORTED_FORMAT;
    // Each copy is moved into its own image's coordinates: an overlap starting at 500 in an image
    // placed at 480 starts at 20 there.
    QimrRect ovA = *overlap, ovB = *overlap;
    YRN_SRMOffsetRect(&ovA, -rectA->left, -rectA->top);
    YRN_SRMOffsetRect(&ovB, -rectB->left, -rectB->top);
    // The overlap must lie inside both images and their masks.
    if (!c->pImageA || !c->pImageB || !c->pMaskA || !c->pMaskB || !c->pMaskA->pu8Bits || !c->pMaskB->pu8Bits ||
        !planes_present(c->pImageA, f) || !planes_present(c->pImageB, f) || !inside(ovA, c->pImageA, c->pMaskA) ||
        !inside(ovB, c->pImageB, c->pMaskB))
        return MERR_INVALID_PARAM;
    // Without a callback the seam stage gets no share of the range. With one it gets a tenth: for
    // 10 to 60, mid is 15.
    int32_t mid = start;
    if (e->fnProgress) {
        if (start != 0 && start != 100) {
            const int32_t rc = e->fnProgress(start, e->pUserData);
            if (rc) return rc;
        }
        mid = start + (end - start) / 10;
    }
    c->bHorzSweep = bHorzSweep;
    c->i32MapWidth = W;
    c->i32MapHeight = H;
    c->rcOverlapA = ovA;
    c->rcOverlapB = ovB;
    int32_t rc = DBMPrepareSeam(c, start, mid, mode);
    // MERR_NONE without a path means that no usable seam was found; the run then ends successfully
    // without blending.
    if (rc == MERR_NONE && c->pu16SeamPath) {
        if (convert) {
            QimrRect& s = c->rcSeam;
            if (e->bVert == 0)
                YRN_SRMOffsetRect(&s, overlap->left, overlap->top);
            else
                s = QimrRect{s.top + overlap->left, s.left + overlap->top, s.bottom + overlap->left,
                             s.right + overlap->top};
        }
        if (blend == Blend::kYes) rc = DBMBlendPyramids(c, mid, end);
        if (rc == MERR_NONE && end != 0 && end != 100) rc = dbm_report(c, end);
    }
    // Also needed when DBMPrepareSeam succeeded but the blend failed or was stopped.
    dbm_free_seam(c);
    return rc;
}

}  // namespace

int32_t DBMPrepareSeam(DBMDeghostBlendCtx* c, int32_t start, int32_t mid, DbmSeamMode mode) {
    // Kept in locals because build_map may swap the context's sizes, and the retry needs the
    // original ones.
    const int32_t W = c->i32MapWidth, H = c->i32MapHeight;
    uint16_t* map = static_cast<uint16_t*>(dbm_alloc(c, uint32_t(sizeof(uint16_t) * size_t(W) * size_t(H))));
    if (!map) {
        YRN_LOG_AT(kDeghostModule, "no memory");
        return MERR_NO_MEMORY;
    }
    int32_t rc = MERR_NONE;
    // Only the main mode starts with faces, so only it can take the retry below.
    c->bUseFaces = mode == kDbmSeamMain ? 1 : 0;
    int32_t half = 0;
    if ((rc = build_map(c, map, W, H)) != MERR_NONE) goto fail;
    if ((rc = dbm_report(c, start + ((mid - start) >> 1))) != MERR_NONE) goto fail;
    if ((rc = search(c, map, mode)) != MERR_NONE) goto fail;
    // Raised face cells can leave no seam of sufficient length; the map is then rebuilt without
    // them and searched once more.
    if (!accepted(c) && c->bUseFaces) {
        free_path(c);
        c->bUseFaces = 0;
        if ((rc = build_map(c, map, W, H)) != MERR_NONE) goto fail;
        if ((rc = search(c, map, mode)) != MERR_NONE) goto fail;
    }
    // Jumps with rc still MERR_NONE, so the caller sees success and a null path.
    if (!accepted(c)) goto fail;
    if (mode == kDbmSeamMiddle) {
        half = std::max(W >> 2, 128);
    } else {
        // At least 16 columns are required on each side, hence W of 33 or more: (33 - 1) >> 1 is
        // 16. W = 50 gives 24, and larger overlaps stop at 32 or 128.
        half = std::min((W - 1) >> 1, mode == kDbmSeamWider ? 128 : 32);
        if (half <= 15) goto fail;
    }
    c->i32HalfWidth = half;
    c->i32BandWidth = 2 * half;
    c->i32BandRows = int32_t(c->pu16SeamPath[0]) - 2;
    if ((rc = DBMBuildBand(map, c)) != MERR_NONE) goto fail;
    dbm_free(c, map);
    // From here the path, band map and extents belong to the context. A stop requested by this
    // report leaves them for run to free.
    return dbm_report(c, mid);
fail:
    // DBMBuildBand releases its own buffers when it fails, so only the map and the path remain.
    dbm_free(c, map);
    free_path(c);
    return rc;
}

extern "C" {

int32_t YRN_DBMDeghostBlendRun(DBMDeghostBlendCtx* ctx, const QimrRect* overlap, const QimrRect* rectA,
                               const QimrRect* rectB, int32_t bHorzSweep, int32_t progressStart,
                               int32_t progressEnd) {
    // The only variant that moves rcSeam by the overlap's position.
    return run(ctx, overlap, rectA, rectB, bHorzSweep, progressStart, progressEnd, kDbmSeamMain, Blend::kYes, true);
}

int32_t YRN_DBMDeghostBlendRun_MiddlePath(DBMDeghostBlendCtx* ctx, const QimrRect* overlap,
                                          const QimrRect* rectA, const QimrRect* rectB, int32_t bHorzSweep,
                                          int32_t progressStart, int32_t progressEnd) {
    return run(ctx, overlap, rectA, rectB, bHorzSweep, progressStart, progressEnd, kDbmSeamMiddle, Blend::kYes,
               false);
}

int32_t DBMDeghostBlendRun_Wider(DBMDeghostBlendCtx* ctx, const QimrRect* overlap, const QimrRect* rectA,
                                 const QimrRect* rectB, int32_t bHorzSweep, int32_t progressStart,
                                 int32_t progressEnd) {
    // Works without faces and allows a band half width of up to 128 instead of 32.
    return run(ctx, overlap, rectA, rectB, bHorzSweep, progressStart, progressEnd, kDbmSeamWider, Blend::kYes,
               false);
}

int32_t DBMDeghostBlendRun_Linear(DBMDeghostBlendCtx* ctx, const QimrRect* overlap, const QimrRect* rectA,
                                  const QimrRect* rectB, int32_t bHorzSweep, int32_t progressStart,
                                  int32_t progressEnd) {
    // Finds the same seam as the main run but skips the pyramid blend.
    return run(ctx, overlap, rectA, rectB, bHorzSweep, progressStart, progressEnd, kDbmSeamMain, Blend::kNo,
               false);
}

}  // extern "C"
