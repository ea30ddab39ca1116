// The stitch engine's public calls with the library's own stages: argument rules, the stop, zero
// and capacity rules, the frame copies, the memory plan's numbers and, while captures cannot be
// rendered yet, the first frame as the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "platform/zvt_log.h"
#include "support/log_capture.h"
#include "support/photo_sweep.h"
#include "support/test_images.h"
#include "zvt_stitch_engine.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The planes of img point into buf. A move, as when a vector of frames grows, keeps them valid; a
// copy's planes would point into the source's buffer.
struct Frame {
    std::vector<uint8_t> buf;
    QimrImage img{};
};

// I420 gets two chroma planes of half the pitch; the other formats, grey included, get one
// interleaved plane at the full pitch. For I420 at 1280x720 with pitch 1344, luma takes 967680
// bytes and each chroma plane 672 * 360 = 241920, so the third plane starts at 1209600.
Frame make_frame(uint32_t fmt, int32_t w, int32_t h, int32_t pitch, uint32_t seed) {
    Frame f;
    f.img.u32PixelFormat = fmt;
    f.img.i32Width = w;
    f.img.i32Height = h;
    if (fmt == QIMR_PAF_I420) {
        const int32_t cp = pitch / 2;
        f.buf = zvt_test::random_bytes(size_t(pitch) * h + size_t(cp) * (h / 2) * 2, seed);
        f.img.ppu8Plane[0] = f.buf.data();
        f.img.ppu8Plane[1] = f.buf.data() + size_t(pitch) * h;
        f.img.ppu8Plane[2] = f.img.ppu8Plane[1] + size_t(cp) * (h / 2);
        f.img.pi32Pitch[0] = pitch;
        f.img.pi32Pitch[1] = f.img.pi32Pitch[2] = cp;
    } else {
        f.buf = zvt_test::random_bytes(size_t(pitch) * h * 3 / 2, seed);
        f.img.ppu8Plane[0] = f.buf.data();
        f.img.ppu8Plane[1] = f.buf.data() + size_t(pitch) * h;
        f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = pitch;
    }
    return f;
}

// The frame's rows, back to back, as the engine's contiguous copy holds them.
std::vector<uint8_t> packed(const QimrImage& f) {
    std::vector<uint8_t> out;
    // Steps by the pitch but copies only the visible bytes, so the padding between rows never
    // reaches the comparison.
    const auto rows = [&](const uint8_t* p, int32_t pitch, int32_t bytes, int32_t n) {
        for (int32_t y = 0; y < n; ++y) out.insert(out.end(), p + ptrdiff_t(y) * pitch, p + ptrdiff_t(y) * pitch + bytes);
    };
    rows(f.ppu8Plane[0], f.pi32Pitch[0], f.i32Width, f.i32Height);
    // Both layouts give the same total: for 1280x720, 921600 bytes of luma plus either 2 * 230400
    // or 1 * 460800 of chroma.
    if (f.u32PixelFormat == QIMR_PAF_I420) {
        rows(f.ppu8Plane[1], f.pi32Pitch[1], f.i32Width / 2, f.i32Height / 2);
        rows(f.ppu8Plane[2], f.pi32Pitch[2], f.i32Width / 2, f.i32Height / 2);
    } else {
        rows(f.ppu8Plane[1], f.pi32Pitch[1], f.i32Width, f.i32Height / 2);
    }
    return out;
}

struct Block {
    // One MiB is 1 << 17 words of 8 bytes. Using words keeps the block 8-byte aligned, which the
    // alignment checks on the context rely on.
    explicit Block(size_t mib) : words(mib << 17) {}
    void* data() { return words.data(); }
    int32_t size() const { return int32_t(words.size() * 8); }
    std::vector<uint64_t> words;
};

TEST(StitchEngineInit, RefusesBadArgumentsWithTheHandleNull) {
    Block block(20);
    struct Case {
        const char* what;
        int32_t w, h;
        float angleH, angleV;
        uint32_t fmt;
        int32_t n;
        int32_t code;
    };
    const Case cases[] = {
        {"capacity 29", 640, 480, 60, 45, QIMR_PAF_NV21, 29, MERR_NONE},
        {"capacity 30", 640, 480, 60, 45, QIMR_PAF_NV21, 30, MERR_INVALID_PARAM},
        {"capacity 0", 640, 480, 60, 45, QIMR_PAF_NV21, 0, MERR_INVALID_PARAM},
        {"width 0", 0, 480, 60, 45, QIMR_PAF_NV21, 5, MERR_INVALID_PARAM},
        {"height -2", 640, -2, 60, 45, QIMR_PAF_NV21, 5, MERR_INVALID_PARAM},
        {"angle 0", 640, 480, 0, 45, QIMR_PAF_NV21, 5, MERR_INVALID_PARAM},
        {"angle 180", 640, 480, 180, 45, QIMR_PAF_NV21, 5, MERR_INVALID_PARAM},
        {"cross angle NaN", 640, 480, 60, std::nanf(""), QIMR_PAF_NV21, 5, MERR_INVALID_PARAM},
        {"grey", 640, 480, 60, 45, QIMR_PAF_GRAY, 5, MERR_UNSUPPORTED_FORMAT},
        {"I420", 640, 480, 60, 45, QIMR_PAF_I420, 5, MERR_NONE},
        {"NV12", 640, 480, 60, 45, QIMR_PAF_NV12, 5, MERR_NONE},
        // The planned result (+ 1 MiB) does not fit 32 bits.
        {"result bytes", 20000, 20000, 60, 45, QIMR_PAF_NV21, 29, MERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvt_test::LogCapture log;
        // The handle starts as a non-null dummy, so a refusal passes only if init itself clears
        // it.
        YRN_Engine* e = reinterpret_cast<YRN_Engine*>(&block);
        EXPECT_EQ(YRN_Init(&e, block.data(), block.size(), 0, c.angleH, c.angleV, c.w, c.h, c.fmt, 0, c.n), c.code);
        // The handle is null exactly when the code is an error; a caller may test either.
        EXPECT_EQ(e == nullptr, c.code != MERR_NONE);
        // The limit is exclusive: 29 is accepted, and 30 is refused with this message at info
        // level.
        if (c.n == 30) {
            EXPECT_TRUE(log.contains("nMaxImageCount should be less than 30!", "YRN_", ZVT_LOG_INFO));
        }
        YRN_Unit(&e);
        EXPECT_EQ(e, nullptr);
    }
}

TEST(StitchEngineInit, SmallBlockGivesNoMemoryAndNothingStays) {
    // These blocks run out at different points of the init, or may do so; in each case the error
    // must come with a null handle.
    for (size_t mib : {size_t(1), size_t(8), size_t(12)}) {
        Block block(mib);
        YRN_Engine* e = nullptr;
        EXPECT_EQ(YRN_Init(&e, block.data(), block.size(), 0, 60, 45, 640, 480, QIMR_PAF_NV21, 0, 5), MERR_NO_MEMORY);
        EXPECT_EQ(e, nullptr);
    }
    // The same arguments work without a block, so the failures above come from the block's size
    // alone.
    YRN_Engine* e = nullptr;
    EXPECT_EQ(YRN_Init(&e, nullptr, 0, 0, 60, 45, 640, 480, QIMR_PAF_NV21, 0, 5), MERR_NONE);
    YRN_Unit(&e);
    YRN_Unit(&e);  // a second release does nothing
    YRN_Unit(nullptr);
}

TEST(StitchEngineInit, MemoryPlanAndVersion) {
    Block block(20);
    YRN_Engine* e = nullptr;
    ASSERT_EQ(YRN_Init(&e, block.data(), block.size(), 0, 60, 45, 640, 480, QIMR_PAF_NV21, 0, 5), MERR_NONE);
    // A 640x480 frame takes 460800 bytes, and the planned result is four times that.
    EXPECT_EQ(e->i32ResultBytes, 1843200);
    DRML_Context* ctx = e->pContext;
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->i32ResultBytes, 1843200);
    // The work pool lies in the work block; the outline tracker sits in the engine pool.
    EXPECT_EQ(static_cast<void*>(ctx->pWorkPool), ctx->pWorkBlock);
    const double f = 640.0 / (2.0 * std::tan(60.0 * kPi / 180.0 / 2.0));
    EXPECT_DOUBLE_EQ(ctx->fFocalLength, f);
    // f is 640 / (2 * tan 30) = 554.26 and 2 * pi * f is 3482.49, so the engine holds 3482 after
    // rounding. The layout's value below is also cut down to a multiple of 4, which gives 3480.
    EXPECT_EQ(e->i32Circumference, int32_t(2.0 * kPi * f + 0.5));
    EXPECT_EQ(ctx->pLayout->i32Circumference, int32_t(0.5 + 2.0 * kPi * f) & ~3);
    EXPECT_EQ(ctx->i32PyramidLevels, 4);
    EXPECT_EQ(ctx->i32FirstDeviationLimit, 120);
    EXPECT_EQ(ctx->i32SecondDeviationLimit, 100);
    // Checked in pool mode, where the addresses come out of the caller's block and depend on how
    // the pool rounds its sizes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->pRecords) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->pFrameInfos) % 8, 0u);
    YRN_Unit(&e);

    YRN_Version v;
    EXPECT_EQ(YRN_GetVersion(&v), MERR_NONE);
    EXPECT_EQ(v.i32Codebase, 1);
    EXPECT_EQ(v.i32Major, 4);
    EXPECT_EQ(v.i32Minor, 12012);
    EXPECT_EQ(v.i32Build, 90);
    EXPECT_STREQ(v.szDate, "10/30/2014");
    EXPECT_STREQ(v.szVersion, "Velkor_Lumidor_Nimbrel_1.4.12012.90");
    EXPECT_EQ(DefaultProgressCallback(50, nullptr), 0);
}

// The capacity is 3, so a test can fill the engine with few frames. TearDown releases the engine
// while the block is still alive, as the engine lies inside it.
class StitchEngineRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(YRN_Init(&e, block.data(), block.size(), 0, 60, 45, 640, 480, QIMR_PAF_NV21, 0, 3), MERR_NONE);
        frame = make_frame(QIMR_PAF_NV21, 640, 480, 640, 7);
    }
    void TearDown() override { YRN_Unit(&e); }
    Block block{20};
    YRN_Engine* e = nullptr;
    Frame frame;
};

TEST_F(StitchEngineRules, StopAndZeroRules) {
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 0, 0), MERR_NONE);
    EXPECT_EQ(e->i32ImageCount, 1);
    // A (0, 0) offset counts as a frame only when it is the first; repeated, it returns success
    // and leaves the count alone.
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 0, 0), MERR_NONE);  // ignored
    EXPECT_EQ(e->i32ImageCount, 1);
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 5, 240), MERR_NONE);  // height / 2: still taken
    EXPECT_EQ(e->i32ImageCount, 2);
    // The limit is half the height, 240, in either direction. At -241 the engine sets its stop
    // flag and reports success without taking the frame, so the caller learns of the stop only
    // from the count or the flag.
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 10, -241), MERR_NONE);
    EXPECT_EQ(e->i32StopFlag, 1);
    EXPECT_EQ(e->i32ImageCount, 2);
    // A grey frame would normally be refused as unsupported. Getting MERR_NONE for it shows that
    // the stop flag is tested before the format.
    Frame grey = make_frame(QIMR_PAF_GRAY, 640, 480, 640, 1);
    EXPECT_EQ(YRN_AddImage(e, &grey.img, 20, 0), MERR_NONE);  // every later call
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 0, 0), MERR_NONE);
    EXPECT_EQ(e->i32ImageCount, 2);
}

TEST_F(StitchEngineRules, CapacityFormatSizeAndMissingPixels) {
    Frame grey = make_frame(QIMR_PAF_GRAY, 640, 480, 640, 1);
    EXPECT_EQ(YRN_AddImage(e, &grey.img, 4, 0), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(YRN_AddImage(e, nullptr, 4, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_AddImage(nullptr, &frame.img, 4, 0), MERR_INVALID_PARAM);
    Frame other = make_frame(QIMR_PAF_NV21, 320, 240, 320, 2);
    EXPECT_EQ(YRN_AddImage(e, &other.img, 4, 0), MERR_INVALID_PARAM);  // another size: undone
    EXPECT_EQ(e->i32ImageCount, 0);
    // Copies only the header; the planes still point into the fixture's frame.
    QimrImage noPixels = frame.img;
    noPixels.ppu8Plane[1] = nullptr;
    EXPECT_EQ(YRN_AddImage(e, &noPixels, 4, 0), MERR_INVALID_PARAM);
    // Restores the chroma plane, so that the pitch is the one thing wrong in the next call.
    noPixels = frame.img;
    noPixels.pi32Pitch[0] = 639;  // shorter than a row
    EXPECT_EQ(YRN_AddImage(e, &noPixels, 4, 0), MERR_INVALID_PARAM);
    // None of the refusals may use up capacity, otherwise the three frames that follow would not
    // all fit.
    EXPECT_EQ(e->i32ImageCount, 0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(YRN_AddImage(e, &frame.img, 4 + i, 0), MERR_NONE);
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 9, 0), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("too much images"));
    EXPECT_EQ(YRN_AddImage(e, &grey.img, 9, 0), MERR_INVALID_PARAM);  // capacity is tested first
    EXPECT_EQ(e->i32ImageCount, 3);
}

TEST_F(StitchEngineRules, OffsetsBecomeTheSinglePrecisionRotation) {
    ASSERT_EQ(YRN_AddImage(e, &frame.img, 0, 0), MERR_NONE);
    ASSERT_EQ(YRN_AddImage(e, &frame.img, 37, -11), MERR_NONE);
    // Rx(a) * Ry(b) with b = atan2(dy, f) for a sweep along the width, everything in f32.
    const float half = 60.0f * 3.1415925f / 180.0f / 2.0f;
    // The expected values are narrowed to float after each step, as double throughout could differ
    // in the last digits. Here f is about 554.26. The 37 pixels along the sweep count as arc
    // length, so a = -37 / f = -0.0668, while the 11 across it go through atan2, so b = -0.0198.
    const float f = 640.0f / (2.0f * float(std::tan(double(half))));
    const float a = -37.0f / f, b = float(std::atan2(-11.0, double(f)));
    const float ca = float(std::cos(double(a))), sa = float(std::sin(double(a)));
    const float cb = float(std::cos(double(b))), sb = float(std::sin(double(b)));
    // Nine values row by row: the first row is (cos b, 0, sin b), and the double minus signs in
    // the second cancel to sin a * sin b.
    const float expected[9] = {cb, 0.0f, sb, -sa * -sb, ca, -sa * cb, ca * -sb, sa, ca * cb};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(e->pContext->afInputRotation[i], expected[i]) << i;
}

TEST_F(StitchEngineRules, StitchArgumentsAndOnlyOnce) {
    // A non-null dummy again: the stitch must clear the result even when the engine is null.
    QimrImage* r = reinterpret_cast<QimrImage*>(this);
    EXPECT_EQ(YRN_Stitch(nullptr, &r), MERR_INVALID_PARAM);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(YRN_Stitch(e, nullptr), MERR_INVALID_PARAM);
    ASSERT_EQ(YRN_AddImage(e, &frame.img, 0, 0), MERR_NONE);
    EXPECT_EQ(YRN_Stitch(e, &r), MERR_NONE);
    ASSERT_NE(r, nullptr);
    // The copies are gone: no frame and no second stitch.
    EXPECT_EQ(YRN_AddImage(e, &frame.img, 50, 0), MERR_INVALID_PARAM);
    QimrImage* again = nullptr;
    // The first stitch used up the frames, so another has no source, and it must return a null
    // result rather than the earlier one.
    EXPECT_EQ(YRN_Stitch(e, &again), MERR_INVALID_PARAM);
    EXPECT_EQ(again, nullptr);
}

// Frames of a sweep: each copy holds the source rows; with no renderer yet the first frame is the
// result. The frames show one scene, as far apart as their offsets say, so that they align.
struct SweepCase {
    uint32_t fmt;
    // Luma pitch in bytes. With 1344 each 1280-pixel row carries 64 bytes of padding that the
    // engine's copy must leave out.
    int32_t pitch;
    bool pool;
};

class StitchEngineSweep : public ::testing::TestWithParam<SweepCase> {};

// Luma of the five views, 60 px and 3 px apart per frame, rendered once for every format.
const std::vector<std::vector<uint8_t>>& scene_lumas() {
    // The static is filled on the first call and shared by all parameter sets. If the photograph
    // cannot be read the list stays empty, which the test catches by its size before it indexes
    // into it.
    static const std::vector<std::vector<uint8_t>> lumas = [] {
        zvt_test::SweepOptions so;
        so.hfovDeg = 60;
        const zvt_test::PhotoSweep scene(so);
        std::vector<std::vector<uint8_t>> out;
        if (!scene.ok()) return out;
        // Degrees per pixel of offset: p pixels turn the view by p / focal radians. The poses thus
        // match the offsets given to YRN_AddImage.
        const double deg = 180.0 / kPi / scene.focal();
        for (int32_t i = 0; i < 5; ++i)
            out.push_back(scene.render_luma(zvt_test::Pose{60.0 * i * deg, 3.0 * i * deg, 0}.rotation()));
        return out;
    }();
    return lumas;
}

TEST_P(StitchEngineSweep, CopiesEqualTheSourceAndThePanoramaComesBack) {
    const SweepCase c = GetParam();
    // In heap mode the block is empty and is not passed to the engine.
    Block block(c.pool ? 40 : 0);
    YRN_Engine* e = nullptr;
    ASSERT_EQ(YRN_Init(&e, c.pool ? block.data() : nullptr, c.pool ? block.size() : 0, 0, 60, 45, 1280, 720, c.fmt, 0, 5),
              MERR_NONE);
    std::vector<Frame> frames;
    // The chroma keeps its random bytes, with a seed for each frame. Only the luma is replaced by
    // the scene below.
    for (int32_t i = 0; i < 5; ++i) frames.push_back(make_frame(c.fmt, 1280, 720, c.pitch, 40 + i));
    // The frames' luma shows one scene from views as far apart as their offsets say, so that the
    // worker aligns them all.
    const std::vector<std::vector<uint8_t>>& lumas = scene_lumas();
    ASSERT_EQ(lumas.size(), 5u) << "the photograph cannot be read";
    // Copied row by row because the rendered luma is packed at 1280 while the frame's rows lie
    // c.pitch bytes apart.
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t row = 0; row < 720; ++row)
            std::memcpy(frames[i].img.ppu8Plane[0] + ptrdiff_t(row) * c.pitch, lumas[i].data() + ptrdiff_t(row) * 1280,
                        1280);
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(YRN_AddImage(e, &frames[i].img, 60 * i, 3 * i), MERR_NONE);
        // The copy is read right after its frame is added, since the stitch clears the slots.
        QimrImage* copy = e->ppImageSlots[i];
        ASSERT_NE(copy, nullptr);
        // The copy is packed whatever the source pitch is, so its 1382400 bytes can be compared in
        // one piece.
        EXPECT_EQ(copy->pi32Pitch[0], 1280);
        EXPECT_EQ(copy->pi32Pitch[1], c.fmt == QIMR_PAF_I420 ? 640 : 1280);
        EXPECT_EQ(std::vector<uint8_t>(copy->ppu8Plane[0], copy->ppu8Plane[0] + 1280 * 720 * 3 / 2),
                  packed(frames[i].img))
            << i;
    }
    EXPECT_EQ(e->i32ImageCount, 5);
    QimrImage* r = nullptr;
    ASSERT_EQ(YRN_Stitch(e, &r), MERR_NONE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->u32PixelFormat, c.fmt);
    // Five views 60 px apart on one scene: a panorama wider than one frame and no taller, cropped
    // to fully covered pixels (no empty luma inside), whose brightness is the scene's.
    EXPECT_GT(r->i32Width, 1280);
    // Four steps of 60 pixels between the first and last view allow at most 1280 + 240 = 1520
    // columns.
    EXPECT_LE(r->i32Width, 1280 + 4 * 60);
    EXPECT_GT(r->i32Height, 720 / 2);
    EXPECT_LE(r->i32Height, 720);
    EXPECT_EQ(r->i32Width % 4, 0);
    EXPECT_GE(r->pi32Pitch[0], r->i32Width);
    int64_t sum = 0, empty = 0;
    for (int32_t y = 0; y < r->i32Height; ++y)
        for (int32_t x = 0; x < r->i32Width; ++x) {
            const uint8_t v = r->ppu8Plane[0][ptrdiff_t(y) * r->pi32Pitch[0] + x];
            sum += v;
            empty += v == 0;
        }
    const int64_t px = int64_t(r->i32Width) * r->i32Height;
    // Fewer than one pixel in a hundred may be zero: a 1520x720 result has 1094400 pixels and may
    // hold at most 10943 empty ones. Some are allowed because the scene itself can contain black.
    EXPECT_LT(empty * 100, px);
    double sceneMean = 0;
    for (uint8_t v : lumas[0]) sceneMean += v;
    sceneMean /= double(lumas[0].size());
    // The first view stands for the whole scene, hence the tolerance of 12 grey levels. A result
    // that blending left much too dark or too bright falls outside it.
    EXPECT_NEAR(double(sum) / double(px), sceneMean, 12.0);
    // The slots the stitch consumed are cleared.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(e->ppImageSlots[i], nullptr) << i;
    EXPECT_EQ(e->pContext->i32State, 18);
    YRN_Unit(&e);
}

// Padded and packed rows and both memory modes are covered without running every combination; for
// I420 with pitch 1344 the chroma rows are padded as well, 672 bytes for 640 used.
INSTANTIATE_TEST_SUITE_P(Formats, StitchEngineSweep,
                         ::testing::Values(SweepCase{QIMR_PAF_NV21, 1344, true}, SweepCase{QIMR_PAF_NV21, 1344, false},
                                           SweepCase{QIMR_PAF_I420, 1280, true}, SweepCase{QIMR_PAF_I420, 1344, false}));

TEST(StitchEngineAbort, UnitWithoutStitchReleasesEverything) {
    for (bool pool : {true, false}) {
        Block block(20);
        YRN_Engine* e = nullptr;
        ASSERT_EQ(YRN_Init(&e, pool ? block.data() : nullptr, pool ? block.size() : 0, 1, 60, 45, 640, 480,
                           QIMR_PAF_NV12, 1, 4),
                  MERR_NONE);
        Frame f = make_frame(QIMR_PAF_NV12, 640, 480, 672, 3);
        // The offsets 0, 7 and 14 go along the second axis here. There is no wait afterwards, so
        // the release may find the worker still busy with these frames.
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(YRN_AddImage(e, &f.img, 0, 7 * i), MERR_NONE);
        Frame wrong = make_frame(QIMR_PAF_NV12, 640, 480, 640, 3);
        // Only the width in the header changes; planes and pitch remain valid, so the size alone
        // is the reason for the refusal.
        wrong.img.i32Width = 320;  // another size: refused
        EXPECT_EQ(YRN_AddImage(e, &wrong.img, 0, 50), MERR_INVALID_PARAM);
        YRN_Unit(&e);  // heap mode: the leak checker sees what stays
        EXPECT_EQ(e, nullptr);
    }
}

}  // namespace
