// The person's body as panorama scan regions: rectangles beside the reference face by sweep and
// face orientation, projected through the capture's rotation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"

namespace {

// Builds the panorama regions a person's body may cover from the faces found in each capture. The
// per-capture entry point takes one orientation from the largest face of all captures, then hands
// each capture's face rectangles to a builder that extends the reference face towards the body
// side of the image. Each resulting rectangle has its border walked point by point through the
// capture's rotation and projection, unwrapped where it crosses the panorama seam, and turned into
// scan lines. The regions stay in the layout context until the release function frees them, and a
// capture that already holds regions is skipped, so recomputing needs a release first.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTProjectWeights";

// Q12 to whole pixels, halves rounding up: 6144 (1.5) gives 2 and -6144 gives -1. The sum is
// 64-bit so that adding 2048 cannot overflow near INT32_MAX.
int32_t to_pixel(int32_t v) { return int32_t((int64_t(v) + 2048) >> 12); }

int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

// The three side tests each accept an orientation and its neighbours 30 degrees away.
// HVX_ORIENT_UNKNOWN is in no list, so callers must settle on a side when a test fails.
bool body_right(int32_t o) { return o == HVX_ORIENT_90 || o == HVX_ORIENT_60 || o == HVX_ORIENT_120; }
bool body_below(int32_t o) { return o == HVX_ORIENT_0 || o == HVX_ORIENT_30 || o == HVX_ORIENT_330; }
bool body_above(int32_t o) { return o == HVX_ORIENT_180 || o == HVX_ORIENT_150 || o == HVX_ORIENT_210; }

}  // namespace

extern "C" {

// Projects the border of rect (the whole W x H image when null) and fills region with its scan
// lines. Right and bottom of rect are exclusive and an empty rect is refused. rectOut and
// centreOut are written only on success, in pixels of the output reduced by divisor.
int32_t MLMCalculateProjectedRectInDst_oneImg(int32_t W, int32_t H, double focal, const double R[9], QimrRect* rectOut,
                                              int32_t centreOut[2], int32_t divisor, const QimrRect* rect,
                                              SRMScanRegion* region, int32_t mode, int32_t surface, int32_t vert,
                                              PoolHeader* pool) {
    if (!R || !rectOut || !centreOut || !region || divisor < 1) return MERR_INVALID_PARAM;
    const QimrRect r = rect ? *rect : QimrRect{0, 0, W, H};
    if (r.right <= r.left || r.bottom <= r.top) return MERR_INVALID_PARAM;
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    // Both ends of each side are listed, so corners appear twice: a 4 x 3 rectangle gives 4 + 3 +
    // 4 + 3 = 14 points.
    const int64_t n = 2 * (w + h);
    const int64_t bytes = n * 2 * int64_t(sizeof(int32_t));
    int32_t* pts = bytes <= INT32_MAX ? static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(bytes))) : nullptr;
    if (!pts) {
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    int64_t k = 0;
    auto put = [&](int32_t x, int32_t y) {
        pts[2 * k] = x;
        pts[2 * k + 1] = y;
        ++k;
    };
    // The four loops run round the border in one direction, each starting at the corner where the
    // last one ended. Neighbouring entries are therefore neighbouring pixels, which the unwrapping
    // below depends on.
    for (int32_t x = r.left; x < r.right; ++x) put(x, r.top);
    for (int32_t y = r.top; y < r.bottom; ++y) put(r.right - 1, y);
    for (int32_t x = r.right - 1; x >= r.left; --x) put(x, r.bottom - 1);
    for (int32_t y = r.bottom - 1; y >= r.top; --y) put(r.left, y);

    // C is the length of one full turn in output pixels, about 6283 for a focal length of 1000 and
    // divisor 1.
    const int64_t C = zvt::sat_i32(2.0 * std::numbers::pi * focal / divisor + 0.5);
    int32_t m[9];
    HJTMatrixToQ12(m, R);
    const int32_t fIn = zvt::sat_i32(focal * 4096.0);
    // Only the output focal length is divided by divisor; the input points stay at full image
    // resolution.
    const int32_t fOut = zvt::sat_i32(focal / divisor * 4096.0);
    // Half of W - 1 and H - 1 in Q12, which puts the film origin at the image centre: W = 5 gives
    // 8192, or pixel 2.
    const int64_t cx = int64_t(W - 1) * 2048, cy = int64_t(H - 1) * 2048;
    PTMPoint out{0, 0, fOut};
    // A point the transform cannot map keeps its predecessor's position.
    for (int64_t i = 0; i < n; ++i) {
        const PTMPoint in{zvt::sat_i32(double(int64_t(pts[2 * i]) * 4096 - cx)),
                          zvt::sat_i32(double(int64_t(pts[2 * i + 1]) * 4096 - cy)), fIn};
        HJTMapFilm2PictureByMode(&out, &in, m, mode, surface, vert);
        pts[2 * i] = to_pixel(out.x);
        pts[2 * i + 1] = to_pixel(out.y);
    }
    // Positions repeat after a turn along y for a vertical sweep or a vertical cylinder, and along
    // x otherwise.
    const bool wrapY = vert || mode == YRN_PROJMODE_VERT_CYLINDER;
    const int32_t axis = wrapY ? 1 : 0;
    for (int64_t i = 1; i < n; ++i) {
        const int64_t p = pts[2 * (i - 1) + axis];
        int64_t c = pts[2 * i + axis];
        // Moves a point by one turn when that brings it closer to its predecessor. With C = 1000,
        // a step from 990 to 5 is 985 long, but only 15 to 1005, so 1005 is stored. The
        // predecessor is already adjusted, so the shift carries on along the border; the points
        // must be handled in order.
        if (iabs(c - p) > iabs(p - (c + C)))
            c += C;
        else if (iabs(c - p) > iabs(p - c + C))
            c -= C;
        pts[2 * i + axis] = zvt::sat_i32(double(c));
    }
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int64_t i = 0; i < n; ++i) {
        minX = std::min(minX, pts[2 * i]);
        maxX = std::max(maxX, pts[2 * i]);
        minY = std::min(minY, pts[2 * i + 1]);
        maxY = std::max(maxY, pts[2 * i + 1]);
    }
    // The film origin is the image centre; its projection tells which side of the panorama's
    // middle line the capture lies on.
    PTMPoint centreIn{0, 0, fIn}, centre{0, 0, fOut};
    HJTMapFilm2PictureByMode(&centre, &centreIn, m, mode, surface, vert);
    const int64_t extent = wrapY ? int64_t(maxY) - minY : int64_t(maxX) - minX;
    // A border reaching within 19 pixels of a whole turn counts as closed, so for C = 6283 this
    // starts at an extent of 6264. Across the wrap axis, the side away from the centre keeps the
    // border's own extreme.
    if (extent >= C - 19) {
        // All the way round: one turn along the wrap axis, a quarter towards the centre's side.
        const int32_t quarter = int32_t(C / 4);
        if (wrapY) {
            minY = 0;
            maxY = int32_t(C);
            if (centre.x < 0)
                minX = -quarter;
            else
                maxX = quarter;
        } else {
            minX = 0;
            maxX = int32_t(C);
            if (centre.y < 0)
                minY = -quarter;
            else
                maxY = quarter;
        }
    }
    const QimrRect bound{minX, minY, maxX, maxY};
    // The points are freed before the result is checked, so a failed scan does not leak them.
    const int32_t rc = YRN_MLMScanLines_OneRect(pts, int32_t(n), &bound, region, pool);
    MMemFree_EX(pool, pts);
    if (rc != MERR_NONE) return rc;
    *rectOut = bound;
    centreOut[0] = to_pixel(centre.x);
    centreOut[1] = to_pixel(centre.y);
    return MERR_NONE;
}

// Makes one region for a vertical sweep and two otherwise. Without faces it succeeds and leaves
// both outputs untouched, so the caller must have set them beforehand. On success the caller owns
// the array and its regions, which come from pool.
int32_t YRN_MLMGetScanRegionOfBodies(SRMScanRegion** pRegions, int32_t* pCount, int32_t W, int32_t H,
                                     const QimrRect* faces, int32_t faceCount, int32_t orientation, const double G[9],
                                     double focal, int32_t mode, int32_t surface, int32_t vert, PoolHeader* pool) {
    if (!pRegions || !pCount) return MERR_INVALID_PARAM;
    if (faceCount < 1 || !faces) return MERR_NONE;
    if (!G) return MERR_INVALID_PARAM;
    *pRegions = nullptr;
    *pCount = 0;
    const int64_t rectBytes = int64_t(faceCount) * 2 * int64_t(sizeof(QimrRect));
    QimrRect* rects = rectBytes <= INT32_MAX ? static_cast<QimrRect*>(MMemAlloc_EX(pool, uint32_t(rectBytes))) : nullptr;
    if (!rects) {
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    int32_t ref = 0;
    // The reference is the face largest across the sweep: by height when vert is set, else by
    // width. On a tie the earlier face stays.
    for (int32_t i = 1; i < faceCount; ++i) {
        const QimrRect& a = faces[i];
        const QimrRect& b = faces[ref];
        const int64_t sa = vert ? int64_t(a.bottom) - a.top : int64_t(a.right) - a.left;
        const int64_t sb = vert ? int64_t(b.bottom) - b.top : int64_t(b.right) - b.left;
        if (sa > sb) ref = i;
    }
    const QimrRect F = faces[ref];
    // A sixth of the face height is added on both sides in a vertical sweep: rows 100 to 220 give
    // d = 20 and a band from 80 to 240.
    const int32_t d = (F.bottom - F.top) / 6;
    int32_t n = 0;
    if (vert) {
        // The band runs from the face to the image edge and overlaps the face by one column. An
        // orientation outside the right-hand group, unknown included, takes the left side.
        if (body_right(orientation))
            rects[n++] = QimrRect{F.right - 1, F.top - d, W, F.bottom + d};
        else
            rects[n++] = QimrRect{0, F.top - d, F.left + 1, F.bottom + d};
    } else {
        // In a horizontal sweep the face gets its own region, and the body strip shares one row
        // with it so that no gap opens between them.
        rects[n++] = F;
        if (body_above(orientation)) {
            rects[n++] = QimrRect{F.left, 0, F.right, F.top + 1};
        } else {
            // An unusable orientation is only logged; the body is then taken to be below the face.
            if (!body_below(orientation)) YRN_LOG_AT(kModule, "bad face orientation");
            rects[n++] = QimrRect{F.left, F.bottom - 1, F.right, H};
        }
    }
    SRMScanRegion* regions = static_cast<SRMScanRegion*>(MMemAlloc_EX(pool, uint32_t(n * sizeof(SRMScanRegion))));
    if (!regions) {
        MMemFree_EX(pool, rects);
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    // A rectangle skipped below leaves its entry zeroed but still counted, so users of the array
    // must expect empty regions.
    std::memset(regions, 0, n * sizeof(SRMScanRegion));
    for (int32_t i = 0; i < n; ++i) {
        QimrRect r = rects[i];
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        // Right and bottom end at W - 1 and H - 1 at most: with W = 640 a right edge of 640
        // becomes 639. What is empty after clipping is skipped, not treated as an error.
        if (r.right >= W) r.right = W - 1;
        if (r.bottom >= H) r.bottom = H - 1;
        if (!(r.left < r.right && r.right < W && r.top < r.bottom && r.bottom < H)) continue;
        QimrRect bound;
        int32_t centre[2];
        const int32_t rc =
            MLMCalculateProjectedRectInDst_oneImg(W, H, focal, G, &bound, centre, 1, &r, &regions[i], mode, surface,
                                                  vert, pool);
        if (rc != MERR_NONE) {
            // Nothing partial: the regions made so far go back with the array.
            for (int32_t j = 0; j < i; ++j) YRN_SRMReleaseScanRegion(&regions[j], pool);
            MMemFree_EX(pool, regions);
            MMemFree_EX(pool, rects);
            return rc;
        }
    }
    MMemFree_EX(pool, rects);
    *pRegions = regions;
    *pCount = n;
    return MERR_NONE;
}

// Also resets pointers and counts, so a second call does nothing. pool must be the engine pool the
// regions were allocated from.
void YRN_ReleaseBodyScanRegionForEachImage(DRML_Context* /*ctx*/, MLMLayoutCtx* m, PoolHeader* pool) {
    if (!m) return;
    for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
        SRMScanRegion* regions = m->apBodyRegions[k];
        if (regions) {
            for (int32_t i = 0; i < m->ai32BodyRegionCounts[k]; ++i) YRN_SRMReleaseScanRegion(&regions[i], pool);
            MMemFree_EX(pool, regions);
        }
        m->apBodyRegions[k] = nullptr;
        m->ai32BodyRegionCounts[k] = 0;
    }
}

// If one capture fails, the regions of earlier captures stay in m, and the release function must
// still be called.
int32_t YRN_CalCulateBodyScanRegionForEachImage(DRML_Context* ctx, MLMLayoutCtx* m) {
    if (!ctx || !m || !ctx->pRecords) return MERR_INVALID_PARAM;
    const int32_t captures = std::clamp(ctx->nMaxImageCount, 0, DRML_MAX_CAPTURES);
    int32_t orientation = HVX_ORIENT_UNKNOWN;
    // Starting at -1 lets even a face of zero area set the orientation. One orientation serves all
    // captures, so the body side does not change between them.
    int64_t largest = -1;
    for (int32_t k = 0; k < captures; ++k) {
        const HVX_FaceResult* fr = ctx->pRecords[k].pSecondFaceResult;
        if (!fr || !fr->pFaceRect) continue;
        for (int32_t i = 0; i < fr->i32FaceNum; ++i) {
            const HVX_FaceRect& f = fr->pFaceRect[i];
            const int64_t area = (int64_t(f.right) - f.left + 1) * (int64_t(f.bottom) - f.top + 1);
            if (area > largest) {
                largest = area;
                orientation = fr->pi32FaceOrient ? fr->pi32FaceOrient[i] : HVX_ORIENT_UNKNOWN;
            }
        }
    }
    for (int32_t k = 0; k < captures; ++k) {
        const HVX_FaceResult* fr = ctx->pRecords[k].pSecondFaceResult;
        if (!fr || !fr->pFaceRect || fr->i32FaceNum < 1 || m->apBodyRegions[k]) continue;
        const int32_t faceCount = fr->i32FaceNum;
        QimrRect* faces = static_cast<QimrRect*>(MMemAlloc_EX(ctx->pEnginePool, uint32_t(faceCount * sizeof(QimrRect))));
        if (!faces) {
            YRN_LOG_AT(kModule, "no memory");
            return MERR_NO_MEMORY;
        }
        // Face rectangles are inclusive, the body rectangles exclusive.
        for (int32_t i = 0; i < faceCount; ++i) {
            const HVX_FaceRect& f = fr->pFaceRect[i];
            faces[i] = QimrRect{f.left, f.top, f.right + 1, f.bottom + 1};
        }
        double G[9];
        std::memcpy(G, ctx->pRecords[k].mGlobalRotation.m, sizeof G);
        const int32_t rc = YRN_MLMGetScanRegionOfBodies(&m->apBodyRegions[k], &m->ai32BodyRegionCounts[k],
                                                        ctx->i32Width, ctx->i32Height, faces, faceCount, orientation, G,
                                                        ctx->fFocalLength, ctx->i32ProjectionMode, ctx->i32Surface,
                                                        ctx->i32VerticalFlag, ctx->pEnginePool);
        MMemFree_EX(ctx->pEnginePool, faces);
        if (rc != MERR_NONE) return rc;
    }
    return MERR_NONE;
}

}  // extern "C"
