// Rotation warps, focal search and direct alignment. The callback warp and the raw-data writer are
// recording fakes here, so the warp's hand-over and the dump rule can be checked directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

// ---- Recording fakes (this test program only) ----
typedef void (*MapFn)(float*, float*, float, float, void*);
namespace fake {
// What the fake callback warp saw on its latest call. It is global state, so a test resets it
// before the call it wants to examine.
struct WarpCall {
    int calls = 0;
    MapFn fn = nullptr;
    void* user = nullptr;
    uint32_t srcFormat = 0;
    const QimrImage* src = nullptr;
    QimrImage* dst = nullptr;
    const QimrRect* rect = nullptr;
    PoolHeader* pool = nullptr;
    bool dstWasClear = false;
    GATPerspectMap map{};
};
WarpCall warp;
std::vector<std::string> dumps;
}  // namespace fake

extern "C" {
// The switch the alignment code reads before dumping; a test that sets it must put it back to 0
// for the tests that follow.
int32_t g_bDumpImage = 0;
int32_t SaveRawData(const QimrImage* /*img*/, int32_t /*index*/, const char* name) {
    // Building a std::string from a null pointer is undefined, so a missing name is recorded as an
    // empty one.
    fake::dumps.push_back(name ? name : "");
    return 0;
}
// Writes no pixels. It returns 7 so that a caller passing this result on can be told from one
// returning its own MERR_NONE.
int32_t TransformImage_MultiColors(MapFn fn, void* user, const QimrImage* src, QimrImage* dst, const QimrRect* rect,
                                   PoolHeader* pool) {
    fake::WarpCall& c = fake::warp;
    ++c.calls;
    c.fn = fn;
    c.user = user;
    c.srcFormat = src ? src->u32PixelFormat : 0;
    c.src = src;
    c.dst = dst;
    c.rect = rect;
    c.pool = pool;
    c.dstWasClear = true;
    // The destination has to be examined during the call, over the whole pitch, to prove that it
    // was cleared before the hand-over.
    for (int32_t i = 0; i < dst->pi32Pitch[0] * dst->i32Height; ++i) c.dstWasClear = c.dstWasClear && !dst->ppu8Plane[0][i];
    // Copied by value because the caller's map may be a local that is gone once the warp returns.
    if (user) c.map = *static_cast<GATPerspectMap*>(user);
    return 7;
}
}

namespace {

using namespace zvt_test;

// Owns the pixels that img points into. A copied Grey would still have img aimed at the buffer of
// the one it was copied from.
struct Grey {
    std::vector<uint8_t> px;
    QimrImage img{};
    // Two bytes per pixel of pitch leave room for the luma plus a second plane of equal size. A
    // pitch of 0 means the width, and the buffer starts zeroed.
    Grey(int w, int h, uint32_t format = QIMR_PAF_GRAY, int pitch = 0) : px(size_t(pitch ? pitch : w) * h * 2) {
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        img.pi32Pitch[0] = pitch ? pitch : w;
        img.ppu8Plane[0] = px.data();
        img.pi32Pitch[1] = pitch ? pitch : w;
        img.ppu8Plane[1] = px.data() + size_t(pitch ? pitch : w) * h;
    }
    uint8_t& at(int x, int y) { return px[size_t(y) * img.pi32Pitch[0] + x]; }
};

void fill_random(Grey& g, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& p : g.px) p = uint8_t(rng() & 0xFF);
}

TEST(PerspectMap, IdentityAndBehindTheCamera) {
    GATPerspectMap m{};
    YRN_MTMMatrixIdentity(&m.R);
    m.f = 300;
    // Pixel centres sit on whole numbers, so the centre of a 320 x 180 image is (319 / 2, 179 / 2)
    // = (159.5, 89.5).
    m.c1x = m.c2x = 159.5;
    m.c1y = m.c2y = 89.5;
    for (float x : {0.0f, 17.0f, 159.5f, 319.0f})
        for (float y : {0.0f, 44.0f, 179.0f}) {
            float sx, sy;
            GATPerspectMapPoint(&sx, &sy, x, y, &m);
            EXPECT_FLOAT_EQ(sx, x);
            EXPECT_FLOAT_EQ(sy, y);
        }
    // Half a turn: every ray leaves through the back of the source camera.
    m.R = axis_rotation(0, 1, 0, 180);
    // Starting from 0 makes the checks below fail if the map leaves its outputs unwritten; it has
    // to report a point far outside any source.
    float sx = 0, sy = 0;
    GATPerspectMapPoint(&sx, &sy, 10, 10, &m);
    EXPECT_LT(sx, -1000.0f);
    EXPECT_LT(sy, -1000.0f);
}

TEST(PerspectWarpOpt, HandsACopiedGreyViewToTheCallbackWarp) {
    Grey src(64, 48, QIMR_PAF_NV21), dst(64, 48);
    fill_random(src, 1);
    // Random content in the destination makes the later dstWasClear check meaningful, as a fresh
    // Grey is zero already.
    fill_random(dst, 2);
    const MTMMatrix3 R = axis_rotation(0, 1, 0, 2);
    const QimrRect rect = {8, 4, 40, 30};
    TestPool pool(1 << 16);
    fake::warp = {};
    EXPECT_EQ(GAT_Warp_Nvnx2Gray_perspect_opt(&dst.img, &rect, &src.img, &R, 123.0, pool.get()), MERR_NONE);
    ASSERT_EQ(fake::warp.calls, 1);
    EXPECT_EQ(fake::warp.fn, &GATPerspectMapPoint);
    EXPECT_EQ(fake::warp.srcFormat, uint32_t(QIMR_PAF_GRAY));
    EXPECT_NE(fake::warp.src, &src.img);
    EXPECT_EQ(src.img.u32PixelFormat, uint32_t(QIMR_PAF_NV21));  // the caller's descriptor is untouched
    EXPECT_EQ(fake::warp.dst, &dst.img);
    EXPECT_EQ(fake::warp.rect, &rect);
    EXPECT_EQ(fake::warp.pool, pool.get());
    EXPECT_TRUE(fake::warp.dstWasClear);
    // A bytewise match shows that the rotation goes through neither transposed nor recomputed.
    EXPECT_EQ(std::memcmp(&fake::warp.map.R, &R, sizeof R), 0);
    EXPECT_EQ(fake::warp.map.f, 123.0);
    // The centres come from the image sizes: (64 - 1) / 2 = 31.5 and (48 - 1) / 2 = 23.5.
    EXPECT_EQ(fake::warp.map.c1x, 31.5);
    EXPECT_EQ(fake::warp.map.c2y, 23.5);
    fake::warp = {};
    Grey i420(64, 48, QIMR_PAF_I420);
    EXPECT_EQ(GAT_Warp_Nvnx2Gray_perspect_opt(&dst.img, nullptr, &i420.img, &R, 100.0, nullptr),
              MERR_UNSUPPORTED_FORMAT);
    // An unsupported format has to be refused before the callback warp is reached.
    EXPECT_EQ(fake::warp.calls, 0);
}

TEST(PerspectWarp, BilinearIdentityRectAndMask) {
    Grey src(40, 30), dst(40, 30), ref(40, 30), mask(40, 30);
    fill_random(src, 3);
    // With a constant reference of 100, the expected mask depends on the warped value alone.
    std::memset(ref.px.data(), 100, ref.px.size());
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    const int32_t n = GAT_Warp_Nvnx2Gray_perspect(&dst.img, &mask.img, nullptr, &src.img, &I, 80.0, &ref.img);
    int expect = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Bilinear sampling needs a right and a lower neighbour, so column 39 and row 29 come
            // out as 0 even under the identity.
            const int v = (x <= 38 && y <= 28) ? src.at(x, y) : 0;
            EXPECT_EQ(dst.at(x, y), v) << x << "," << y;
            // Both limits are exclusive: 6 to 249 set the mask, while 5 and 250 do not. The zeroed
            // last row and column therefore never count.
            const bool set = v > 5 && v < 250;
            EXPECT_EQ(mask.at(x, y), set ? 255 : 0);
            expect += set;
        }
    EXPECT_EQ(n, expect);
    // A rectangle past the right side writes nothing.
    std::memset(dst.px.data(), 9, dst.px.size());
    // The right edge, 41, is one past the 40 pixel width. The call must refuse the whole rectangle
    // rather than clip it, and the fill of 9 shows that it does not clear the destination either.
    const QimrRect wide = {0, 0, 41, 30};
    EXPECT_EQ(GAT_Warp_Nvnx2Gray_perspect(&dst.img, nullptr, &wide, &src.img, &I, 80.0, nullptr), 0);
    for (uint8_t p : dst.px) EXPECT_EQ(p, 9);
    // Half a turn: no ray reaches the source's front, every pixel is 0.
    const MTMMatrix3 back = axis_rotation(0, 1, 0, 180);
    EXPECT_EQ(GAT_Warp_Nvnx2Gray_perspect(&dst.img, &mask.img, nullptr, &src.img, &back, 80.0, &ref.img), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(dst.at(x, y), 0);
    Grey yuyv(40, 30, QIMR_PAF_YUYV);
    EXPECT_EQ(GAT_Warp_Nvnx2Gray_perspect(&dst.img, nullptr, nullptr, &yuyv.img, &I, 80.0, nullptr),
              MERR_UNSUPPORTED_FORMAT);
}

TEST(Filter3x3, SeparableAgainstDirectSum) {
    Grey g(23, 17);
    fill_random(g, 5);
    // The value -7 marks entries the filter must leave alone.
    std::vector<float> out(23 * 17, -7.0f);
    // The rectangle spans rows 2 to 16, but the kernel needs a neighbour on each side within the
    // image. Columns 0 and 22 and row 16 therefore stay unwritten, while row 2 can still read row
    // 1.
    const QimrRect rect = {0, 2, 23, 17};
    GATFilter3x3Sep(g.px.data(), 23, out.data(), 23, 23, 17, kerX, kerY, &rect);
    for (int y = 2; y < 16; ++y)
        for (int x = 1; x < 22; ++x) {
            // Sums down the three columns with kerY first, then across with kerX, all in float as
            // the separable filter does.
            float col[3];
            for (int d = -1; d <= 1; ++d)
                col[d + 1] = kerY[0] * g.at(x + d, y - 1) + kerY[1] * g.at(x + d, y) + kerY[2] * g.at(x + d, y + 1);
            EXPECT_FLOAT_EQ(out[y * 23 + x], kerX[0] * col[0] + kerX[1] * col[1] + kerX[2] * col[2]) << x << "," << y;
        }
    for (int y = 3; y < 17; ++y) {
        EXPECT_EQ(out[y * 23 + 0], -7.0f);
        EXPECT_EQ(out[y * 23 + 22], -7.0f);
    }
    EXPECT_EQ(out[16 * 23 + 5], -7.0f);
}

TEST(FocalSearch, WithoutPairsAndOnAPair) {
    TestPool pool(1 << 20);
    GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    YRN_GAT_AddImageInfo(h, nullptr, 1280, 720, 1000.0, 0, 2, 0, &I, &I);
    YRN_GAT_AddImageInfo(h, nullptr, 1280, 720, 1000.0, 1, 2, 1, &I, &I);
    GAT_EstimateOptimumFocalLength(h);
    // Without matches no increment beats another, so the first one stays: -40 * (0.2 * 1000 / 80)
    // = -100, which turns 1000 into 900.
    EXPECT_DOUBLE_EQ(YRN_GAT_GetImageInfoFromIndex(h, 0)->fFocal, 900.0);
    EXPECT_DOUBLE_EQ(YRN_GAT_GetImageInfoFromIndex(h, 1)->fFocal, 900.0);
    YRN_GAT_ReleaseGlobalAlignment(&h);

    // Two captures 8 degrees apart with level-2 matches: the search takes the first increment of
    // least rms of the rotated rays' x and y over full-size points (list points times 4).
    h = YRN_GAT_CreateGlobalAlignment(pool.get());
    const MTMMatrix3 RB = axis_rotation(0.3, 1, 0, 8);
    YRN_GAT_AddImageInfo(h, nullptr, 1280, 720, 1040.0, 0, 2, 0, &I, &I);
    // The odd size still has its centre at (640, 360) in whole-number halves, which is why the
    // sums below subtract the same centre for both images.
    YRN_GAT_AddImageInfo(h, nullptr, 1281, 721, 1040.0, 1, 2, 1, &RB, &I);
    MatchPointList l{};
    for (int i = 0; i < 20; ++i) l.aPoints[l.i32Count++] = {60 + 7 * i, 20 + 6 * i, 10 + 9 * i, 25 + 5 * i};
    const double v = 0;
    YRN_GAT_AddMatchedFeatureList(h, 0, 1, 1, I.m, &v, &l, &l);
    double best = 4e10, pick = 0;
    // One step is 0.2 * 1040 / 80 = 2.6, so the 80 candidates run from 936 to 1141.4.
    for (int i = -40; i < 40; ++i) {
        const double df = i * (0.2 * 1040.0 / 80);
        double sum = 0;
        for (int k = 0; k < 20; ++k) {
            const MatchPoint& m = l.aPoints[k];
            // Level-2 coordinates times 4 give full-size pixels; point 0 of A, (60, 20), becomes
            // (240 - 640, 80 - 360) = (-400, -280). The camera looks along -z, hence the negated
            // focal length.
            const MTMVector3 qa{{4.0 * m.xA - 640, 4.0 * m.yA - 360, -(1040.0 + df)}};
            const MTMVector3 qb = apply(RB, MTMVector3{{4.0 * m.xB - 640, 4.0 * m.yB - 360, -(1040.0 + df)}});
            sum += (qb.v[0] - qa.v[0]) * (qb.v[0] - qa.v[0]) + (qb.v[1] - qa.v[1]) * (qb.v[1] - qa.v[1]);
        }
        const double rms = std::sqrt(sum / 20);
        // The strict comparison keeps the earliest increment on a tie, the same rule that gives
        // 900 without pairs.
        if (rms < best) {
            best = rms;
            pick = df;
        }
    }
    GAT_EstimateOptimumFocalLength(h);
    EXPECT_DOUBLE_EQ(YRN_GAT_GetImageInfoFromIndex(h, 0)->fFocal, 1040.0 + pick);
    EXPECT_DOUBLE_EQ(YRN_GAT_GetImageInfoFromIndex(h, 1)->fFocal, 1040.0 + pick);
    YRN_GAT_ReleaseGlobalAlignment(&h);
    // A null handle only has to return without a crash.
    GAT_EstimateOptimumFocalLength(nullptr);
}

TEST(DirectAlign, ConvergesOnPhotoFramesAndDumpsOnlyWhenAsked) {
    PhotoSweep sweep;
    ASSERT_TRUE(sweep.ok()) << sweep.error();
    const Pose pr{0, 0, 0}, pc{0.6, -0.4, 0.2};
    std::vector<uint8_t> a = sweep.render_luma(pr.rotation(), 2), b = sweep.render_luma(pc.rotation(), 2);
    Grey ref(320, 180), cur(320, 180);
    std::memcpy(ref.px.data(), a.data(), a.size());
    std::memcpy(cur.px.data(), b.data(), b.size());
    const Rotation rel = relative_rotation(pc.rotation(), pr.rotation());  // reference rays into current
    MTMMatrix3 truth;
    std::memcpy(truth.m, rel.m, sizeof truth.m);
    MTMMatrix3 R;
    YRN_MTMMatrixIdentity(&R);
    const double start = angle_between(R, truth);
    // Neither 0 nor 1, so a run that never sets the flag is noticed.
    int32_t ok = -1;
    TestPool pool(2u << 20);
    fake::dumps.clear();
    g_bDumpImage = 0;
    // R goes in as the starting guess and comes out refined. The focal length is divided by 4 to
    // match the 320 x 180 frames.
    EXPECT_EQ(GAT_ESMAlign_run(&ref.img, nullptr, &cur.img, &R, sweep.focal() / 4, 8, &ok, pool.get()), MERR_NONE);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(fake::dumps.empty());
    // Eight iterations must remove at least nine tenths of the initial angle error.
    EXPECT_LT(angle_between(R, truth), 0.1 * start);
    EXPECT_TRUE(pool.all_free());
    g_bDumpImage = 1;
    // Starts again from the identity, since the run above left R already aligned.
    YRN_MTMMatrixIdentity(&R);
    EXPECT_EQ(GAT_ESMAlign_run(&ref.img, nullptr, &cur.img, &R, sweep.focal() / 4, 2, &ok, pool.get()), MERR_NONE);
    g_bDumpImage = 0;
    // Two iterations give two dumps, one for each, and the earlier run with the switch off added
    // none.
    EXPECT_EQ(fake::dumps, (std::vector<std::string>{"erodemask", "erodemask"}));

    // Half a turn leaves no overlap: R unchanged, ok 0.
    MTMMatrix3 back = axis_rotation(0, 1, 0, 180);
    // The matrix is both input and output, so a copy is needed to show that a failed alignment
    // leaves it bit for bit as it was.
    const MTMMatrix3 before = back;
    EXPECT_EQ(GAT_ESMAlign_run(&ref.img, nullptr, &cur.img, &back, sweep.focal() / 4, 3, &ok, pool.get()), MERR_NONE);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(std::memcmp(&back, &before, sizeof back), 0);
    // No room: 4; no iterations: 0 at once.
    TestPool tiny(4096);
    EXPECT_EQ(GAT_ESMAlign_run(&ref.img, nullptr, &cur.img, &R, 300.0, 3, &ok, tiny.get()), MERR_NO_MEMORY);
    // The same small pool is enough here, because zero iterations must return before any working
    // memory is needed.
    EXPECT_EQ(GAT_ESMAlign_run(&ref.img, nullptr, &cur.img, &R, 300.0, 0, &ok, tiny.get()), MERR_NONE);
    EXPECT_EQ(ok, 0);
}

TEST(DiffMap, LumaBytesPerFormatAndClipping) {
    // UYVY packs two bytes per pixel with luma on the odd ones, so 8 pixels need a pitch of 16.
    // Image b keeps its luma in a plane of its own, one byte per pixel.
    Grey a(8, 4, QIMR_PAF_UYVY, 16), b(8, 4, QIMR_PAF_I422V);
    for (int i = 0; i < 64; ++i) a.px[i] = uint8_t(i);
    for (int i = 0; i < 32; ++i) b.px[i] = uint8_t(100 + i);
    std::vector<uint8_t> out(8 * 4, 0xEE);
    const QimrRect r = {0, 0, 8, 4};
    const QimrPoint o = {0, 0};
    CalDiffMapBW_AAP(&a.img, &b.img, out.data(), 8, &r, &o);
    // For x = 2, y = 1 the luma bytes are a.px[21] = 21 and b.px[10] = 110, so the difference is
    // 89.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], std::abs(a.px[y * 16 + 2 * x + 1] - b.px[y * 8 + x]));
    // B offset so that only two columns and three rows lie inside it.
    std::fill(out.begin(), out.end(), 0xEE);
    // Column x of the output reads column x + 6 of B, and row y reads row y + 1. Only x < 2 and y
    // < 3 stay inside 8 x 4, and there each difference is 14, for example |100 - 114| at the
    // origin.
    const QimrPoint far = {6, 1};
    CalDiffMapBW_AAP(&b.img, &b.img, out.data(), 8, &r, &far);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            if (x < 2 && y < 3)
                EXPECT_EQ(out[y * 8 + x], std::abs(b.px[y * 8 + x] - b.px[(y + 1) * 8 + x + 6]));
            else
                EXPECT_EQ(out[y * 8 + x], 0xEE) << x << "," << y;
        }
    // Nothing of rect A inside image A: nothing written.
    std::fill(out.begin(), out.end(), 0xEE);
    const QimrRect outside = {20, 20, 28, 24};
    CalDiffMapBW_AAP(&b.img, &b.img, out.data(), 8, &outside, &o);
    for (uint8_t p : out) EXPECT_EQ(p, 0xEE);
    // A format without a luma byte to pick must leave the output alone; it still holds 0xEE from
    // the last fill.
    Grey rgb(8, 4, QIMR_PAF_RGB888);
    CalDiffMapBW_AAP(&rgb.img, &b.img, out.data(), 8, &r, &o);
    for (uint8_t p : out) EXPECT_EQ(p, 0xEE);
}

}  // namespace
