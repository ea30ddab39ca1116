// Alignment run of one capture: its grey pyramid over the capture's own luma, then the global
// alignment.
#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTAlign";

int32_t failed(int32_t code, int line) {
    YRN_LOGI("return value [%d]", int(code));
    YRN_LOGI("--- line %d in %s", line, kModule);
    return code;
}

}  // namespace

extern "C" int32_t YRN_SAMStitchAlignOneRun(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos) return MERR_INVALID_PARAM;
    const int32_t k = ctx->i32Processed;
    if (k < 0 || k >= ctx->nMaxImageCount || k >= DRML_MAX_CAPTURES) return MERR_INVALID_PARAM;
    QimrImage* image = ctx->apImages[k];
    if (!image || !image->ppu8Plane[0]) return MERR_INVALID_PARAM;
    DRML_FrameRecord& rec = ctx->pRecords[k];
    for (int32_t& id : rec.ai32LinkIds) id = -1;
    rec.pPyramid = nullptr;

    const int32_t L = ctx->i32PyramidLevels;
    const int32_t w = image->i32Width, h = image->i32Height;
    // A frame of 3072 pixels or fewer has no level at all: nothing is built and nothing may point at
    // a level the array does not hold.
    if (L > 0) {
        const uint32_t bytes = uint32_t(L) * uint32_t(sizeof(QimrImage*));
        auto* levels = static_cast<QimrImage**>(MMemAlloc_EX(ctx->pWorkPool, bytes));
        if (!levels) {
            YRN_LOG_AT(kModule, "no memory [%d]!", int(bytes));
            return failed(MERR_NO_MEMORY, __LINE__);
        }
        for (int32_t l = 0; l < L; ++l) levels[l] = nullptr;
        int32_t res = YRN_MPL_AllocPyrMem_Y_Save_0(levels, w, h, w, 0, L - 1, QIMR_PAF_GRAY, ctx->pWorkPool);
        if (res != MERR_NONE) {
            MMemFree_EX(ctx->pWorkPool, levels);
            return failed(res, __LINE__);
        }
        // Every accepted format keeps its luma in plane 0 with pitch w: level 0 is that plane.
        levels[0]->ppu8Plane[0] = image->ppu8Plane[0];
        levels[0]->pi32Pitch[0] = w;
        if (L > 1) {
            res = YRN_MPL_InitPyr(levels[0], levels, 1, L - 1, ctx->pWorkPool);
            if (res != MERR_NONE) {
                YRN_MPL_ReleasePyrMem_Y_Save_0(ctx->pWorkPool, levels, 0, L - 1);
                MMemFree_EX(ctx->pWorkPool, levels);
                return failed(res, __LINE__);
            }
        }
        rec.pPyramid = levels;
    }
    rec.ai32FrameSize[0] = ctx->i32Width;
    rec.ai32FrameSize[1] = ctx->i32Height;
    rec.ai32FrameSize[2] = ctx->i32Width;
    rec.ai32FrameSize[3] = ctx->i32Height;
    const int32_t res = YRN_SAMStitchAlignOneRun_GlobalAlign(ctx);
    return res == MERR_NONE ? res : failed(res, __LINE__);
}
