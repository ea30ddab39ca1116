// The face engine's five calls: creation over a work size and face count with its buffers and
// cascades, one detection call (zoom, driver, result), the out priority, the version and release.
#include <cstring>

#include "face/detect/face_engine_internal.h"
#include "face/detect/face_engine_records.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"
#include "zvt_face_models.h"
#include "zvt_platform.h"

namespace {

// Builds a face engine, runs one still image through it and takes it down again. Creation derives
// buffer sizes from the work scale, places the images and candidate lists in one bump pool, then
// loads the cascades and ties them to those images. A detection call checks the input, plans zoom
// and scales, zooms to the work size, runs the detector, and maps the smoothed rectangles back to
// input pixels. The engine and its face list are reused and overwritten by each call on the
// handle.
constexpr int32_t kMaxScale = 24;  // keeps level x below 512
constexpr int32_t kImageHeaders = 11;

int32_t round4(int32_t v) { return (v + 3) & ~3; }

struct Sizes {
    int32_t N, P, h, Ph, M;
};

// Scale 2 gives N = 40, h = 20 and M = 81; scale 3 gives N = 60, h = 30, Ph = 32 and M = 361.
// Smaller scales count as 2, matching the lower limit in plan_detection, so the buffers suit the
// scale used later.
Sizes sizes_of(int32_t scale) {
    Sizes s{};
    s.N = 20 * (scale > 2 ? scale : 2);
    s.P = round4(s.N);
    s.h = (s.N + 1) >> 1;
    s.Ph = round4(s.h);
    const int32_t q = (s.N - 21) >> 1;
    s.M = q * q;
    return s;
}

// Also clears up a half-built engine: create_engine zeroes the engine first, so members not
// reached yet are null. The pointers are by-value copies, so the caller's own handle is not
// cleared.
void release_engine(MMemMgr mem, HVX_Engine* e, HVX_FaceList* list, HVX_EngineRecord* handle) {
    if (e) {
        fpqz_qzFree(&e->stResult.pFaceRect, mem);
        fpqz_qzFree(&e->stResult.pi32FaceOrient, mem);
        // Releases the images, their headers and the candidate lists together, since they were all
        // taken from this manager.
        fpqz_qzDestroyMemManager(&e->hBumpMgr);
        if (e->pStorage) fpqz_qzReleaseMemStorage(&e->pStorage, mem);
        static const int32_t kOrder[] = {1, 2, 3, 4};
        for (int32_t k : kOrder) ReleaseLUTHidCascade(mem, &e->apLUTCascade[k]);
        for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) ReleaseLUTHidSparseCascade(mem, &e->apSparseCascade[k]);
        ReleaseLUTHidCascade(mem, &e->apLUTCascade[0]);
        fpqz_qzFree(&e, mem);
    }
    fpqz_qzFree(&list, mem);
    fpqz_qzFree(&handle, mem);
}

// Pitch a plane of the format needs, 0 when the format does not have the plane.
int32_t min_pitch(uint32_t fmt, int32_t plane, int32_t w) {
    // An unknown format gives -1 for any plane, and a known one gives a positive pitch for plane 0
    // at width 2; the detection call uses that to test the format alone.
    switch (fmt) {
        case QIMR_PAF_GRAY: return plane == 0 ? w : 0;
        case QIMR_PAF_BGR888: return plane == 0 ? 3 * w : 0;
        case QIMR_PAF_YUYV: return plane == 0 ? 2 * w : 0;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
        case QIMR_PAF_LPI422H: return plane <= 1 ? w : 0;
        case QIMR_PAF_I420:
        case QIMR_PAF_I422H: return plane == 0 ? w : (plane <= 2 ? w / 2 : 0);
        default: return -1;
    }
}

}  // namespace

namespace zvt_face {

// Has to follow the image creation in create_engine: 5 * N * P covers four level images and the
// work image, and 3072 per row is 512 entries of 4 bytes plus 512 of 2. If the sum falls short,
// fpqz_qzAllocMem still serves the rest from separate blocks.
size_t bump_pool_bytes(int32_t scale) {
    const Sizes s = sizes_of(scale);
    return 5 * size_t(s.N) * size_t(s.P) + 3072 * size_t(s.N + 3) + size_t(s.h) * size_t(s.Ph) + 14724 +
           32 * size_t(s.M) + kImageHeaders * sizeof(qzImage);
}

const TableSet& builtin_tables() {
    static const TableSet kSet = {
        {qzFaceModelTable, qzFaceModelTableyaw60, qzFaceModelTableyawn60, qzFaceModelTableRoll30,
         qzFaceModelTableRolln30},
        {qzSmallFaceSparseModelTable_P365, qzFaceSparseModelTableyaw60, qzFaceSparseModelTableyawn60,
         qzFaceSparseModelTableRoll30, qzFaceSparseModelTableRolln30},
        {0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},
    };
    return kSet;
}

void plan_detection(HVX_Engine* e, int32_t width, int32_t height) {
    e->i32Rotation = 1;
    e->i32LockState = 0;
    // create_engine stores the requested scale unchanged, so it is raised here to the minimum the
    // buffers were sized for.
    if (e->i32Scale < 2) e->i32Scale = 2;
    const float L = float(20 * e->i32Scale);
    float ratio = 1.0f;
    // The longer side sets the ratio, so both sides fit into L; an image that already fits is not
    // enlarged. At scale 16, L is 320 and a 1280 x 960 input gets ratio 4 and a work size of 320 x
    // 240.
    if (float(width) > L || float(height) > L) ratio = float(width > height ? width : height) / L;
    e->fZoomRatio = e->fLevelScale = ratio;
    e->i32InputWidth = width;
    e->i32InputHeight = height;
    const int32_t w1 = zvt::sat_i32(float(width) / ratio + 0.5f);
    const int32_t h1 = zvt::sat_i32(float(height) / ratio + 0.5f);
    e->i32WorkWidth = w1 & ~1;
    e->i32WorkHeight = h1 & ~1;
    // Only the mask's header dimensions change from call to call; its buffer was made for the
    // largest work size, of which it covers half in each direction.
    e->pSearchMask->i32Width = w1 >> 1;
    e->pSearchMask->i32Height = h1 >> 1;
    const double d = double((e->i32WorkWidth < e->i32WorkHeight ? e->i32WorkWidth : e->i32WorkHeight) - 1) / 20.0;
    if (d <= 1.0) {
        e->dScale = 1.0 / 1.2;
        e->dSplitScale = 0;
    } else {
        double p = 1.0;
        int32_t n = 0;
        // Finds the largest power of 1.2 below d. For a 320 x 240 work size d is 239 / 20 = 11.95;
        // the loop stops at 1.2^14, about 12.84, and dScale becomes 1.2^13, about 10.70. As n = 14
        // is even, dSplitScale is 0.
        while (p < d) {
            p *= 1.2;
            ++n;
        }
        e->dScale = p / 1.2;
        e->dSplitScale = (n & 1) ? e->dScale : 0.0;
    }
}

int32_t create_engine(MMemMgr mem, HVX_EngineHandle* out, int32_t orient_priority, int32_t scale, int32_t max_faces,
                      const TableSet& tables, int32_t fail_step) {
    if (!out) return MERR_INVALID_PARAM;
    if (max_faces < 1) return MERR_INVALID_PARAM;
    if (orient_priority < 2 || orient_priority > 9) orient_priority = 2;
    if (scale > kMaxScale) scale = kMaxScale;
    // The step equal to fail_step skips its allocation and is treated as if it had failed, which
    // lets each cleanup path be run on purpose.
    auto fails = [&](int32_t step) { return fail_step == step; };

    auto* e = fails(kStepEngine) ? nullptr : static_cast<HVX_Engine*>(fpqz_qzAlloc(sizeof(HVX_Engine), mem));
    if (!e) return MERR_NO_MEMORY;
    std::memset(e, 0, sizeof(*e));
    HVX_FaceList* list = nullptr;
    HVX_EngineRecord* handle = nullptr;
    // Captures list and handle by reference, so it releases whatever exists at the moment of the
    // failure.
    auto fail = [&](int32_t code) {
        release_engine(mem, e, list, handle);
        return code;
    };
    // m entries of each array, sized without overflow.
    const size_t m = size_t(max_faces) + 30;
    const size_t rect_bytes = m * sizeof(HVX_FaceRect), code_bytes = m * sizeof(int32_t);
    const size_t list_bytes = sizeof(HVX_FaceList) + 3 * code_bytes + rect_bytes;
    if (list_bytes > QZ_ALLOC_MAX || m > size_t(INT32_MAX)) return fail(MERR_NO_MEMORY);
    e->stResult.pFaceRect =
        fails(kStepResultRects) ? nullptr : static_cast<HVX_FaceRect*>(fpqz_qzAlloc(uint32_t(rect_bytes), mem));
    if (!e->stResult.pFaceRect) return fail(MERR_NO_MEMORY);
    e->stResult.pi32FaceOrient =
        fails(kStepResultCodes) ? nullptr : static_cast<int32_t*>(fpqz_qzAlloc(uint32_t(code_bytes), mem));
    if (!e->stResult.pi32FaceOrient) return fail(MERR_NO_MEMORY);
    std::memset(e->stResult.pFaceRect, 0, rect_bytes);
    std::memset(e->stResult.pi32FaceOrient, 0, code_bytes);
    list = fails(kStepFaceList) ? nullptr : static_cast<HVX_FaceList*>(fpqz_qzAlloc(uint32_t(list_bytes), mem));
    if (!list) return fail(MERR_NO_MEMORY);
    std::memset(list, 0, list_bytes);
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(list) + sizeof(HVX_FaceList);
        // The four arrays follow the header in one block, in the order state, checked, rectangles,
        // view codes, and one free releases them all. The offsets must agree with list_bytes.
        list->pi32State = reinterpret_cast<int32_t*>(p);
        list->pi32Checked = reinterpret_cast<int32_t*>(p + code_bytes);
        list->prcFace = reinterpret_cast<HVX_FaceRect*>(p + 2 * code_bytes);
        list->pi32ViewCode = reinterpret_cast<int32_t*>(p + 2 * code_bytes + rect_bytes);
    }

    const Sizes s = sizes_of(scale);
    const size_t pool = bump_pool_bytes(scale);
    // The limit is tested before the size is narrowed to int32_t.
    e->hBumpMgr = fails(kStepBumpManager) || pool > QZ_ALLOC_MAX ? nullptr
                                                                  : fpqz_qzCreateMemManager(int32_t(pool), mem);
    if (!e->hBumpMgr) return fail(MERR_NO_MEMORY);
    qzMemManager* b = e->hBumpMgr;
    e->pSearchMask = fpqz_qzCreateImage(s.h, s.h, QZ_DEPTH_8U, 1, b);
    e->pVerifyPatch = fpqz_qzCreateImage(50, 50, QZ_DEPTH_8U, 1, b);
    auto* cand = static_cast<int32_t*>(fpqz_qzAllocMem(uint32_t(32 * size_t(s.M)), b));
    auto* levels = static_cast<uint8_t*>(fpqz_qzAllocMem(uint32_t(4 * size_t(s.N) * size_t(s.P)), b));
    // Four headers share one pixel buffer, each starting N * P bytes after the one before.
    for (int32_t i = 0; i < 4 && levels; ++i)
        e->apLevelImage[i] =
            fpqz_qzCreateImageHeader(s.N, s.N, QZ_DEPTH_8U, 1, levels + size_t(i) * size_t(s.N) * size_t(s.P), b);
    e->pWorkImage = fpqz_qzCreateImage(s.N, s.N, QZ_DEPTH_8U, 1, b);
    e->pPatchSum = fpqz_qzCreateImage(51, 51, QZ_DEPTH_32S, 1, b);
    e->pSqSumImage = fpqz_qzCreateImage(512, s.N + 3, QZ_DEPTH_32S, 1, b);
    e->pSum16Image = fpqz_qzCreateImage(512, s.N + 3, QZ_DEPTH_16S, 1, b);
    // One check after all requests is enough, because fail destroys the manager and with it
    // whatever did succeed.
    bool images = e->pSearchMask && e->pVerifyPatch && cand && levels && e->pWorkImage && e->pPatchSum &&
                  e->pSqSumImage && e->pSum16Image && !fails(kStepImages);
    for (int32_t i = 0; i < 4; ++i) images = images && e->apLevelImage[i];
    if (!images) return fail(MERR_NO_MEMORY);
    // Splits one buffer of 8 * M integers. With M = 81 the lists start at 0, 162, 242 and 282 of
    // 648; entry 0 stays null.
    e->apCandidate[1] = cand;
    e->apCandidate[2] = cand + 2 * size_t(s.M);
    e->apCandidate[3] = e->apCandidate[2] + 2 * size_t(s.M / 2);
    e->apCandidate[4] = e->apCandidate[3] + 2 * size_t(s.M / 4);
    e->i32CandidateCapacity = 4 * s.M;

    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) {
        // The partner is the cascade loaded just before, so the loading order matters.
        const qzLUTHidCascade* partner = (k == 2 || k == 4) ? e->apLUTCascade[k - 1] : nullptr;
        e->apLUTCascade[k] = fails(kStepCascade0 + k)
                                 ? nullptr
                                 : zvt_face::load_lut_cascade(mem, partner, tables.apLUT[k], 5,
                                                                tables.ai32LUTStageCap[k]);
        if (!e->apLUTCascade[k]) return fail(HVX_ERR_MODEL_LOAD);
    }
    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) {
        const qzLUTHidSparseCascade* partner = (k == 2 || k == 4) ? e->apSparseCascade[k - 1] : nullptr;
        e->apSparseCascade[k] = fails(kStepCascade0 + HVX_CASCADE_NUM + k)
                                    ? nullptr
                                    : zvt_face::load_sparse_cascade(mem, partner, tables.apSparse[k], 5,
                                                                         tables.ai32SparseStageCap[k]);
        if (!e->apSparseCascade[k]) return fail(HVX_ERR_MODEL_LOAD);
    }
    e->i32OrientPriority = orient_priority;
    e->i32MaxFaceNum = max_faces;
    e->i32Scale = scale;
    e->i32OutPriority = 0;
    e->dEndScale = 0.9999999999999998;
    // Comes after both the images and the cascades exist, as it hands the image pointers to each
    // cascade.
    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) {
        fpqz_qzInitialCascade(e->apLUTCascade[k], e->pPatchSum, e->pSqSumImage, e->pSum16Image);
        qzInitialSparseCascade_32shift(e->apSparseCascade[k], e->pPatchSum, e->pSqSumImage, e->pSum16Image,
                                       e->apLevelImage, nullptr);
    }
    // Takes the last stage out of the first sparse cascade's count, but leaves a cascade of one
    // stage alone.
    if (e->apSparseCascade[0]->i32StageNum > 1) e->apSparseCascade[0]->i32StageNum -= 1;
    handle = fails(kStepHandle) ? nullptr
                                : static_cast<HVX_EngineRecord*>(fpqz_qzAlloc(sizeof(HVX_EngineRecord), mem));
    if (!handle) return fail(MERR_NO_MEMORY);
    handle->pEngine = e;
    handle->pFaceList = list;
    // Points into the engine, so it is valid only as long as the engine is. The caller's handle is
    // written last, and only on success.
    handle->pResult = &e->stResult;
    *out = handle;
    return MERR_NONE;
}

}  // namespace zvt_face

extern "C" {

ZVT_API int32_t HVX_InitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle* phFaceEngine, int32_t i32OrientPriority,
                                      int32_t i32Scale, int32_t i32MaxFaceNum) {
    return zvt_face::create_engine(hMemMgr, phFaceEngine, i32OrientPriority, i32Scale, i32MaxFaceNum,
                                   zvt_face::builtin_tables());
}

ZVT_API int32_t HVX_StillImageFaceDetection(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine, QimrImage* pInputImage,
                                            HVX_FaceResult* pFaceResult, HVX_FaceCallback fnFaceCallback,
                                            void* pUserData) {
    if (!hFaceEngine || !hFaceEngine->pEngine || !hFaceEngine->pFaceList || !pInputImage || !pFaceResult)
        return MERR_INVALID_PARAM;
    HVX_Engine* e = hFaceEngine->pEngine;
    HVX_FaceList* F = hFaceEngine->pFaceList;
    // Odd sizes are cut to even ones in the caller's own structure, so the change remains visible
    // after the call.
    pInputImage->i32Width &= ~1;
    pInputImage->i32Height &= ~1;
    const int32_t width = pInputImage->i32Width, height = pInputImage->i32Height;
    const uint32_t fmt = pInputImage->u32PixelFormat;
    if (min_pitch(fmt, 0, 2) < 0) {
        pFaceResult->i32FaceNum = 0;
        return MERR_UNSUPPORTED_FORMAT;
    }
    bool valid = width >= 2 && height >= 2;
    for (int32_t p = 0; valid && p < 3; ++p) {
        const int32_t need = min_pitch(fmt, p, width);
        if (need == 0) continue;
        valid = pInputImage->ppu8Plane[p] && pInputImage->pi32Pitch[p] >= need;
    }
    if (!valid) {
        pFaceResult->i32FaceNum = 0;
        return MERR_INVALID_PARAM;
    }
    // Images longer than seven times their shorter side count as having no faces, not as an error:
    // 1400 x 200 is still searched, 1402 x 200 is not.
    if (int64_t(height) * 7 < width || int64_t(width) * 7 < height) {
        pFaceResult->i32FaceNum = 0;
        return MERR_NONE;
    }
    e->u32SrcFormat = fmt;
    e->pSrcImage = pInputImage;
    zvt_face::plan_detection(e, width, height);
    qzMemStorage* storage = fpqz_qzCreateMemStorage(QZ_STORAGE_BLOCK_DEFAULT, hMemMgr);
    if (!storage) return MERR_NO_MEMORY;
    F->i32FaceNum = 0;
    for (int32_t i = 0; i < e->i32MaxFaceNum; ++i) {
        F->pi32State[i] = F->pi32Checked[i] = F->pi32ViewCode[i] = 0;
        F->prcFace[i] = {0, 0, 0, 0};
    }
    const int32_t zoomed = ZoomFDAndToGray_YUV422(e, F, 1);
    int32_t result;
    if (zoomed != MERR_NONE) {
        // The detector, which otherwise receives this storage, is not called on this path, so it
        // is released here.
        fpqz_qzReleaseMemStorage(&storage, hMemMgr);
        result = zoomed;
    } else {
        result = fpqz_qzHaarDetectObjects(hMemMgr, hFaceEngine, storage, fnFaceCallback, pUserData);
    }
    fpqz_qzFDExpSmooth(&e->stResult, F, e);
    // The zoom ratio in Q10, used to map work coordinates back to the input. Ratio 4 gives 4096
    // and turns 30 into 120; ratio 1.5 gives 1536 and turns 25 into 37, rounded down. The products
    // are 64-bit.
    const int64_t k = zvt::sat_i32(e->fZoomRatio * 1024.0f);
    // Never more than the face count given at creation, so caller arrays of that length are
    // enough; either array may be null and is then skipped. This part also runs after a failed
    // zoom or detection, whose code is returned at the end.
    int32_t n = e->stResult.i32FaceNum < e->i32MaxFaceNum ? e->stResult.i32FaceNum : e->i32MaxFaceNum;
    if (n < 0) n = 0;
    for (int32_t i = 0; i < n; ++i) {
        HVX_FaceRect& r = e->stResult.pFaceRect[i];
        r = {int32_t((k * r.left) >> 10), int32_t((k * r.top) >> 10), int32_t((k * r.right) >> 10),
             int32_t((k * r.bottom) >> 10)};
    }
    pFaceResult->i32FaceNum = n;
    for (int32_t i = 0; i < n; ++i) {
        if (pFaceResult->pi32FaceOrient) pFaceResult->pi32FaceOrient[i] = e->stResult.pi32FaceOrient[i];
        if (pFaceResult->pFaceRect) pFaceResult->pFaceRect[i] = e->stResult.pFaceRect[i];
    }
    return result;
}

// A null handle counts as success. Afterwards the caller's handle is invalid and must not be
// passed in again.
ZVT_API int32_t HVX_UninitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine) {
    if (!hFaceEngine) return MERR_NONE;
    release_engine(hMemMgr, hFaceEngine->pEngine, hFaceEngine->pFaceList, hFaceEngine);
    return MERR_NONE;
}

ZVT_API int32_t HVX_SetFaceOutPriority(HVX_EngineHandle hFaceEngine, int32_t i32Priority) {
    if (!hFaceEngine || !hFaceEngine->pEngine) return MERR_INVALID_PARAM;
    // The unsigned comparison catches negative values too: -1 and 3 both become 0, while 0 to 2
    // are kept.
    hFaceEngine->pEngine->i32OutPriority = uint32_t(i32Priority) > 2u ? 0 : i32Priority;
    return MERR_NONE;
}

ZVT_API const HVX_Version* Velkor_Face_Detection_GetVersion(void) { return &pfqzFD_Version; }

}  // extern "C"
