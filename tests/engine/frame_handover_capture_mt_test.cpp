// A session opened by QRB_Init runs its thumbnail panorama on the engine's task pool: the sweep hands
// over the same frames and builds the same unit image as without the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt_test::capture_fakes;

// What one run leaves to compare: the x offsets the fake stitch engine received, the bytes of the
// unit image and the last progress value.
struct Outcome {
    std::vector<int32_t> offsets;
    std::vector<uint8_t> unit;
    int32_t progress = 0;
};

// Every input comes from a fixed seed, so two calls differ only in whether the engine keeps its
// pool.
Outcome sweep(bool usePool) {
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
    QRBInitParam p = zvt_test::session_param(640, 360, 640, 360, 1400, LUMIDOR_MODE_ONE_SIDE_1);
    Outcome o;
    QRBHandle h = nullptr;
    EXPECT_EQ(QRB_Init(&p, &h), MERR_NONE);
    if (!h) return o;
    McvParallelEngine* pool = h->pParallelEngine;
    EXPECT_NE(pool, nullptr);
    // The session opens with a pool either way. Clearing the pointer takes the pool out of use,
    // and it is put back before QRB_Uninit so that the session closes with what it opened.
    if (!usePool) h->pParallelEngine = nullptr;
    const int32_t length = h->TrackSizeResultImage.i32Width;
    const std::vector<uint8_t> scene = zvt_test::random_bytes(size_t(length) * 180, 12);
    const zvt_test::OwnedImage full = zvt_test::random_nv21(640, 360, 640, 3);
    h->pLumidorParam->bStartUnit = 1;
    for (int32_t k = 0, x = 0; x <= length - 320 && k < 40; ++k, x += 16) {
        zvt_test::OwnedImage track = zvt_test::random_nv21(320, 180, 320, 1);
        for (int32_t y = 0; y < 180; ++y) std::memcpy(&track.buf[size_t(y) * 320], &scene[size_t(y) * length + x], 320);
        h->pTrackParam->ptTotalOffset = {x, 0};
        // The step is the distance from the frame before: 0 for the first, then 16, in line with
        // x.
        h->pTrackParam->ptSelectOffset = {k ? 16 : 0, 0};
        QimrRect crop = {0, 0, 320, 180};
        QimrImage fullImg = full.img;
        EXPECT_EQ(KVNE_AddImage(h, &track.img, &fullImg, &crop, &h->TrackSizeResultImage, &o.progress), MERR_NONE);
    }
    for (const auto& a : capture_fakes().adds) o.offsets.push_back(a.i32OffsetX);
    const QimrImage* u = h->pLumidorParam->stUnit2.pUnitImage;
    EXPECT_NE(u, nullptr);
    // Luma rows, then half as many chroma rows at the same pitch, padding included.
    if (u) o.unit.assign(u->ppu8Plane[0], u->ppu8Plane[0] + size_t(u->pi32Pitch[0]) * u->i32Height * 3 / 2);
    h->pParallelEngine = pool;
    EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
    EXPECT_EQ(capture_fakes().live_allocs(), 0u);
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
    return o;
}

TEST(HandOverSessionPool, PoolAndNoPoolGiveTheSameSweep) {
    const Outcome a = sweep(true);
    const Outcome b = sweep(false);
    EXPECT_GT(a.offsets.size(), 1u);
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.progress, b.progress);
    // Two runs that did nothing would also be equal; this and the frame count above rule that out.
    EXPECT_GT(a.progress, 0);
}

}  // namespace
