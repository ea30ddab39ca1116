// Face rectangles refined on the projected pixels: each face of a capture is carried onto its
// projection, re-detected on a crop around it and tightened by the outline tracker's landmarks, so
// that the seams keep clear of the face as it is in the panorama.
#include "StitchEngine/ZVT/face_rect_refine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/face_engine_calls.h"
#include "zvt_stitch_engine.h"

namespace {

constexpr int32_t kMaxFaces = 8;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SBMRefinFaceRectJob) == 28, "job of the 32-bit target");
#endif

enum class Step { Next, Failed, NoFaceSet };

// Everything one face's refinement reads and writes.
struct Env {
    MLMLayoutCtx* layout;
    DRML_Context* ctx;
    int32_t k;
    const HVX_FaceResult* frameFaces;
    HVX_FaceResult* out;
    SBMImageAndMaskBlock* block;
    MMBitMask* mask;
    FaceEngineWrapper* detector;
    FaceEngineWrapper* tracker;
    SynVariable* lock;  // null on a single thread
    PoolHeader* pool;
};

struct PoolLock {
    SynVariable* l;
    explicit PoolLock(SynVariable* lk) : l(lk) {
        if (l) LockSynVariable(l);
    }
    ~PoolLock() {
        if (l) UnLockSynVariable(l);
    }
};

int32_t rotation_code(int32_t orient) {
    switch (orient) {
        case 2:
        case 6:
        case 7: return FOT_ROT_TOP_LEFT;
        case 3:
        case 10:
        case 11: return FOT_ROT_TOP_RIGHT;
        case 4:
        case 8:
        case 9: return FOT_ROT_DOWN;
        default: return FOT_ROT_UP;
    }
}

inline int32_t down_even(int32_t v) { return int32_t(uint32_t(v) & ~1u); }
inline int32_t even0(int32_t v) { return v / 2 * 2; }

// Rounded down to even and limited to [0, w] x [0, h].
QimrRect limit_even(QimrRect c, int32_t w, int32_t h) {
    c.left = std::max(down_even(c.left), 0);
    c.top = std::max(down_even(c.top), 0);
    c.right = std::min(down_even(c.right), w);
    c.bottom = std::min(down_even(c.bottom), h);
    return c;
}

QimrRect to_rect(const HVX_FaceRect& f) { return {f.left, f.top, f.right, f.bottom}; }
void store(HVX_FaceRect* f, const QimrRect& r) {
    f->left = r.left;
    f->top = r.top;
    f->right = r.right;
    f->bottom = r.bottom;
}

// The tight rectangle from the first face's landmarks 1, 3 and 15 (crop coordinates).
QimrRect landmark_rect(const FotOutline& o, bool vert, int32_t code) {
    const int32_t x1 = o.points[1].x, y1 = o.points[1].y;
    const int32_t x3 = o.points[3].x, y3 = o.points[3].y;
    const int32_t x15 = o.points[15].x, y15 = o.points[15].y;
    if (!vert) {
        if (code != FOT_ROT_DOWN) {
            const int32_t t0 = even0(y3 + y15) - y1, d = (y1 - t0) / 8, half = (x15 - x3) / 2;
            return {x3 - half, t0 - d, x15 + half, y1 + d};
        }
        const int32_t b0 = even0(y3 + y15) - y1, d = (b0 - y1) / 8, half = (x3 - x15) / 2;
        return {x15 - half, y1 - d, x3 + half, b0 + d};
    }
    if (code == FOT_ROT_TOP_LEFT) {
        const int32_t l0 = even0(x3 + x15) - x1, d = (x1 - l0) / 8, half = (y3 - y15) / 2;
        return {l0 - d, y15 - half, x1 + d, y3 + half};
    }
    const int32_t r0 = even0(x3 + x15) - x1, d = (r0 - x1) / 8, half = (y15 - y3) / 2;
    return {x1 - d, y3 - half, r0 + d, y15 + half};
}

// Outline fit of the detections on the crop; false when the face-set arrays cannot be had.
bool track(const Env& e, const QimrImage* crop, const HVX_FaceResult* det, bool vert, const QimrRect& C,
           HVX_FaceRect* slot) {
    const int32_t n = std::min(det->i32FaceNum, kMaxFaces);
    int32_t* boxes = nullptr;
    int32_t* rots = nullptr;
    FotOutline* outlines = nullptr;
    {
        PoolLock g(e.lock);
        boxes = static_cast<int32_t*>(MMemAlloc_EX(e.pool, uint32_t(sizeof(int32_t) * 4 * n)));
        rots = static_cast<int32_t*>(MMemAlloc_EX(e.pool, uint32_t(sizeof(int32_t) * n)));
        outlines = static_cast<FotOutline*>(MMemAlloc_EX(e.pool, uint32_t(sizeof(FotOutline) * n)));
    }
    const bool ok = boxes && rots && outlines;
    if (ok) {
        for (int32_t i = 0; i < n; ++i) {
            const HVX_FaceRect& f = det->pFaceRect[i];
            boxes[4 * i] = f.left;
            boxes[4 * i + 1] = f.top;
            boxes[4 * i + 2] = f.right - f.left;
            boxes[4 * i + 3] = f.bottom - f.top;
            rots[i] = rotation_code(det->pi32FaceOrient ? det->pi32FaceOrient[i] : 0);
        }
        std::memset(outlines, 0, sizeof(FotOutline) * size_t(n));
        FotFaceSet set{boxes, n, rots};
        FotInputImage in{crop->u32PixelFormat, crop->ppu8Plane[0], crop->i32Width, crop->i32Height,
                         crop->pi32Pitch[0]};
        if (YRN_ZVT_fot_search(e.tracker, &in, &set, FOT_MODE_FIT, outlines) == 0) {
            YRN_ZVT_fot_search(e.tracker, &in, &set, FOT_MODE_REFIT, outlines);
            QimrRect r = landmark_rect(outlines[0], vert, rots[0]);
            r.left += C.left;
            r.right += C.left;
            r.top += C.top;
            r.bottom += C.top;
            store(slot, r);
        }
    }
    PoolLock g(e.lock);
    MMemFree_EX(e.pool, outlines);
    MMemFree_EX(e.pool, rots);
    MMemFree_EX(e.pool, boxes);
    return ok;
}

Step refine_face(const Env& e, int32_t j, int32_t* res) {
    const bool vert = e.ctx->bVert != 0;
    const QimrRect R = e.layout->pScanRegions[e.k].rcRect;
    const int32_t Rw = R.right - R.left, Rh = R.bottom - R.top;
    const QimrRect face = to_rect(e.frameFaces->pFaceRect[j]);
    QimrRect P{};
    YRN_HJTProjectFaceRect(&P, e.layout, &face, e.k);
    const int32_t w = P.right - P.left, h = P.bottom - P.top;
    QimrRect C = vert ? QimrRect{P.left - w / 3, P.top - h / 3, P.right + w / 2, P.bottom + h / 3}
                      : QimrRect{P.left - w / 3, P.top - h / 2, P.right + w / 3, P.bottom + h / 3};
    C = limit_even(C, Rw, Rh);
    HVX_FaceRect* slot = &e.out->pFaceRect[j];
    store(slot, P);
    auto keep_orientation = [&] {
        if (e.out->pi32FaceOrient)
            e.out->pi32FaceOrient[j] = e.frameFaces->pi32FaceOrient ? e.frameFaces->pi32FaceOrient[j] : 0;
    };
    // A carried face outside the projection has nothing to re-detect on.
    if (C.right <= C.left || C.bottom <= C.top) {
        keep_orientation();
        return Step::Next;
    }
    const QimrRect Cp{C.left + R.left, C.top + R.top, C.right + R.left, C.bottom + R.top};

    const uint32_t fmt = e.block->sImage.u32PixelFormat;
    QimrImage* crop = nullptr;
    MMBitMask* cropMask = nullptr;
    HVX_FaceResult* det = nullptr;
    int32_t got;
    {
        PoolLock g(e.lock);
        got = YRN_SBMAllocImageAndMask(&crop, &cropMask, &Cp, e.pool, fmt);
        if (got == MERR_NONE) got = YRN_HVX_CreateFaceResult(&det, kMaxFaces, e.pool);
    }
    auto release = [&] {
        PoolLock g(e.lock);
        YRN_HVX_ReleaseFaceResult(&det, e.pool);
        if (crop) {
            MMemFree_EX(e.pool, crop->ppu8Plane[0]);
            MMemFree_EX(e.pool, crop);
        }
        if (cropMask) {
            YRN_MMReleaseMask(e.pool, cropMask);
            MMemFree_EX(e.pool, cropMask);
        }
    };
    if (got != MERR_NONE) {
        release();
        return Step::NoFaceSet;
    }
    SBMCopyMaskedPixels(crop, cropMask, &e.block->sImage, e.mask, fmt, &Cp, &R, &Cp);

    const int32_t d = YRN_ZVT_HVX_StillImageFaceDetection(e.detector, crop, det, nullptr, nullptr);
    if (d != MERR_NONE) {
        release();
        *res = d;
        return Step::Failed;
    }
    Step step = Step::Next;
    if (det->i32FaceNum <= 0) {
        const QimrRect big = vert ? QimrRect{P.left - w / 2, P.top - h / 6, P.right + w / 2, P.bottom + h / 6}
                                  : QimrRect{P.left - w / 6, P.top - h / 2, P.right + w / 6, P.bottom + h / 5};
        store(slot, limit_even(big, Rw, Rh));
    } else if (!track(e, crop, det, vert, C, slot)) {
        step = Step::NoFaceSet;
    }
    if (step == Step::Next) keep_orientation();
    release();
    return step;
}

// Faces limited to the projected image.
void limit_faces(HVX_FaceResult* out, int32_t n, int32_t w, int32_t h) {
    for (int32_t j = 0; j < n; ++j) {
        HVX_FaceRect& f = out->pFaceRect[j];
        f.left = std::max(f.left, 0);
        f.top = std::max(f.top, 0);
        f.right = std::min(f.right, w);
        f.bottom = std::min(f.bottom, h);
    }
}

bool capture_env(MLMLayoutCtx* layout, int32_t k, Env* e) {
    if (!layout || !layout->pContext || !layout->pScanRegions || !layout->pFaces || k < 0 || k >= DRML_MAX_CAPTURES)
        return false;
    DRML_Context* ctx = layout->pContext;
    if (!ctx->pRecords || !ctx->pSlots || k >= ctx->nMaxImageCount) return false;
    const HVX_FaceResult* faces = ctx->pRecords[k].pFaceResult;
    const ProjectedImageSlot& s = ctx->pSlots[k];
    HVX_FaceResult* out = &layout->pFaces[k];
    if (!faces || !faces->pFaceRect || !s.pBlock || !s.pMask || !out->pFaceRect) return false;
    *e = Env{layout, ctx, k, faces, out, s.pBlock, s.pMask, ctx->pFaceDetector, ctx->pOutlineTracker, nullptr,
             ctx->pWorkPool};
    return true;
}

int32_t face_count(const Env& e) { return std::clamp(e.frameFaces->i32FaceNum, 0, kMaxFaces); }

void finish_capture(const Env& e) {
    e.out->i32FaceNum = face_count(e);
    limit_faces(e.out, e.out->i32FaceNum, e.block->sImage.i32Width, e.block->sImage.i32Height);
}

}  // namespace

extern "C" {

int32_t YRN_RefinFaceRect(MLMLayoutCtx* layout, int32_t k) {
    if (!layout || !layout->pContext || k < 0 || k >= DRML_MAX_CAPTURES) return MERR_INVALID_PARAM;
    Env e{};
    if (!capture_env(layout, k, &e)) return MERR_NONE;  // no faces or no projection: nothing to refine
    const int32_t n = face_count(e);
    for (int32_t j = 0; j < n; ++j) {
        int32_t res = MERR_NONE;
        const Step s = refine_face(e, j, &res);
        if (s == Step::Failed) return res;
        if (s == Step::NoFaceSet) break;
    }
    finish_capture(e);
    return MERR_NONE;
}

void SBMRefinFaceRectTask(void* arg) {
    auto* list = static_cast<SBMRefinFaceRectJobList*>(arg);
    if (!list) return;
    list->i32Result = MERR_NONE;
    for (int32_t i = 0; i < list->i32Count; ++i) {
        const SBMRefinFaceRectJob& job = list->pJobs[i];
        Env e{};
        if (!capture_env(job.pLayout, job.i32Capture, &e)) continue;
        e.block = job.pBlock;
        e.mask = job.pMask;
        e.out = job.pFaces;
        e.detector = list->pDetector;
        e.tracker = list->pTracker;
        e.lock = list->pLock;
        if (job.pRecord) e.frameFaces = job.pRecord->pFaceResult;
        if (!e.frameFaces || !e.block || !e.mask || !e.out || job.i32Face < 0 || job.i32Face >= face_count(e)) continue;
        int32_t res = MERR_NONE;
        const Step s = refine_face(e, job.i32Face, &res);
        if (s == Step::Failed) {
            list->i32Result = res;
            return;
        }
        if (s == Step::NoFaceSet) return;
    }
}

int32_t SBMSmallRectFD_MT(MLMLayoutCtx* layout, const int32_t* captureIds, int32_t n) {
    if (!layout || !layout->pContext || (n > 0 && !captureIds)) return MERR_INVALID_PARAM;
    DRML_Context* ctx = layout->pContext;
    PoolHeader* pool = ctx->pEnginePool;
    n = std::clamp(n, 0, DRML_MAX_CAPTURES);
    auto* jobs = static_cast<SBMRefinFaceRectJob*>(
        MMemAlloc_EX(pool, uint32_t(sizeof(SBMRefinFaceRectJob) * kMaxFaces * std::max(n, 1))));
    if (!jobs) return MERR_NO_MEMORY;
    int32_t count = 0;
    Env envs[DRML_MAX_CAPTURES];
    int32_t envCount = 0;
    bool listed[DRML_MAX_CAPTURES] = {};
    for (int32_t i = 0; i < n; ++i) {
        Env e{};
        if (!capture_env(layout, captureIds[i], &e)) continue;
        // A capture listed twice would have two workers writing the same face slots.
        if (listed[e.k]) continue;
        listed[e.k] = true;
        envs[envCount++] = e;
        for (int32_t j = 0; j < face_count(e); ++j)
            jobs[count++] = {e.k, j, e.block, e.mask, &ctx->pRecords[e.k], layout, e.out};
    }
    SynVariable lock;
    InitSynVariable(&lock);
    int32_t result = MERR_NONE;
    if (count == 0) {
    } else if (count == 1) {
        SBMRefinFaceRectJobList one{jobs, 1, ctx->pFaceDetector, ctx->pOutlineTracker, &lock, MERR_NONE};
        SBMRefinFaceRectTask(&one);
    } else {
        FaceEngineWrapper* det2 = YRN_ZVT_HVX_CreateFaceDetection(pool, 8, kMaxFaces);
        FaceEngineWrapper* trk2 = det2 ? YRN_ZVT_fot_Create(pool) : nullptr;
        McvParallelEngine* workers = trk2 ? mcvParallelInit(nullptr, 2) : nullptr;
        if (!workers) {
            result = MERR_NO_MEMORY;
        } else {
            const int32_t half = count / 2;
            SBMRefinFaceRectJobList lists[2] = {
                {jobs, half, ctx->pFaceDetector, ctx->pOutlineTracker, &lock, MERR_NONE},
                {jobs + half, count - half, det2, trk2, &lock, MERR_NONE},
            };
            const int32_t ids[2] = {mcvAddTask(workers, SBMRefinFaceRectTask, &lists[0]),
                                    mcvAddTask(workers, SBMRefinFaceRectTask, &lists[1])};
            for (int i = 0; i < 2; ++i) {
                if (ids[i] >= 0)
                    mcvWaitTask(workers, ids[i]);
                else
                    SBMRefinFaceRectTask(&lists[i]);
            }
            mcvParallelUninit(workers);
            result = lists[0].i32Result != MERR_NONE ? lists[0].i32Result : lists[1].i32Result;
        }
        if (trk2) YRN_ZVT_fot_release(&trk2);
        if (det2) YRN_ZVT_HVX_FreeFaceDetection(&det2);
    }
    if (result == MERR_NONE)
        for (int32_t i = 0; i < envCount; ++i) finish_capture(envs[i]);
    UnSynVariable(&lock);
    MMemFree_EX(pool, jobs);
    return result;
}

}  // extern "C"
