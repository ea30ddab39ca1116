// Frame offsets of the capture engine: the tracker's luma plane per format, the code mapping, the
// arbitration between flow and gyroscope, the even hand-out with its carry, and return-to-start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/log_capture.h"
#include "tests/engine/capture_engine.h"
#include "tests/engine/scripted_doubles.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt_test::scripted_doubles;
using Bytes = std::vector<uint8_t>;

// Each value depends on both the column and the row, so a luma plane read from the wrong bytes or
// with the wrong row step stops matching. For example (1, 0) gives 7, (0, 1) gives 13 and (1, 1)
// gives 7 + 13 + 1 = 21.
Bytes ramp_luma(int w, int h) {
    Bytes l(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) l[size_t(y) * w + x] = uint8_t((x * 7 + y * 13 + (x * y) % 11) & 0xFF);
    return l;
}

// Describes plane 0 only; the other planes stay null with pitch 0, and a test that needs chroma
// sets them itself. The pixels are borrowed, so the buffer must outlive every use of the
// descriptor.
QimrImage descriptor(uint32_t fmt, int w, int h, uint8_t* plane0, int pitch) {
    QimrImage img{};
    img.u32PixelFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = plane0;
    img.pi32Pitch[0] = pitch;
    return img;
}

// Tests that call the tracker step directly share tracker_: the first accepted image creates it
// through its address, and later steps reuse it. Tests that build a CaptureEngine use the tracker
// in that engine's track part instead, and tracker_ stays null.
class MotionMeasure : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles are shared by all tests, so steps or counters left by an earlier test would
        // otherwise be used up or counted here.
        scripted_doubles().reset();
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);  // no sensor service: no gyroscope thread
    }
    void TearDown() override {
        // A test whose images were all refused never gets a tracker, hence the check.
        if (tracker_) KVNE_DestroyOpticalflow(&tracker_, nullptr);
        ZVTSensorFeed_Reset();
    }
    // One scripted tracker step on img; returns the code, fills off.
    int32_t flow(QimrImage* img, float* off, zvt_test::FlowStep s = {0, 0.0f, 0.0f}) {
        // The step must be queued before the call that consumes it. By default it is a success
        // with no shift, for tests that only look at the plane handed over.
        scripted_doubles().flow.push_back(s);
        return KVNE_Opticalflow(&tracker_, img, nullptr, off, LUMIDOR_LANSCAPE, nullptr, nullptr);
    }
    zvt_test::LogCapture log_;
    TKLRTracker* tracker_ = nullptr;
};

TEST_F(MotionMeasure, EvenHandOutCarriesTheFraction) {
    struct Case {
        float ox, oy, cx, cy;  // offset and carry in
        int32_t outX, outY;
        float carryX, carryY;
    };
    // The second row continues the first: 0.4 + 1.7 = 2.1 hands out 2 and keeps about 0.1.
    // Expected carries are written as the same float expressions the code evaluates, because the
    // comparison is exact and 3.7f - 2.0f need not equal 1.7f.
    const Case cases[] = {
        {3.7f, -3.7f, 0.0f, 0.0f, 2, -4, 3.7f - 2.0f, -3.7f + 4.0f},
        {0.4f, 0.0f, 3.7f - 2.0f, -3.7f + 4.0f, 2, 0, (0.4f + (3.7f - 2.0f)) - 2.0f, -3.7f + 4.0f},
        {-0.5f, 1.0f, 0.0f, 0.0f, 0, 0, -0.5f, 1.0f},
        {-1.0f, -2.0f, 0.0f, 0.0f, -2, -2, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ox << " " << c.oy);
        // Starts at 99 so that an expected 0 proves the output was written.
        QimrPoint out{99, 99};
        float off[2] = {c.ox, c.oy}, carry[2] = {c.cx, c.cy};
        KVNE_AdjustPreviewOffset(&out, off, carry);
        EXPECT_EQ(out.x, c.outX);
        EXPECT_EQ(out.y, c.outY);
        EXPECT_EQ(carry[0], c.carryX);
        EXPECT_EQ(carry[1], c.carryY);
        EXPECT_EQ(off[0], c.ox + c.cx);  // the sum is written back
        // The carry's range is lopsided. A positive sum can leave almost 2 (3.9 hands out 2),
        // while a negative one leaves less than nothing only when the cut itself drops a fraction,
        // as -0.5 does when it becomes 0.
        EXPECT_GT(carry[0], -1.0f);
        EXPECT_LT(carry[0], 2.0f);
    }
}

// Two steps in a row on one engine: the fraction of the first must survive in fptOffsetCarry and
// push the second over the next even number.
TEST_F(MotionMeasure, FlowOffsetsAcrossFramesKeepTheCarryInTheTrackPart) {
    zvt_test::CaptureEngine ce;
    KVNETrackParameter* T = ce.T();
    Bytes luma(320 * 180 * 3 / 2, 100);
    QimrImage img = descriptor(QIMR_PAF_NV21, 320, 180, luma.data(), 320);
    auto& f = scripted_doubles();
    // The tracker's x is negated: -3.7 is the engine's 3.7.
    f.flow.push_back({0, -3.7f, -3.7f});
    // On its own this 0.4 would hand out 0; with the 1.7 carried over from the first step it
    // reaches 2.1 and hands out 2.
    f.flow.push_back({0, -0.4f, 0.0f});
    QimrPoint d{};
    // A null sensor offset leaves the flow to decide alone, and -1 stands for a sweep direction
    // not yet known.
    ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, nullptr, &d, LUMIDOR_LANSCAPE, -1, nullptr), MERR_NONE);
    EXPECT_EQ(d.x, 2);
    EXPECT_EQ(d.y, -4);
    EXPECT_EQ(T->fptOffsetCarry.x, 3.7f - 2.0f);
    EXPECT_EQ(T->fptOffsetCarry.y, -3.7f + 4.0f);
    ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, nullptr, &d, LUMIDOR_LANSCAPE, -1, nullptr), MERR_NONE);
    EXPECT_EQ(d.x, 2);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(T->bUseSensor, 0);
}

// Being even is not enough for the width: 318 is refused here, while the tiled test below gets 324
// accepted.
TEST_F(MotionMeasure, OddSizesAreRefusedBeforeAnyTracker) {
    // Large enough for each size in the table, so a size let through by mistake fails the
    // expectation instead of reading past the buffer.
    Bytes buf(320 * 181 * 2, 0);
    const int sizes[][2] = {{318, 180}, {320, 179}, {0, 180}, {2, 2}};
    for (const auto& s : sizes) {
        QimrImage img = descriptor(QIMR_PAF_GRAY, s[0], s[1], buf.data(), s[0]);
        float off[2] = {0, 0};
        EXPECT_EQ(KVNE_Opticalflow(&tracker_, &img, nullptr, off, LUMIDOR_LANSCAPE, nullptr, nullptr),
                  MERR_INVALID_PARAM);
        EXPECT_EQ(tracker_, nullptr);
    }
    // The refusal has to come before the tracker runs, not from the tracker itself.
    EXPECT_EQ(scripted_doubles().flowCalls, 0);
    EXPECT_TRUE(log_.contains("The value should be true.\n"));
    float off[2];
    // A null image and a null offset are each refused, the second with an image that is otherwise
    // valid.
    EXPECT_EQ(KVNE_Opticalflow(&tracker_, nullptr, nullptr, off, 2, nullptr, nullptr), MERR_INVALID_PARAM);
    QimrImage img = descriptor(QIMR_PAF_GRAY, 320, 180, buf.data(), 320);
    EXPECT_EQ(KVNE_Opticalflow(&tracker_, &img, nullptr, nullptr, 2, nullptr, nullptr), MERR_INVALID_PARAM);
}

// The first accepted image fixes the tracker's size. After that one image differs only in width
// and the other only in height, so both comparisons are needed to refuse them.
TEST_F(MotionMeasure, AnImageOfAnotherSizeThanTheTrackersIsRefused) {
    Bytes buf(320 * 180, 50);
    QimrImage img = descriptor(QIMR_PAF_GRAY, 320, 180, buf.data(), 320);
    float off[2] = {0, 0};
    ASSERT_EQ(flow(&img, off), MERR_NONE);
    ASSERT_NE(tracker_, nullptr);
    QimrImage small = descriptor(QIMR_PAF_GRAY, 160, 180, buf.data(), 160);
    QimrImage tall = descriptor(QIMR_PAF_GRAY, 320, 90, buf.data(), 320);
    EXPECT_EQ(KVNE_Opticalflow(&tracker_, &small, nullptr, off, 2, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_Opticalflow(&tracker_, &tall, nullptr, off, 2, nullptr, nullptr), MERR_INVALID_PARAM);
    // Still the one call from the accepted image: the tracker never saw the other two.
    EXPECT_EQ(scripted_doubles().flowCalls, 1);
}

// Codes without an entry in the mapping, here -14 and -9, pass through unchanged. The offset is
// filled whatever the code is, so callers must look at the code before using it.
TEST_F(MotionMeasure, TrackerCodesAreMappedAndXIsNegated) {
    const int32_t map[][2] = {{0, 0},   {-110, KVNE_ERR_NO_FEATURE}, {-111, KVNE_ERR_TRACK_FAILED},
                              {-16, KVNE_ERR_TOO_FAST}, {-1, 2}, {-2, 2}, {-100, 3}, {-3, 4}, {-14, -14}, {-9, -9}};
    Bytes buf(320 * 180, 50);
    QimrImage img = descriptor(QIMR_PAF_GRAY, 320, 180, buf.data(), 320);
    for (const auto& m : map) {
        SCOPED_TRACE(m[0]);
        float off[2] = {0, 0};
        EXPECT_EQ(flow(&img, off, {m[0], 1.5f, -2.5f}), m[1]);
        EXPECT_EQ(off[0], -1.5f);
        EXPECT_EQ(off[1], -2.5f);
    }
    Bytes rgb(320 * 180 * 3, 0);
    // The size matches the tracker that the loop above left behind, so the format is the only
    // reason left to refuse this image.
    QimrImage bad = descriptor(QIMR_PAF_RGB888, 320, 180, rgb.data(), 960);
    float off[2] = {0, 0};
    EXPECT_EQ(KVNE_Opticalflow(&tracker_, &bad, nullptr, off, 2, nullptr, nullptr), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(log_.contains("Protect color format error!"));
}

// Each packed 4:2:2 order: the luma at its bytes of every 8-byte group, rows one (padded) pitch apart.
TEST_F(MotionMeasure, PackedFramesHandTheTrackerTheirLuma) {
    // Pixel x lies in the 8-byte group x / 4 at byte at[x % 4]. For 0x505, x = 5 is luma 1 of
    // group 1, at byte 8 + 0 = 8 of its row; for 0x503 it is byte 8 + 3 = 11.
    struct Order {
        uint32_t fmt;
        int at[4];  // source byte of output luma k within a group
    };
    const Order orders[] = {
        {0x501, {0, 2, 4, 6}}, {0x502, {0, 2, 4, 6}}, {0x503, {1, 3, 5, 7}}, {0x504, {1, 3, 5, 7}},
        {0x505, {2, 0, 6, 4}}, {0x506, {2, 0, 6, 4}}, {0x507, {3, 1, 7, 5}}, {0x508, {3, 1, 7, 5}},
        {0x509, {0, 1, 4, 5}},
    };
    const int W = 320, H = 180;
    const Bytes luma = ramp_luma(W, H);
    // The second pitch adds 24 bytes to the 640 of a row, so code that takes the row step from the
    // width drifts from row 1 on.
    for (const int pitch : {2 * W, 2 * W + 24}) {
        for (const Order& o : orders) {
            SCOPED_TRACE(testing::Message() << o.fmt << " pitch " << pitch);
            Bytes src(size_t(pitch) * H, 0xEE);  // chroma and padding: 0xEE
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) src[size_t(y) * pitch + 8 * (x / 4) + o.at[x % 4]] = luma[size_t(y) * W + x];
            QimrImage img = descriptor(o.fmt, W, H, src.data(), pitch);
            // Each step appends the plane it was given. Clearing first makes index 0 this round's
            // plane and lets the size check prove that exactly one was handed over.
            scripted_doubles().flowPlanes.clear();
            float off[2] = {0, 0};
            ASSERT_EQ(flow(&img, off), MERR_NONE);
            ASSERT_EQ(scripted_doubles().flowPlanes.size(), 1u);
            EXPECT_EQ(scripted_doubles().flowPlanes[0], luma);
        }
    }
}

// 16x16 tiles: the tracker reads width x height bytes; what no whole tile covers is zero.
TEST_F(MotionMeasure, TiledFramesAreUntiledWithUncoveredBytesZero) {
    // 180 rows hold 11 whole tile rows, so the last 4 rows stay uncovered at both widths. 320 is
    // exactly 20 tiles wide; 324 also holds 20 and leaves 4 columns uncovered.
    for (const int W : {320, 324}) {
        const int H = 180, pitch = W;
        SCOPED_TRACE(W);
        const Bytes luma = ramp_luma(W, H);
        // Exactly the tile rows that exist, so that a read past them shows under the sanitizer.
        Bytes src(size_t(32) * pitch * (H / 16), 0xEE);
        // Starts as zeros and is filled only where a whole tile lies, so the uncovered edge is
        // expected to be zero rather than the 0xEE of the source.
        Bytes expect(size_t(W) * H, 0);
        for (int k = 0; k < H / 16; ++k)
            for (int t = 0; t < W / 16; ++t)
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 16; ++c) {
                        const uint8_t v = luma[size_t(16 * k + r) * W + 16 * t + c];
                        // Tiles are 512 bytes apart though only 256 of them are luma, and tile
                        // rows are 32 pitches apart. At width 320, k = 1, t = 2, r = 3, c = 4 is
                        // byte 10240 + 1024 + 48 + 4 = 11316 and holds pixel (36, 19).
                        src[size_t(32) * k * pitch + 512 * t + 16 * r + c] = v;
                        expect[size_t(16 * k + r) * W + 16 * t + c] = v;
                    }
        QimrImage img = descriptor(QIMR_PAF_SP16UNIT, W, H, src.data(), pitch);
        float off[2] = {0, 0};
        ASSERT_EQ(flow(&img, off), MERR_NONE);
        ASSERT_EQ(scripted_doubles().flowPlanes.size(), 1u);
        EXPECT_EQ(scripted_doubles().flowPlanes[0], expect);
        scripted_doubles().flowPlanes.clear();
        // The next width differs, and a tracker refuses an image of another size, so this one has
        // to go before the loop continues.
        KVNE_DestroyOpticalflow(&tracker_, nullptr);
    }
}

// Whatever the source pitch, the tracker must receive rows exactly one width apart. With pitch
// 384, source row 1 starts at byte 384 but must arrive at byte 320.
TEST_F(MotionMeasure, PlanarFramesArePackedOnlyWhenThePitchIsWider) {
    const int W = 320, H = 180;
    const Bytes luma = ramp_luma(W, H);
    for (const uint32_t fmt : {uint32_t(QIMR_PAF_NV21), uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_GRAY)}) {
        for (const int pitch : {W, W + 64}) {
            SCOPED_TRACE(testing::Message() << fmt << " " << pitch);
            Bytes src(size_t(pitch) * H, 0xEE);
            for (int y = 0; y < H; ++y) std::memcpy(&src[size_t(y) * pitch], &luma[size_t(y) * W], W);
            QimrImage img = descriptor(fmt, W, H, src.data(), pitch);
            scripted_doubles().flowPlanes.clear();
            float off[2] = {0, 0};
            ASSERT_EQ(flow(&img, off), MERR_NONE);
            // at() throws if no plane was recorded, where [] would read past an empty vector.
            EXPECT_EQ(scripted_doubles().flowPlanes.at(0), luma);
        }
    }
}

// The real tracker on a sweep of texture frames: a preview with padded rows measures what the
// packed preview measures.
TEST_F(MotionMeasure, PitchPaddedPreviewTracksLikeAPackedOne) {
    const int W = 320, H = 180, pitch = 384;
    // A tracker keeps state from frame to frame, so each of the two previews needs its own. The
    // fixture does not know this one, and the test destroys it at the end.
    TKLRTracker* packedTracker = nullptr;
    for (int i = 0; i < 6; ++i) {
        const zvt_test::Frame fr = zvt_test::texture_frame(W, H, -5.0 * i, 0.0);
        Bytes padded(size_t(pitch) * H * 3 / 2, 0x80);
        for (int y = 0; y < H; ++y) std::memcpy(&padded[size_t(y) * pitch], &fr[size_t(y) * W], W);
        Bytes packed(size_t(W) * H * 3 / 2, 0x80);
        std::memcpy(packed.data(), fr.data(), fr.size());
        QimrImage a = descriptor(QIMR_PAF_NV21, W, H, padded.data(), pitch);
        QimrImage b = descriptor(QIMR_PAF_NV21, W, H, packed.data(), W);
        float oa[2] = {0, 0}, ob[2] = {0, 0};
        // No step is queued, so the real tracker measures here.
        const int32_t ra = KVNE_Opticalflow(&tracker_, &a, nullptr, oa, 2, nullptr, nullptr);
        const int32_t rb = KVNE_Opticalflow(&packedTracker, &b, nullptr, ob, 2, nullptr, nullptr);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(oa[0], ob[0]);
        EXPECT_EQ(oa[1], ob[1]);
        // The first two frames are only compared between the two previews; the measured shift is
        // checked against the true 5 px from the third on.
        if (i >= 2) {
            EXPECT_EQ(ra, MERR_NONE);
            EXPECT_NEAR(oa[0], 5.0f, 0.3f);  // content moving toward -x: the engine's +x
        }
    }
    KVNE_DestroyOpticalflow(&packedTracker, nullptr);
}

// The gyroscope's offset takes over when the flow finds no feature, or when it reaches a third of
// the image height on either axis, whatever its sign. The source chosen then goes through the same
// even hand-out with carry.
TEST_F(MotionMeasure, NoFeatureOrALargeGyroscopeOffsetReplacesTheFlow) {
    struct Case {
        zvt_test::FlowStep step;
        float sx, sy;
        int32_t outX, outY;
        float carryX, carryY;
        int32_t useSensor;
    };
    // Row 4 stays below 60, so the flow's -2, negated, gives 2. Row 5 has the same 59 but no
    // features: 59 hands out 58 and 3 hands out 2, each leaving a carry of 1.
    const Case cases[] = {
        {{-110, 0.0f, 0.0f}, 5.0f, 1.0f, 4, 0, 1.0f, 1.0f, 1},   // no feature: the gyroscope
        {{0, -2.0f, 0.0f}, 60.0f, 0.0f, 60, 0, 0.0f, 0.0f, 1},   // H/3 = 60 on x
        {{0, -2.0f, 0.0f}, 0.0f, -60.0f, 0, -60, 0.0f, 0.0f, 1}, // and on y
        {{0, -2.0f, 0.0f}, 59.0f, 0.0f, 2, 0, 0.0f, 0.0f, 0},    // a pixel less: the flow
        {{-110, 0.0f, 0.0f}, 59.0f, 3.0f, 58, 2, 1.0f, 1.0f, 1}, // unless there are no features
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " " << c.sy);
        // A new engine for each case, because the carry of one case would otherwise be added to
        // the next.
        zvt_test::CaptureEngine ce;
        KVNETrackParameter* T = ce.T();
        Bytes buf(320 * 270, 0);
        QimrImage img = descriptor(QIMR_PAF_NV21, 320, 180, buf.data(), 320);
        scripted_doubles().flow.push_back(c.step);
        float s[2] = {c.sx, c.sy};
        QimrPoint d{};
        // A lack of features is not passed on as an error once the gyroscope has supplied the
        // offset.
        ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, s, &d, LUMIDOR_LANSCAPE, -1, nullptr), MERR_NONE);
        EXPECT_EQ(d.x, c.outX);
        EXPECT_EQ(d.y, c.outY);
        EXPECT_EQ(T->fptOffsetCarry.x, c.carryX);
        EXPECT_EQ(T->fptOffsetCarry.y, c.carryY);
        EXPECT_EQ(T->bUseSensor, c.useSensor);
    }
}

// The still state overrides both sources: the flow reports (8, 6) and the gyroscope's 70 is over
// the limit of 60, yet the motion counts as zero.
TEST_F(MotionMeasure, AStillPhoneGivesZeroMotionButTheCarryStays) {
    zvt_test::CaptureEngine ce;
    KVNETrackParameter* T = ce.T();
    Bytes buf(320 * 270, 0);
    QimrImage img = descriptor(QIMR_PAF_NV21, 320, 180, buf.data(), 320);
    T->NDKSensor.pState->i32StateCode = SENSOR_STATE_STILL;
    // Both values are below 2, so with zero motion nothing is handed out and the carry stays
    // exactly as it was.
    T->fptOffsetCarry = QimrPointF{1.5f, 1.25f};
    scripted_doubles().flow.push_back({0, -8.0f, 6.0f});
    float s[2] = {70.0f, 0.0f};
    QimrPoint d{};
    ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, s, &d, LUMIDOR_LANSCAPE, -1, nullptr), MERR_NONE);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(T->fptOffsetCarry.x, 1.5f);
    EXPECT_EQ(T->fptOffsetCarry.y, 1.25f);
    EXPECT_TRUE(log_.contains("Sensor check stable !\n"));
    // Zero motion still goes through the hand-out. A carry of 2.5 gives 0 + 2.5, so 2 goes out and
    // 0.5 stays; had the flow's 8 counted, 10 would have gone out. The state also holds when no
    // gyroscope offset is passed.
    T->fptOffsetCarry = QimrPointF{2.5f, 0.0f};
    scripted_doubles().flow.push_back({0, -8.0f, 6.0f});
    ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, nullptr, &d, LUMIDOR_LANSCAPE, -1, nullptr), MERR_NONE);
    EXPECT_EQ(d.x, 2);
    EXPECT_EQ(T->fptOffsetCarry.x, 0.5f);
}

// The gyroscope stands in for missing features only. Here its 90 is over the limit, yet the failed
// track returns its own code and leaves the output at the 7 it started with.
TEST_F(MotionMeasure, FailuresOtherThanNoFeatureStopTheMeasurement) {
    zvt_test::CaptureEngine ce;
    KVNETrackParameter* T = ce.T();
    Bytes buf(320 * 270, 0);
    QimrImage img = descriptor(QIMR_PAF_NV21, 320, 180, buf.data(), 320);
    scripted_doubles().flow.push_back({-111, 3.0f, 3.0f});
    QimrPoint d{7, 7};
    float s[2] = {90.0f, 0.0f};
    EXPECT_EQ(KVNE_CalculateSmallImageOffset(T, &img, s, &d, LUMIDOR_LANSCAPE, -1, nullptr), KVNE_ERR_TRACK_FAILED);
    EXPECT_EQ(d.x, 7);
    EXPECT_EQ(T->bUseSensor, 0);
    EXPECT_TRUE(log_.contains("dbgOpticalflow return error !\n"));
    EXPECT_EQ(KVNE_CalculateSmallImageOffset(nullptr, &img, s, &d, 2, -1, nullptr), MERR_INVALID_PARAM);
}

// After a step the tracker is told the direction of the motion just measured, on the axis of the
// sweep: x for sweep 0, y for sweeps 2 and 3.
TEST_F(MotionMeasure, TheTrackerLearnsWhichWayTheLatestMotionRan) {
    zvt_test::CaptureEngine ce;
    KVNETrackParameter* T = ce.T();
    Bytes buf(320 * 270, 0);
    QimrImage img = descriptor(QIMR_PAF_NV21, 320, 180, buf.data(), 320);
    struct Case {
        int32_t dir;
        float tx, ty;  // the tracker's shift
        int32_t want;
    };
    // The order of the rows matters, since all share one tracker. The last row has no motion and
    // expects 3 only because the row before it set 3.
    const Case cases[] = {{0, -3.0f, 0.0f, 0}, {0, 3.0f, 0.0f, 1}, {1, 0.0f, 0.0f, 1}, {2, 0.0f, -1.0f, 2},
                          {3, 0.0f, 1.0f, 3},  {2, 0.0f, 0.0f, 3}};
    for (const Case& c : cases) {
        scripted_doubles().flow.push_back({0, c.tx, c.ty});
        QimrPoint d{};
        ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, nullptr, &d, 2, c.dir, nullptr), MERR_NONE);
        EXPECT_EQ(TKLR_GetDirection(T->pTracker), c.want) << c.dir << " " << c.tx << " " << c.ty;
    }
    // The shift of (5, 5) would change the direction if the sweep were known, so a 2 that survives
    // shows that -1 skips the update.
    TKLR_SetDirection(T->pTracker, 2);
    scripted_doubles().flow.push_back({0, 5.0f, 5.0f});
    QimrPoint d{};
    ASSERT_EQ(KVNE_CalculateSmallImageOffset(T, &img, nullptr, &d, 2, -1, nullptr), MERR_NONE);
    EXPECT_EQ(TKLR_GetDirection(T->pTracker), 2);  // unknown sweep direction: left alone
}

// A missing gyroscope is not an error: the call succeeds and the caller's values stay as they
// were.
TEST_F(MotionMeasure, WithoutAGyroscopeTheSensorOffsetIsLeftAlone) {
    zvt_test::CaptureEngine ce;
    KVNETrackParameter* T = ce.T();
    // Set beforehand so that the 0 expected below shows that the call clears it.
    T->bUseSensor = 1;
    float s[2] = {0.25f, -0.5f};
    EXPECT_EQ(KVNE_CalculateSensorOffset(T, s, 300.0f, 300.0f), MERR_NONE);
    EXPECT_EQ(s[0], 0.25f);
    EXPECT_EQ(s[1], -0.5f);
    EXPECT_EQ(T->bUseSensor, 0);
    EXPECT_EQ(KVNE_CalculateSensorOffset(nullptr, s, 1, 1), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_CalculateSensorOffset(T, nullptr, 1, 1), MERR_INVALID_PARAM);
}

// Adds a whole engine to the fixture, for tests of what is kept from the first frame and of the
// search for it later.
class FirstTrackImage : public MotionMeasure {
protected:
    void SetUp() override {
        // The base must run first: it configures the feed without a sensor service, and the engine
        // has to be built under that setting.
        MotionMeasure::SetUp();
        ce_ = std::make_unique<zvt_test::CaptureEngine>();
        T_ = ce_->T();
    }
    void TearDown() override {
        // The engine goes before the feed is reset, the reverse of the order in SetUp. T_ points
        // into the engine and must not be used afterwards.
        ce_.reset();
        MotionMeasure::TearDown();
    }
    // A scripted tracker step so that the track part holds a tracker.
    void track(QimrImage* img) {
        scripted_doubles().flow.push_back({0, 0.0f, 0.0f});
        QimrPoint d{};
        ASSERT_EQ(KVNE_CalculateSmallImageOffset(T_, img, nullptr, &d, 2, -1, nullptr), MERR_NONE);
    }
    std::unique_ptr<zvt_test::CaptureEngine> ce_;
    KVNETrackParameter* T_ = nullptr;
};

// Nine points leave the stored width at 0, the sign that no image has been taken; ten are enough
// to take it.
TEST_F(FirstTrackImage, IsTakenAtTheFirstFrameWithTenPoints) {
    const int W = 320, H = 180;
    Bytes nv21(size_t(W) * H * 3 / 2);
    for (size_t i = 0; i < nv21.size(); ++i) nv21[i] = uint8_t(i * 31 % 251);
    QimrImage img = descriptor(QIMR_PAF_NV21, W, H, nv21.data(), W);
    img.ppu8Plane[1] = nv21.data() + W * H;
    img.pi32Pitch[1] = W;
    // The point count is asked of a tracker, so one must exist before the detection is called.
    track(&img);
    float p[2] = {0, 0};
    int32_t found = 0;
    scripted_doubles().pointCount = 9;
    ASSERT_EQ(KVNE_AutoMiddleDetection(T_, &img, LUMIDOR_LANSCAPE, p, 0, &found, nullptr), MERR_NONE);
    EXPECT_EQ(T_->FirstTrackImage.i32Width, 0);
    scripted_doubles().pointCount = 10;
    ASSERT_EQ(KVNE_AutoMiddleDetection(T_, &img, LUMIDOR_LANSCAPE, p, 0, &found, nullptr), MERR_NONE);
    ASSERT_EQ(T_->FirstTrackImage.i32Width, W);
    EXPECT_EQ(T_->FirstTrackImage.i32Height, H);
    EXPECT_EQ(T_->FirstTrackImage.pi32Pitch[0], W);
    EXPECT_EQ(std::memcmp(T_->FirstTrackImage.ppu8Plane[0], nv21.data(), size_t(W) * H), 0);
    // Never replaced.
    Bytes other(nv21.size(), 7);
    QimrImage img2 = descriptor(QIMR_PAF_NV21, W, H, other.data(), W);
    img2.ppu8Plane[1] = other.data() + W * H;
    img2.pi32Pitch[1] = W;
    // Twice the points needed, so only the image already held can stop this frame from being
    // taken.
    scripted_doubles().pointCount = 20;
    ASSERT_EQ(KVNE_AutoMiddleDetection(T_, &img2, LUMIDOR_LANSCAPE, p, 0, &found, nullptr), MERR_NONE);
    EXPECT_EQ(std::memcmp(T_->FirstTrackImage.ppu8Plane[0], nv21.data(), size_t(W) * H), 0);
    EXPECT_EQ(found, 0);
}

// One detection call does both jobs: with 12 points it takes the first image, and since the
// position and direction also fit, it searches in the same call.
TEST_F(FirstTrackImage, ReturnToStartSearchesTheFirstFramesLumaForPackedFrames) {
    const int W = 320, H = 180;
    const Bytes luma = ramp_luma(W, H);
    Bytes yuyv(size_t(W) * H * 2, 0x80);
    // YUYV keeps its luma at the even bytes. The search must get that luma tightly packed, half
    // the size of the source, not the packed frame itself.
    for (size_t i = 0; i < luma.size(); ++i) yuyv[2 * i] = luma[i];
    QimrImage img = descriptor(QIMR_PAF_YUYV, W, H, yuyv.data(), 2 * W);
    track(&img);
    auto& f = scripted_doubles();
    f.pointCount = 12;
    f.scripted360 = true;
    f.x360 = -7.3f;  // the tracker's shift: x handed back negated, both rounded to even
    f.y360 = 3.2f;
    f.found360 = 1;
    TKLR_SetDirection(T_->pTracker, 1);  // the latest motion runs against the sweep (0)
    T_->ptTotalOffset = QimrPoint{31, 0};  // |x| < W/10 = 32
    float p[2] = {0, 0};
    int32_t found = 0;
    ASSERT_EQ(KVNE_AutoMiddleDetection(T_, &img, LUMIDOR_LANSCAPE, p, 0, &found, nullptr), MERR_NONE);
    ASSERT_EQ(f.calls360, 1);
    EXPECT_EQ(f.plane360, luma);
    EXPECT_EQ(found, 1);
    // The shift of -7.3 is negated to 7.3, rounded to 7 and cut to 6; on y, 3.2 becomes 3 and then
    // 2.
    EXPECT_EQ(p[0], 6.0f);
    EXPECT_EQ(p[1], 2.0f);
}

// The search runs only if the total offset along the sweep's axis is small, the sweep direction is
// known, and the latest motion runs against it.
TEST_F(FirstTrackImage, ReturnToStartIsAskedOnlyNearTheStartAgainstTheSweep) {
    const int W = 320, H = 180;
    Bytes grey(size_t(W) * H, 90);
    QimrImage img = descriptor(QIMR_PAF_GRAY, W, H, grey.data(), W);
    track(&img);
    auto& f = scripted_doubles();
    f.pointCount = 12;
    f.scripted360 = true;
    struct Case {
        int32_t mode, sweep, trackerDir;
        QimrPoint total;
        bool asked;
    };
    // In landscape only x counts, so y = 90 does not matter and the limit falls between 31 and 32.
    // In portrait only y counts, by size and not sign: -21 is near enough and 22 is not, while x =
    // 100 is ignored. Mode 7 is neither, so nothing is asked.
    const Case cases[] = {
        {LUMIDOR_LANSCAPE, 0, 1, {31, 90}, true},  {LUMIDOR_LANSCAPE, 0, 1, {32, 0}, false},
        {LUMIDOR_LANSCAPE, 0, 0, {0, 0}, false},   {LUMIDOR_LANSCAPE, -1, 1, {0, 0}, false},
        {LUMIDOR_PORTRAIT, 2, 3, {100, -21}, true}, {LUMIDOR_PORTRAIT, 2, 3, {0, 22}, false},
        {7, 0, 1, {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.sweep << " " << c.total.x << " " << c.total.y);
        // The counter adds up over calls, so each case starts it again from 0.
        f.calls360 = 0;
        TKLR_SetDirection(T_->pTracker, c.trackerDir);
        T_->ptTotalOffset = c.total;
        float p[2] = {1.0f, -3.0f};
        int32_t found = 0;
        ASSERT_EQ(KVNE_AutoMiddleDetection(T_, &img, c.mode, p, c.sweep, &found, nullptr), MERR_NONE);
        EXPECT_EQ(f.calls360, c.asked ? 1 : 0);
        // When the search does run it may supply its own position, so the planted values are
        // checked only for the cases without one.
        if (!c.asked) {
            // Rounded on every call: x negated, lrint, toward zero to even.
            EXPECT_EQ(p[0], 0.0f);
            // -3 goes up to -2 here, whereas the preview hand-out would take it down to -4; the
            // two roundings cannot replace each other.
            EXPECT_EQ(p[1], -2.0f);
        }
    }
}

}  // namespace
