// Face checks of the capture engine: a face too close to the camera or too near the border of the
// frame, and a change of the eye-corner distance between two outline fits.
#include <cstdlib>
#include <cstring>

#include "platform/zvt_log.h"
#include "zvt_engine.h"

namespace {

// Sizes the detector's arrays and caps face_count, which keeps the loops over faces inside those
// arrays.
constexpr int32_t kMaxFaces = 5;

// Groups the detector's orientations by nearest quarter turn, 30 degrees to either side, into the
// codes the outline tracker is given. Upright and unlisted values become 1.
int32_t rotation_code(int32_t orient) {
    switch (orient) {
        case HVX_ORIENT_90: case HVX_ORIENT_60: case HVX_ORIENT_120: return 2;
        case HVX_ORIENT_270: case HVX_ORIENT_240: case HVX_ORIENT_300: return 3;
        case HVX_ORIENT_180: case HVX_ORIENT_150: case HVX_ORIENT_210: return 4;
        default: return 1;
    }
}

// The detector's count is not used directly: a negative one becomes 0 and one above five becomes
// 5, the capacity of the arrays.
int32_t face_count(const HVX_FaceResult& r) {
    return r.i32FaceNum < 0 ? 0 : (r.i32FaceNum > kMaxFaces ? kMaxFaces : r.i32FaceNum);
}

// Accepts a result with only one array, as left by a failed allocation in detect. The pointers are
// cleared so that the next check allocates anew.
void free_result(HVX_FaceResult* r, MMemMgr mem) {
    if (r->pFaceRect) MMemFree(mem, r->pFaceRect);
    if (r->pi32FaceOrient) MMemFree(mem, r->pi32FaceOrient);
    r->pFaceRect = nullptr;
    r->pi32FaceOrient = nullptr;
}

// Steps shared by both checks: arrays for five faces, detection, and the outline fit when the part
// holds an outline tracker. MERR_NO_MEMORY when the arrays cannot be had.
int32_t detect(KVNEFaceCheckParameter* f, HVX_FaceResult* r, FotOutline* outlines, int32_t* maxCanthus,
               const QimrImage* img, int32_t mode, bool second) {
    const MMemMgr mem = f->hFaceBuffer;
    if (!r->pFaceRect) r->pFaceRect = static_cast<HVX_FaceRect*>(MMemAlloc(mem, kMaxFaces * sizeof(HVX_FaceRect)));
    if (!r->pi32FaceOrient) r->pi32FaceOrient = static_cast<int32_t*>(MMemAlloc(mem, kMaxFaces * sizeof(int32_t)));
    // Either array may have been allocated when this returns. Both checks call free_result on this
    // path too.
    if (!r->pFaceRect || !r->pi32FaceOrient) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    std::memset(r->pFaceRect, 0, kMaxFaces * sizeof(HVX_FaceRect));
    std::memset(r->pi32FaceOrient, 0, kMaxFaces * sizeof(int32_t));
    // A detection that writes nothing must not leave the count of an earlier call.
    r->i32FaceNum = 0;
    // The detector rounds the size of the descriptor it is given down to even, in place.
    QimrImage copy = *img;
    const uint32_t t0 = gettime();
    HVX_StillImageFaceDetection(mem, f->hFaceEngine, &copy, r, nullptr, nullptr);
    const uint32_t t1 = gettime();
    // Without an outline tracker the detector's rectangles are used as they are and the stored
    // distance does not change.
    if (f->hFot) {
        // A second copy is taken from the original because the detector may have changed the size
        // in the first one.
        QimrImage fotCopy = *img;
        // The result is not used: when the fit fails, the check goes on with the detector's
        // rectangles.
        QRB_FaceOutLine(f->hFot, outlines, mode, &fotCopy, r, maxCanthus, f->hFotBuffer);
    }
    const int32_t fd = int32_t(t1 - t0), fot = int32_t(gettime() - t1);
    if (second) {
        ZVT_LOGE("dbgKVNE_CheckSecondFace fd cost %d ms, fot cost %d ms. \n", fd, fot);
    } else {
        ZVT_LOGE("dbgKVNE_CheckFirstFace fd cost %d ms, fot cost %d ms. \n", fd, fot);
    }
    return MERR_NONE;
}

}  // namespace

extern "C" {

ZVT_API int32_t KVNE_CheckFirstFace(KVNEFaceCheckParameter* pFace, QimrImage* pImage, int32_t i32DeviceMode,
                                    const char* szTimeStamp, int32_t i32Reserved1, int32_t i32Reserved2,
                                    int32_t i32Reserved3) {
    (void)szTimeStamp;
    (void)i32Reserved1;
    (void)i32Reserved2;
    (void)i32Reserved3;
    ZVT_LOGE("dbgKVNE_CheckFirstFace 1 \n");
    if (!pFace || !pImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    ZVT_LOGE("dbgKVNE_CheckFirstFace 2 \n");
    HVX_FaceResult* r = &pFace->stFaceResult;
    // When the fit runs it rewrites the rectangles in r, so the tests below see the refined faces.
    int32_t res = detect(pFace, r, pFace->stFaceOutline1, &pFace->i32MaxCanthus, pImage, i32DeviceMode, false);
    if (res == MERR_NONE) {
        const int32_t W = pImage->i32Width, H = pImage->i32Height;
        const int32_t n = face_count(*r);
        // Stops at the first face that breaks a rule, so the order of the faces decides which code
        // is returned. No face at all gives MERR_NONE.
        for (int32_t i = 0; i < n && res == MERR_NONE; ++i) {
            const HVX_FaceRect& fr = r->pFaceRect[i];
            ZVT_LOGE("face rect[l r t b] [%d %d %d %d]", fr.left, fr.right, fr.top, fr.bottom);
            if (i32DeviceMode == LUMIDOR_LANSCAPE) {
                // Landscape looks at the horizontal extent. For a width of 640 a face wider than
                // 300 is too close; otherwise a right edge beyond 608 or a left edge before 32 is
                // too near the border.
                if (fr.right - fr.left > (15 * W) / 32) {
                    res = FACE_TOO_CLOSE;
                } else if (fr.right > W - W / 20 || fr.left < W / 20) {
                    res = FACE_NEAR_BORDER;
                }
            } else if (i32DeviceMode == LUMIDOR_PORTRAIT) {
                // Portrait looks at the vertical extent, and here equality counts. For a height of
                // 480 the limit is 390, and the border strips are 24 high: a bottom beyond 456 or
                // a top before 24.
                if (fr.bottom - fr.top >= (26 * H) / 32) {
                    res = FACE_TOO_CLOSE;
                } else if (fr.bottom > H - H / 20 || fr.top < H / 20) {
                    res = FACE_NEAR_BORDER;
                }
            }
        }
    }
    // Reached on success and on failure, so the arrays do not outlive the call.
    free_result(r, pFace->hFaceBuffer);
    return res;
}

// Compares the distance from this image with the one KVNE_CheckFirstFace stored, so that check
// must have run on the same part before. Without an outline tracker both stay at -1 and no
// movement is reported.
ZVT_API int32_t KVNE_CheckSecondFace(KVNEFaceCheckParameter* pFace, QimrImage* pImage, int32_t i32DeviceMode) {
    ZVT_LOGE("dbgKVNE_CheckSecondFace 1 \n");
    if (!pFace || !pImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    ZVT_LOGE("dbgKVNE_CheckSecondFace 2 \n");
    HVX_FaceResult* r = &pFace->stFaceResult2;
    int32_t res = detect(pFace, r, pFace->stFaceOutline2, &pFace->i32MaxCanthus2, pImage, i32DeviceMode, true);
    if (res == MERR_NONE) {
        const int32_t c1 = pFace->i32MaxCanthus, c2 = pFace->i32MaxCanthus2;
        const int32_t limit = pImage->i32Height / 20;
        // At least one distance must exceed a twentieth of the image height, 24 for a height of
        // 480. This ignores small faces, where a few pixels would look like a large change.
        if (c1 > limit || c2 > limit) {
            const int32_t lo = c1 < c2 ? c1 : c2;
            // The change must be more than an eighth of the smaller distance. With 80 and 92 the
            // limit is 10 and the difference of 12 counts as movement; with 80 and 90 it does not.
            // If one image gave no distance, its -1 makes the limit 0, so movement is reported.
            if (std::abs(c1 - c2) > lo / 8) res = DEVICE_MOVE_FRONT_OR_BACK;
        }
    }
    free_result(r, pFace->hFaceBuffer);
    return res;
}

// Fits outlines to the detected faces, then rewrites their rectangles in place and raises the
// stored distance if a larger one is found. A failed first search leaves both unchanged and still
// returns MERR_NONE.
ZVT_API int32_t QRB_FaceOutLine(FotHandle hFot, FotOutline* pOutlines, int32_t i32DeviceMode, QimrImage* pImage,
                                HVX_FaceResult* pFaces, int32_t* pi32MaxCanthus, MMemMgr hMem) {
    if (!hFot || !pOutlines || !pImage || !pFaces || !pi32MaxCanthus) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t n = face_count(*pFaces);
    // The arrays are needed only when there are faces to read from them.
    if (n > 0 && (!pFaces->pFaceRect || !pFaces->pi32FaceOrient)) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // With no face one slot is still allocated, so a zero-byte request cannot be mistaken for a
    // lack of memory.
    const int32_t slots = n > 0 ? n : 1;
    auto* boxes = static_cast<int32_t*>(MMemAlloc(hMem, uint32_t(slots) * 4u * uint32_t(sizeof(int32_t))));
    auto* rotations = static_cast<int32_t*>(MMemAlloc(hMem, uint32_t(slots) * uint32_t(sizeof(int32_t))));
    if (!boxes || !rotations) {
        ZVT_LOGE("Alloc memory error. \n");
        if (boxes) MMemFree(hMem, boxes);
        if (rotations) MMemFree(hMem, rotations);
        return MERR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        const HVX_FaceRect& fr = pFaces->pFaceRect[i];
        // The tracker takes left, top, width and height, while the detector gives four edges.
        boxes[4 * i + 0] = fr.left;
        boxes[4 * i + 1] = fr.top;
        boxes[4 * i + 2] = fr.right - fr.left;
        boxes[4 * i + 3] = fr.bottom - fr.top;
        rotations[i] = rotation_code(pFaces->pi32FaceOrient[i]);
    }
    const FotFaceSet set = {boxes, n, rotations};
    ZVT_LOGE("dbgQRB_FaceOutLine 1 \n");
    const FotInputImage in = {pImage->u32PixelFormat, pImage->ppu8Plane[0], pImage->i32Width, pImage->i32Height,
                              pImage->pi32Pitch[0]};
    ZVT_LOGE("dbgQRB_FaceOutLine 2 \n");
    if (fot_search(hMem, hFot, &in, &set, 0, pOutlines) != 0) {
        ZVT_LOGE("dbgQRB_FaceOutLine 6 \n");
    } else {
        // The second search runs only after the first has succeeded and writes to the same
        // outlines, which are read below.
        fot_search(hMem, hFot, &in, &set, 2, pOutlines);
        ZVT_LOGE("dbgQRB_FaceOutLine 3 \n");
        const int32_t W = pImage->i32Width;
        for (int32_t i = 0; i < n; ++i) {
            // Each face from its own fit.
            const QimrPoint* P = pOutlines[i].points;
            HVX_FaceRect& fr = pFaces->pFaceRect[i];
            // Extends the face by three eighths of the distance between points 3 and 15 at both
            // ends. With y at 100 and 180, d is 30, so top becomes 70 and bottom 210.
            const int32_t d = (3 * (P[15].y - P[3].y)) / 8;
            fr.top = P[3].y - d;
            fr.bottom = P[15].y + d;
            int32_t c;
            if (i32DeviceMode == LUMIDOR_PORTRAIT) {
                ZVT_LOGE("dbgQRB_FaceOutLine 4 \n");
                // Mirrors point 1 about the middle of points 3 and 15 to estimate the other edge.
                // With x at 200, 204 and 120 for points 3, 15 and 1, r is 404 - 120 = 284.
                int32_t r = ((P[3].x + P[15].x) / 2) * 2 - P[1].x;
                // The estimate can lie outside the image. It is clipped before the width is taken,
                // so the insets below follow the visible part.
                if (r > W) r = W;
                const int32_t w = r - P[1].x;
                // Takes a tenth of the width off each side. With r = 284 the width is 164 and the
                // edges become 136 and 268.
                fr.left = P[1].x + w / 10;
                fr.right = r - w / 10;
                // The distance is measured along y in portrait and along x otherwise.
                c = std::abs(P[13].y - P[5].y);
            } else {
                // The detector's left and right stay: the fit refines only the height here.
                ZVT_LOGE("dbgQRB_FaceOutLine 5 \n");
                c = std::abs(P[13].x - P[5].x);
            }
            ZVT_LOGE("dbgQRB_FaceOutLine plandpt [%d %d] \n", P[1].x, P[1].y);
            ZVT_LOGE("Old MaxCanthus is %d", *pi32MaxCanthus);
            // Keeps the largest distance over all faces. The starting value comes from the caller,
            // so a larger one from an earlier call stays.
            if (c > *pi32MaxCanthus) {
                *pi32MaxCanthus = c;
                ZVT_LOGE("New MaxCanthus is %d", c);
            }
        }
    }
    // Both outcomes of the search come through here, so the temporary arrays are freed either way.
    MMemFree(hMem, boxes);
    MMemFree(hMem, rotations);
    ZVT_LOGE("dbgQRB_FaceOutLine 7 \n");
    return MERR_NONE;
}

}  // extern "C"
