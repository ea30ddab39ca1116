// An engine context for the blend run: captures with projected blocks from the engine pool (a
// test pool or the C heap), their rectangles and faces in the layout, the blend order and a result
// buffer with guard bytes. Pixels come from a scene function of panorama coordinates.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_BLEND_RUN_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_BLEND_RUN_FIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"

namespace blend_test {

// Luma, then the chroma pair (U, V) at panorama pixel (x, y). Functions are handed over as pointers:
// a reference to a Thumb function is odd, which the ARM build's sanitizer reports.
using Scene = std::function<uint8_t(int32_t x, int32_t y, int plane)>;
// Coverage of a capture at pixel (x, y) of its own rectangle.
using Cover = std::function<bool(int32_t x, int32_t y)>;

inline uint8_t textured(int32_t x, int32_t y, int plane) {
    if (plane == 0) return uint8_t(60 + (x * 7 + y * 3) % 120);
    return uint8_t(plane == 1 ? 100 + (x / 8) % 40 : 150 - (y / 8) % 30);
}

struct Rig {
    std::unique_ptr<zvt_test::TestPool> pool;  // null: the C heap
    DRML_Context ctx{};
    std::vector<DRML_FrameRecord> recs{DRML_MAX_CAPTURES};
    MLMLayoutCtx layout{};
    std::vector<SRMScanRegion> regions{DRML_MAX_CAPTURES};
    std::vector<HVX_FaceResult> faces{DRML_MAX_CAPTURES};
    std::vector<std::vector<HVX_FaceRect>> faceRects{DRML_MAX_CAPTURES};
    std::vector<std::vector<int32_t>> faceOrients{DRML_MAX_CAPTURES};
    std::vector<ProjectedImageSlot> slots{DRML_MAX_CAPTURES};
    std::vector<int32_t> order;
    int32_t* rows[1] = {nullptr};
    int32_t counts[1] = {0};
    QimrImage result{};
    std::vector<uint8_t> buffer;  // the result buffer, then 64 guard bytes
    int32_t progressCalls = 0;

    // bufferBytes 0: heap mode with no buffer (the run allocates one).
    explicit Rig(uint32_t format = QIMR_PAF_NV21, int32_t bufferBytes = 1 << 22, uint32_t poolBytes = 1u << 24,
                 bool usePool = true) {
        if (usePool) pool = std::make_unique<zvt_test::TestPool>(poolBytes);
        ctx.pEnginePool = pool ? pool->get() : nullptr;
        ctx.u32PixelFormat = format;
        ctx.pRecords = recs.data();
        for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) recs[k].fTheta = k;
        ctx.pLayout = &layout;
        ctx.pSlots = slots.data();
        ctx.nMaxImageCount = DRML_MAX_CAPTURES;
        ctx.i32HorizontalFlag = 1;
        layout.pContext = &ctx;
        layout.pScanRegions = regions.data();
        layout.pFaces = faces.data();
        layout.i32Circumference = 1 << 20;
        for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
            faceRects[k].assign(8, HVX_FaceRect{});
            faceOrients[k].assign(8, 1);
            faces[k] = HVX_FaceResult{faceRects[k].data(), 0, faceOrients[k].data()};
        }
        result.u32PixelFormat = format;
        if (bufferBytes > 0) {
            buffer.assign(size_t(bufferBytes) + 64, 0xA5);
            result.ppu8Plane[0] = buffer.data();
            ctx.pu8ResultPixels = buffer.data();
            ctx.i32ResultBytes = bufferBytes;
        }
        ctx.pResult = &result;
        ctx.fnProgress = [](int32_t, void* u) -> int32_t {
            ++static_cast<Rig*>(u)->progressCalls;
            return 0;
        };
        ctx.pUserData = this;
    }
    ~Rig() {
        for (auto& s : slots)
            if (s.pBlock) MMemFree_EX(ctx.pEnginePool, s.pBlock);
        if (buffer.empty() && result.ppu8Plane[0] && ctx.pu8ResultPixels) MMemFree_EX(nullptr, ctx.pu8ResultPixels);
    }
    Rig(const Rig&) = delete;

    // Capture k over rect (panorama coordinates), appended to the blend order.
    void add(int32_t k, const QimrRect& rect, const Scene& scene = &textured, const Cover& cover = nullptr,
             uint32_t format = 0) {
        if (!format) format = ctx.u32PixelFormat;
        regions[k].rcRect = rect;
        order.push_back(k);
        rows[0] = order.data();
        counts[0] = int32_t(order.size());
        ctx.ppi32RowLists = rows;
        ctx.pi32RowCounts = counts;
        const int32_t size = SBMImageAndMaskBlockSize(&rect, format, 1);
        void* block = size > 0 ? MMemAlloc_EX(ctx.pEnginePool, uint32_t(size)) : nullptr;
        if (!block) return;
        MMBitMask* mask = nullptr;
        SBMAllocImageAndMaskForMT(block, &mask, &rect, 0, format);
        slots[k].pBlock = static_cast<SBMImageAndMaskBlock*>(block);
        slots[k].i32BlockSize = size;
        slots[k].pMask = mask;
        QimrImage& im = slots[k].pBlock->sImage;
        const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (cover && !cover(x, y)) continue;
                YRN_MMSetPixel(mask, y, x, 1);
                if (!im.ppu8Plane[0]) continue;
                const int32_t X = x + rect.left, Y = y + rect.top;
                set_pixel(im, format, x, y, scene(X, Y, 0), scene(X & ~1, Y & ~1, 1), scene(X & ~1, Y & ~1, 2));
            }
    }
    static void set_pixel(QimrImage& im, uint32_t f, int32_t x, int32_t y, uint8_t Y, uint8_t U, uint8_t V) {
        switch (f) {
            case QIMR_PAF_NV21:
            case QIMR_PAF_NV12: {
                im.ppu8Plane[0][ptrdiff_t(y) * im.pi32Pitch[0] + x] = Y;
                uint8_t* c = im.ppu8Plane[1] + ptrdiff_t(y / 2) * im.pi32Pitch[1] + (x & ~1);
                c[0] = f == QIMR_PAF_NV21 ? V : U;
                c[1] = f == QIMR_PAF_NV21 ? U : V;
                break;
            }
            case QIMR_PAF_I420:
                im.ppu8Plane[0][ptrdiff_t(y) * im.pi32Pitch[0] + x] = Y;
                im.ppu8Plane[1][ptrdiff_t(y / 2) * im.pi32Pitch[1] + x / 2] = U;
                im.ppu8Plane[2][ptrdiff_t(y / 2) * im.pi32Pitch[2] + x / 2] = V;
                break;
            case QIMR_PAF_YUYV: {
                uint8_t* p = im.ppu8Plane[0] + ptrdiff_t(y) * im.pi32Pitch[0] + 2 * x;
                p[0] = Y;
                p[1] = (x & 1) ? V : U;
                break;
            }
            default: break;
        }
    }
    void face(int32_t k, const HVX_FaceRect& r) {
        faceRects[k][size_t(faces[k].i32FaceNum)] = r;
        faces[k].i32FaceNum += 1;
    }

    int32_t run() { return YRN_SBMStitchBlendRun(&ctx); }

    // Panorama position of result pixel (0, 0): first crop plus final crop.
    int32_t origin_x() const { return layout.rcCanvas.left + layout.rcCrop.left; }
    int32_t origin_y() const { return layout.rcCanvas.top + layout.rcCrop.top; }
    uint8_t luma(int32_t x, int32_t y) const {
        const int32_t bpp = (result.u32PixelFormat == QIMR_PAF_YUYV) ? 2 : 1;
        return result.ppu8Plane[0][ptrdiff_t(y) * result.pi32Pitch[0] + bpp * x];
    }
    bool guard_intact() const {
        for (size_t i = buffer.size() - 64; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5) return false;
        return true;
    }
    // The result is a view inside the buffer: every row of every plane in it.
    bool view_inside_buffer() const {
        if (buffer.empty() || !result.ppu8Plane[0]) return false;
        const uint8_t* lo = buffer.data();
        const uint8_t* hi = buffer.data() + buffer.size() - 64;
        const int32_t planes = result.u32PixelFormat == QIMR_PAF_I420 ? 3
                               : (result.u32PixelFormat == QIMR_PAF_NV21 || result.u32PixelFormat == QIMR_PAF_NV12) ? 2
                                                                                                                     : 1;
        for (int p = 0; p < planes; ++p) {
            const int32_t rowsN = p == 0 ? result.i32Height : result.i32Height / 2;
            const uint8_t* first = result.ppu8Plane[p];
            const int32_t w = result.i32Width;
            const int32_t bytes = result.u32PixelFormat == QIMR_PAF_YUYV ? 2 * w : (p > 0 && planes == 3 ? w / 2 : w);
            const uint8_t* last = first + ptrdiff_t(rowsN > 0 ? rowsN - 1 : 0) * result.pi32Pitch[p] + bytes;
            if (first < lo || last > hi) return false;
        }
        return true;
    }
};

}  // namespace blend_test

#endif
