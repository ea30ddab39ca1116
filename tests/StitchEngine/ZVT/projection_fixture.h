// A stitch context as the worker holds it when it projects captures: n captures of a small frame
// turned step by step along the sweep, their images in the engine pool, the tables the projection
// fills, and a work pool beside it. The destructor gives back what a teardown would.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_PROJECTION_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_PROJECTION_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"

namespace proj_test {

// Rotation by a about the sweep's axis: y for a sweep along the width, x along the height.
inline MTMMatrix3 sweep_rotation(double a, bool vert) {
    const double c = std::cos(a), s = std::sin(a);
    MTMMatrix3 R{};
    const double y[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    const double x[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    std::memcpy(R.m, vert ? x : y, sizeof R.m);
    return R;
}

struct Faces {
    HVX_FaceRect rects[8]{};
    int32_t orient[8]{};
    HVX_FaceResult result{rects, 0, orient};
};

struct Engine {
    zvt_test::TestPool enginePool;
    zvt_test::TestPool workPool;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::vector<ProjectedImageSlot> slots = std::vector<ProjectedImageSlot>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::vector<int32_t> ids = std::vector<int32_t>(32);
    std::vector<int16_t*> maps = std::vector<int16_t*>(32);
    std::vector<int32_t> norms = std::vector<int32_t>(32), widths = std::vector<int32_t>(32),
                         heights = std::vector<int32_t>(32);
    std::vector<Faces> faces = std::vector<Faces>(DRML_MAX_CAPTURES);
    bool vert;
    int32_t n;

    Engine(int32_t captures, bool bVert, uint32_t format = QIMR_PAF_NV21, uint32_t poolBytes = 1u << 21)
        : enginePool(poolBytes), workPool(poolBytes), vert(bVert), n(captures) {
        DRML_Context& c = *ctx;
        c.pEnginePool = enginePool.get();
        c.pWorkPool = workPool.get();
        c.pRecords = records.data();
        c.pFrameInfos = infos.data();
        c.pSlots = slots.data();
        c.pLayout = layout.get();
        c.nMaxImageCount = captures;
        c.i32Width = 160;
        c.i32Height = 120;
        c.u32PixelFormat = format;
        c.fFocalLength = 150.0;
        c.bVert = bVert ? 1 : 0;
        c.i32ProjectionMode = 2;  // as created: the projection turns it into the cylinder
        c.i32Surface = 2;
        c.projectWeights = ProjectWeightsList{ids.data(), 0, maps.data(), norms.data(), widths.data(), heights.data()};
        layout->pScanRegions = regions.data();
        layout->pContext = ctx.get();
        layout->i32Circumference = int32_t(0.5 + 2 * M_PI * 150.0) & ~3;
        layout->fRadius = layout->i32Circumference / (2 * M_PI);
        for (int32_t k = 0; k < captures; ++k) {
            records[size_t(k)].mGlobalRotation = sweep_rotation(0.3 * k, bVert);
            records[size_t(k)].mForegroundRotation = sweep_rotation(0.3 * k + 0.01, bVert);
            records[size_t(k)].pFaceResult = &faces[size_t(k)].result;
            c.apImages[k] = make_image(k);
        }
    }

    // A capture copy as the intake makes it: descriptor and pixels, both from the engine pool.
    QimrImage* make_image(int32_t k) {
        PoolHeader* ep = enginePool.get();
        const bool packed = ctx->u32PixelFormat == QIMR_PAF_YUYV || ctx->u32PixelFormat == QIMR_PAF_YVYU;
        const uint32_t bytes = packed ? 160 * 120 * 2 : 160 * 120 * 3 / 2;
        auto* img = static_cast<QimrImage*>(MMemAlloc_EX(ep, sizeof(QimrImage)));
        auto* px = static_cast<uint8_t*>(MMemAlloc_EX(ep, bytes));
        if (!img || !px) return nullptr;
        std::memset(px, 40 + k, bytes);
        *img = QimrImage{};
        img->u32PixelFormat = ctx->u32PixelFormat;
        img->i32Width = 160;
        img->i32Height = 120;
        img->ppu8Plane[0] = px;
        img->ppu8Plane[1] = px + 160 * 120;
        img->pi32Pitch[0] = img->pi32Pitch[1] = 160;
        if (packed) {
            img->ppu8Plane[1] = nullptr;
            img->pi32Pitch[0] = 320;
            img->pi32Pitch[1] = 0;
        }
        if (ctx->u32PixelFormat == QIMR_PAF_I420) {
            img->ppu8Plane[2] = img->ppu8Plane[1] + 80 * 60;
            img->pi32Pitch[1] = img->pi32Pitch[2] = 80;
        }
        return img;
    }

    void add_face(int32_t k, HVX_FaceRect r, int32_t orientation) {
        Faces& f = faces[size_t(k)];
        f.rects[f.result.i32FaceNum] = r;
        f.orient[f.result.i32FaceNum] = orientation;
        f.result.i32FaceNum += 1;
    }

    // The teardown's share: blocks, images, body regions, spans and weight maps that remain.
    void release() {
        DRML_Context& c = *ctx;
        for (auto& s : slots) {
            if (s.pBlock) MMemFree_EX(c.pEnginePool, s.pBlock);
            s = ProjectedImageSlot{};
        }
        for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) DRML_ReleaseCaptureImage(&c, k);
        YRN_ReleaseBodyScanRegionForEachImage(&c, layout.get(), c.pWorkPool);
        for (auto& r : regions) YRN_SRMReleaseScanRegion(&r, c.pWorkPool);
        for (size_t i = 0; i < maps.size(); ++i) {
            if (maps[i] && std::find(maps.begin(), maps.begin() + ptrdiff_t(i), maps[i]) == maps.begin() + ptrdiff_t(i))
                MMemFree_EX(c.pWorkPool, maps[i]);
        }
        std::fill(maps.begin(), maps.end(), nullptr);
    }
    bool all_free() const { return enginePool.all_free() && workPool.all_free(); }
    ~Engine() { release(); }
};

}  // namespace proj_test

#endif
