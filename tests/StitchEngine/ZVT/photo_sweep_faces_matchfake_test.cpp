// A height sweep of photo frames with a scripted sideways face (the person beside it, as a selfie held
// upright shows in the sensor's landscape frame) in every frame, through YRN_Init and YRN_AddImage:
// the real pair matches (recorded on the way) keep their background points off the face and the
// body, the pair with capture 0 measures the person on the body's corners into its foreground list,
// and the foreground rotation of capture 1 joins the project-weights list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"
#include "StitchEngine/ZVT/recorded_pair_matches.h"
#include "zvt_face_detect.h"

namespace {

using Recorded = zvt_test::RecordedPairMatch;
std::vector<Recorded>& g_matches = zvt_test::g_pairMatches;

// The face in full-resolution pixels, the same in every frame.
HVX_FaceRect g_face{};

}  // namespace

extern "C" int32_t __wrap_YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper*, QimrImage*, HVX_FaceResult* r, void*,
                                                              void*) {
    r->i32FaceNum = 1;
    r->pFaceRect[0] = g_face;
    r->pi32FaceOrient[0] = HVX_ORIENT_90;
    return 0;
}

namespace {

using namespace align_test;

double wobble(int32_t k, int32_t which) { return 0.5 * std::sin(1.7 * k + 2.1 * which); }

// Exclusive boxes on pyramid level 2 of a face whose body lies to its right (dir 0).
struct Boxes {
    int32_t fl, fr, ft, fb;  // face box
    int32_t bl, br;          // body box (every row)
    bool on_person(int32_t x, int32_t y) const { return (fl < x && x < fr && ft < y && y < fb) || (bl < x && x < br); }
};

TEST(PhotoSweepFaces, BodyCornersAreDroppedAndThePersonMatchFillsTheForegroundList) {
    g_matches.clear();
    constexpr int32_t n = 4;
    Sweep s(true);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    // A face a fifth of the frame height, left of the middle; the detector's sideways box is trimmed
    // by a twentieth at the top and the bottom.
    const int32_t side = s.height / 5 / 20 * 20;
    g_face = HVX_FaceRect{s.width * 3 / 8 - side, s.height / 2 - side / 2, s.width * 3 / 8, s.height / 2 + side / 2};
    ASSERT_EQ(s.init(n), 0);
    for (int32_t k = 0; k < n; ++k) ASSERT_EQ(s.offer(Pose{wobble(k, 0), 18.0 * k, wobble(k, 1)}), 0) << k;
    ASSERT_TRUE(s.drained());
    DRML_Context* ctx = s.ctx();
    EXPECT_EQ(ctx->i32WorkerError, 0);
    EXPECT_EQ(ctx->i32AlignFailed, 0);

    const int32_t d = side / 20;
    const int32_t l = g_face.left >> 2, r = g_face.right >> 2, t = (g_face.top + d) >> 2, b = (g_face.bottom - d) >> 2;
    const int32_t wf = r - l, W = s.width >> 2;
    const Boxes box{l - wf / 3, r + wf / 4, t, b, r + wf / 4 - 1, W};

    ASSERT_EQ(int32_t(g_matches.size()), n - 1);
    for (const Recorded& m : g_matches) {
        EXPECT_EQ(m.found, 1) << m.A << "-" << m.B;
        EXPECT_GT(m.list.i32Count, 5) << m.A << "-" << m.B;
        // The background match: no corner on the face or the body in either capture.
        for (int32_t i = 0; i < m.list.i32Count; ++i) {
            const MatchPoint& p = m.list.aPoints[i];
            EXPECT_FALSE(box.on_person(p.xA, p.yA)) << m.A << "-" << m.B << " A " << p.xA << "," << p.yA;
            EXPECT_FALSE(box.on_person(p.xB, p.yB)) << m.A << "-" << m.B << " B " << p.xB << "," << p.yB;
        }
        if (m.A == 0) {
            // The person match of the pair with capture 0 fills the foreground list: in B the corners
            // right of B's own face, in A those of the right half of the overlap.
            EXPECT_GT(m.fg.i32Count, 5);
            for (int32_t i = 0; i < m.fg.i32Count; ++i) {
                const MatchPoint& p = m.fg.aPoints[i];
                EXPECT_GE(p.xB, r) << i;
                EXPECT_GE(p.xA, W / 2 - 4) << i;
            }
        } else {
            // Elsewhere a person match that holds adds nothing; one that fails copies the background.
            const bool copy = m.fg.i32Count == m.list.i32Count &&
                              std::memcmp(m.fg.aPoints, m.list.aPoints, sizeof(MatchPoint) * size_t(m.list.i32Count)) == 0;
            EXPECT_TRUE(m.fg.i32Count == 0 || copy) << m.A << "-" << m.B;
        }
    }
    // The person moved with the background: no misalignment, a small deviation for capture 1, whose
    // foreground rotation agrees with its global one and joins the project-weights list.
    EXPECT_EQ(ctx->i32MisalignFlag, 0);
    EXPECT_LE(ctx->pRecords[1].i32DeviationWord, ctx->i32FirstDeviationLimit);
    ASSERT_EQ(ctx->projectWeights.i32Count, 1);
    EXPECT_EQ(ctx->projectWeights.pi32Ids[0], 1);
}

}  // namespace
