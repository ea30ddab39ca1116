// Two photo frames of a height sweep, 18 degrees apart, with a scripted sideways face and the person
// beside it drawn over the background (a textured face and a band right of it, the body of a selfie
// held upright in the sensor's landscape frame), through YRN_Init and YRN_AddImage. The person moves
// against the background: held still in the frame while the background passes, or following the
// background but for a few dozen pixels along the sweep. The real pair match (recorded on the way)
// must keep its background points off the face and the body, so the person never pulls the global
// rotation, and its face stage must measure the person's own move into the foreground list, the
// deviation word and the misalign flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"
#include "StitchEngine/ZVT/recorded_pair_matches.h"
#include "zvt_face_detect.h"

namespace {

using Recorded = zvt_test::RecordedPairMatch;
std::vector<Recorded>& g_matches = zvt_test::g_pairMatches;

// The scripted face of each frame, found by the frame's first luma row (the detector also sees
// rendered images later, which match no frame and get no face).
struct ScriptedFace {
    std::vector<uint8_t> firstRow;
    HVX_FaceRect rect;
};
std::vector<ScriptedFace> g_faces;

}  // namespace

extern "C" int32_t __wrap_YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper*, QimrImage* image, HVX_FaceResult* r,
                                                              void*, void*) {
    r->i32FaceNum = 0;
    for (const ScriptedFace& f : g_faces) {
        if (size_t(image->i32Width) != f.firstRow.size() ||
            std::memcmp(image->ppu8Plane[0], f.firstRow.data(), f.firstRow.size()) != 0)
            continue;
        r->i32FaceNum = 1;
        r->pFaceRect[0] = f.rect;
        r->pi32FaceOrient[0] = HVX_ORIENT_90;
    }
    return 0;
}

namespace {

using namespace align_test;

// Capture 1's global rotation against the truth; the person's lag alone is worth 3 to 6 degrees (5 to 11
// under the emulator, whose frames are 640 x 480 and leave the background about half of the
// quarter-size image).
#if defined(__arm__)
constexpr double kGlobalLimit = 1.5;
#else
constexpr double kGlobalLimit = 0.3;
#endif
// Engine memory for two frames; kept small so that the cases can share one process under the
// emulator (its 32-bit address space).
constexpr uint32_t kEngineMiB = 24;

// The person's look: another part of the photograph (the opposite side of the turn), seen by a
// frame twice as tall, so that it shares nothing with the background and covers every row the
// person moves over.
struct PersonLook {
    int32_t width = 0;
    std::vector<uint8_t> luma;
    explicit PersonLook(const Sweep& s) : width(s.width) {
        SweepOptions o;
        o.width = s.width;
        o.height = 2 * s.height;
        o.hfovDeg = s.hfovDeg;
        o.model = SceneModel::CylinderAboutX;
        const PhotoSweep look(o);
        if (look.ok()) luma = look.render_luma(Pose{0.0, 180.0, 0.0}.rotation());
    }
    uint8_t at(int32_t x, int32_t y) const { return luma[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Case {
    const char* name;
    bool heldInFrame;  // the person keeps its place in the frame
    int32_t against;   // else: how far it lags the background along the sweep, full-size pixels
    bool weighted;     // capture 1 joins the project-weights list
};

class MovingPerson : public ::testing::TestWithParam<Case> {};

TEST_P(MovingPerson, BackgroundStaysOffThePersonAndTheFaceStageMeasuresItsMove) {
    const Case c = GetParam();
    g_matches.clear();
    g_faces.clear();
    Sweep s(true, 0, 0, 0, kEngineMiB);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    const int32_t W = s.width, H = s.height;
    // The background moves up the frame by about f times the step.
    const int32_t D = int32_t(std::lround(s.photo->focal() * 18.0 * M_PI / 180.0));
    const int32_t P = c.heldInFrame ? 0 : D - c.against;  // the person's own move up the frame
    // A face a fifth of the frame height with its right edge at five eighths of the width, low in
    // frame 0, so that it lies in the pair's overlap in both frames when it follows the background.
    const int32_t side = H / 5 / 20 * 20;
    const int32_t faceLeft = W * 5 / 8 - side, faceRight = W * 5 / 8, faceTop0 = H * 2 / 3;
    // Level-2 boxes the pair match drops (the sideways box trimmed by a twentieth at the top and the
    // bottom): the face box, and every row right of the body's left edge.
    const int32_t d = side / 20;
    const int32_t l = faceLeft >> 2, r = faceRight >> 2, wf = r - l;
    const int32_t bodyLeft = r + wf / 4 - 1;
    // The person drawn clear of the boxes' edges, beyond the reach of a FAST circle from outside.
    const int32_t paintBand = 4 * (bodyLeft + 1) + 12;
    const PersonLook look(s);
    ASSERT_FALSE(look.luma.empty());

    ASSERT_EQ(s.init(2), 0);
    for (int32_t k = 0; k < 2; ++k) {
        const Pose pose{0.0, 18.0 * k, 0.0};
        std::vector<uint8_t> frame = s.photo->render_nv21(pose.rotation());
        const int32_t top = faceTop0 - k * P;
        const int32_t ft = top + d, fb = top + side - d;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool face = x >= faceLeft + 8 && x < faceRight - 8 && y >= ft + 8 && y < fb - 8;
                if (face || x >= paintBand) frame[size_t(y) * W + x] = look.at(x, y + k * P);
            }
        g_faces.push_back(ScriptedFace{std::vector<uint8_t>(frame.begin(), frame.begin() + W),
                                       HVX_FaceRect{faceLeft, top, faceRight, top + side}});
        ASSERT_EQ(s.offer(pose, &frame), 0) << k;
    }
    ASSERT_TRUE(s.drained());
    DRML_Context* ctx = s.ctx();
    EXPECT_EQ(ctx->i32WorkerError, 0);
    EXPECT_EQ(ctx->i32AlignFailed, 0);
    ASSERT_EQ(g_matches.size(), 1u);
    const Recorded& m = g_matches[0];
    ASSERT_EQ(m.A, 0);
    EXPECT_EQ(m.found, 1);

    // The background match: more than five points, none on the face or the body in either frame,
    // so the global rotation is the background's.
    ASSERT_GT(m.list.i32Count, 5);
    int64_t sy = 0;
    for (int32_t i = 0; i < m.list.i32Count; ++i) {
        const MatchPoint& p = m.list.aPoints[i];
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t x = k ? p.xB : p.xA, y = k ? p.yB : p.yA;
            const int32_t t = (faceTop0 - k * P + d) >> 2, b = (faceTop0 - k * P + side - d) >> 2;
            const bool onFace = l - wf / 3 < x && x < r + wf / 4 && t < y && y < b;
            EXPECT_FALSE(onFace || x > bodyLeft) << c.name << " frame " << k << " " << x << "," << y;
        }
        sy += p.yA - p.yB;
    }
    EXPECT_LT(angle_between(ctx->pRecords[1].mGlobalRotation, s.truth(1)), kGlobalLimit) << c.name;
    // The background's move as the face stage takes it: the stored list's mean, full-size pixels.
    const int32_t dy0 = int32_t((sy << 2) / m.list.i32Count);
    EXPECT_NEAR(dy0, D, 12) << c.name;

    if (c.heldInFrame) {
        // The person does not follow the background at all: no person match gets through the
        // displacement filter, so the foreground list holds nothing that moved with the person.
        for (int32_t i = 0; i < m.fg.i32Count; ++i) {
            const MatchPoint& p = m.fg.aPoints[i];
            EXPECT_NEAR((p.yA - p.yB) << 2, dy0, 40) << c.name << " " << i;
        }
        EXPECT_EQ(ctx->i32MisalignFlag, 0);
        ASSERT_EQ(ctx->projectWeights.i32Count, 1);
        EXPECT_EQ(ctx->projectWeights.pi32Ids[0], 1);
        return;
    }
    // The person match fills the foreground list with points on the person in both frames, each
    // moved by the person's own shift; its mean against the background's is the deviation word.
    ASSERT_GT(m.fg.i32Count, 5) << c.name;
    int64_t fy = 0;
    for (int32_t i = 0; i < m.fg.i32Count; ++i) {
        const MatchPoint& p = m.fg.aPoints[i];
        EXPECT_GE(p.xB, r) << c.name << " " << i;
        EXPECT_GE(p.xA, (W >> 2) / 2) << c.name << " " << i;
        EXPECT_NEAR((p.yA - p.yB) << 2, P, 12) << c.name << " " << i;
        fy += p.yA - p.yB;
    }
    const int32_t dyF = int32_t((fy << 2) / m.fg.i32Count);
    EXPECT_EQ(ctx->pRecords[1].i32DeviationWord, std::abs(dyF - dy0)) << c.name;
    EXPECT_NEAR(ctx->pRecords[1].i32DeviationWord, c.against, 12) << c.name;
    EXPECT_EQ(ctx->i32MisalignFlag, c.against > ctx->i32FirstDeviationLimit ? 1 : 0) << c.name;
    // The foreground rotation carries the person: through it the person's points of capture 1 land
    // in capture 0 (the panorama's frame) the person's lag away from where the global rotation puts
    // them. The lag of 136 px, turned into a rotation on this one strip of points, misses the
    // foreground checks of the project weights.
    const double f = ctx->fFocalLength, cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    double lagSum = 0;
    for (int32_t i = 0; i < m.fg.i32Count; ++i) {
        const MatchPoint& p = m.fg.aPoints[i];
        const MTMVector3 q{{4.0 * p.xB + 1.5 - cx, 4.0 * p.yB + 1.5 - cy, -f}};
        MTMVector3 viaF, viaG;
        YRN_MTMMatrixMultipleVector(&viaF, &ctx->pRecords[1].mForegroundRotation, &q);
        YRN_MTMMatrixMultipleVector(&viaG, &ctx->pRecords[1].mGlobalRotation, &q);
        lagSum += f * viaG.v[1] / -viaG.v[2] - f * viaF.v[1] / -viaF.v[2];
    }
    EXPECT_NEAR(lagSum / m.fg.i32Count, c.against, 12) << c.name;
    if (c.weighted) {
        ASSERT_EQ(ctx->projectWeights.i32Count, 1) << c.name;
        EXPECT_EQ(ctx->projectWeights.pi32Ids[0], 1) << c.name;
    } else {
        EXPECT_EQ(ctx->projectWeights.i32Count, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(PhotoSweepFaces, MovingPerson,
                         ::testing::Values(Case{"HeldInTheFrame", true, 0, true},
                                           Case{"LagsBelowTheFirstLimit", false, 64, true},
                                           Case{"LagsBeyondTheFirstLimit", false, 136, false}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
