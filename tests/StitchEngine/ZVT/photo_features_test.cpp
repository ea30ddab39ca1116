// The binary features on photo frames: level-2 images (320 x 180 of 1280 x 720 frames with a
// 54.8-degree view) against the plain references, and matches against the true rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/feature_references.h"
#include "support/photo_sweep.h"
#include "zvt_registration.h"

namespace {

using zvt_test::GreyImage;
using zvt_test::PhotoSweep;
using zvt_test::Pose;

// Tests FAST corners, BRIEF and ORB descriptors and the matcher on quarter-size grey images
// rendered from a photograph. Two tests render a pair of known poses, run detection, description
// and matching in that order, and count how many of the closest matches agree with the true
// rotation. The last test compares each stage on one frame with a plain reference, bit for bit.
// The helpers copy library results into vectors and free the library's buffers at once, so later
// steps do not depend on a released object.
constexpr int kLevel = 2;

// Rows are packed without padding, so the stride equals the width and the rendered plane must have
// exactly these shifted dimensions.
GreyImage level_image(const PhotoSweep& s, const Pose& p) {
    GreyImage g;
    g.width = s.options().width >> kLevel;
    g.height = s.options().height >> kLevel;
    g.stride = g.width;
    g.pixels = s.render_luma(p.rotation(), kLevel);
    return g;
}

// Copies the n corners before giving the list back to the allocator under g_FastMemHeader; with n
// at 0 the vector is simply empty.
std::vector<QimrPoint> fast_corners(const GreyImage& g, int t) {
    int32_t n = 0;
    QimrPoint* list = fast9_detect_nonmax(g.pixels.data(), g.width, g.height, g.stride, t, &n);
    std::vector<QimrPoint> v(list, list + n);
    MMemFree_EX(g_FastMemHeader, list);
    return v;
}

// Entry i of the three vectors belongs to one corner. The pointers lead into the buffers of desc,
// so moving a set keeps them valid, but in a copy they would still point at the source's
// descriptors.
struct OrbSet {
    std::vector<QimrPoint> corners;
    std::vector<std::vector<uint8_t>> desc;
    std::vector<uint8_t*> ptrs;
};

// Takes the corners by value because the run works on the array itself and lowers n to the number
// it kept; the caller's list stays whole.
OrbSet orb_describe(ORBObject* orb, GreyImage& g, std::vector<QimrPoint> corners) {
    QimrImage q{};
    q.u32PixelFormat = QIMR_PAF_GRAY;
    q.i32Width = g.width;
    q.i32Height = g.height;
    q.ppu8Plane[0] = g.pixels.data();
    q.pi32Pitch[0] = g.stride;
    int32_t n = int32_t(corners.size());
    // Sized for the count before the run, which is the largest number of descriptors that can come
    // back.
    uint8_t** block = GAT_CreateORBDescriptor(orb, n, 32);
    EXPECT_EQ(GAT_ORBRun(orb, &q, 0, corners.data(), &n, block, 32), MERR_NONE);
    OrbSet s;
    s.corners.assign(corners.begin(), corners.begin() + n);
    // Descriptors lie back to back from block[0], 32 bytes each, so number 2 covers bytes 64 to
    // 95.
    for (int i = 0; i < n; ++i) s.desc.emplace_back(block[0] + 32 * i, block[0] + 32 * (i + 1));
    for (auto& d : s.desc) s.ptrs.push_back(d.data());
    GAT_ReleaseORBDescriptor(orb, block);
    return s;
}

std::vector<MatchRecord> match(OrbSet& a, OrbSet& b) {
    MatcherContext ctx{};
    // EXPECT and not ASSERT, since GoogleTest's fatal checks return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(),
                             int32_t(a.ptrs.size()), int32_t(b.ptrs.size()), nullptr),
              YRN_FEAT_OK);
    EXPECT_EQ(runMatch(&ctx), YRN_FEAT_OK);
    // The records are copied out before the context that holds them is torn down.
    std::vector<MatchRecord> m(ctx.pMatches, ctx.pMatches + ctx.i32MatchCount);
    uninitialMatcher(&ctx);
    return m;
}

// Of the 20 matches with the smallest distances, how many put B's corner within 1.5 pixels of
// where the true rotation sends it in A.
int correct_of_best_20(const PhotoSweep& s, const Pose& pa, const Pose& pb, int threshold) {
    GreyImage a = level_image(s, pa), b = level_image(s, pb);
    ORBObject* orb = nullptr;
    EXPECT_EQ(GAT_CreateORB(&orb, nullptr), MERR_NONE);
    OrbSet sa = orb_describe(orb, a, fast_corners(a, threshold));
    OrbSet sb = orb_describe(orb, b, fast_corners(b, threshold));
    // The object can go before matching because both sets hold their own descriptor bytes.
    GAT_ReleaseORB(&orb);
    EXPECT_GT(sa.corners.size(), 50u);
    EXPECT_GT(sb.corners.size(), 50u);
    std::vector<MatchRecord> m = match(sa, sb);
    // A stable sort keeps equal distances in the matcher's order, so the choice of the best 20 is
    // repeatable when ties straddle the cut.
    std::stable_sort(m.begin(), m.end(), [](const MatchRecord& x, const MatchRecord& y) { return x.i32Distance < y.i32Distance; });
    int good = 0;
    for (size_t k = 0; k < 20 && k < m.size(); ++k) {
        const QimrPoint ca = sa.corners[size_t(m[k].i32Index1)], cb = sb.corners[size_t(m[k].i32Index2)];
        double xa, ya;
        // A corner that cannot be mapped into A still uses up one of the 20 places and counts as
        // wrong.
        if (!s.map_point(pa.rotation(), pb.rotation(), cb.x, cb.y, kLevel, &xa, &ya)) continue;
        // The comparison adds 1 or 0. An offset of (1, 1) is 1.41 pixels and counts; (1, 1.2) is
        // 1.56 and does not.
        good += std::hypot(xa - ca.x, ya - ca.y) <= 1.5;
    }
    return good;
}

}  // namespace

TEST(PhotoFeatures, TenDegreesApartMatchesFollowTheTrueRotation) {
    PhotoSweep s;
    ASSERT_TRUE(s.ok()) << s.error();
    const int good = correct_of_best_20(s, Pose{0, 0, 0}, Pose{10, 0, 0}, 20);
    RecordProperty("correct_of_best_20", good);
    // 16 of 20 leaves room for four wrong matches; fewer than 16 matches in total would fail as
    // well.
    EXPECT_GE(good, 16);
}

TEST(PhotoFeatures, WithTwentyDegreesOfRollTheOrientationKeepsMatchesRight) {
    PhotoSweep s;
    ASSERT_TRUE(s.ok()) << s.error();
    const int good = correct_of_best_20(s, Pose{0, 0, 0}, Pose{10, 0, 20}, 20);
    RecordProperty("correct_of_best_20", good);
    // The limit is lower than without roll: 12 of 20, as the patches are now turned against each
    // other too.
    EXPECT_GE(good, 12);
}

TEST(PhotoFeatures, DetectorsAndDescriptorsAgreeWithTheReferencesOnAPhotoFrame) {
    PhotoSweep s;
    ASSERT_TRUE(s.ok()) << s.error();
    GreyImage g = level_image(s, Pose{6, -4, 3});
    // FAST: corners, scores and suppression.
    const std::vector<zvt_ref::RefCorner> all = zvt_ref::reference_detect(g, 20);
    int32_t n = 0;
    QimrPoint* list = fast9_detect(g.pixels.data(), g.width, g.height, g.stride, 20, &n);
    // Must come first, because the loop below uses n to index the reference list.
    ASSERT_EQ(n, int32_t(all.size()));
    int32_t* scores = fast9_score(g.pixels.data(), g.stride, list, n, 20);
    for (int i = 0; i < n; ++i) {
        // Compares by position, so the detector has to report corners in the reference's order and
        // not just the same set.
        ASSERT_TRUE(list[i].x == all[size_t(i)].x && list[i].y == all[size_t(i)].y) << i;
        ASSERT_EQ(scores[i], all[size_t(i)].score) << i;
    }
    MMemFree_EX(nullptr, scores);
    MMemFree_EX(nullptr, list);
    const std::vector<zvt_ref::RefCorner> kept = zvt_ref::reference_nonmax(all);
    std::vector<QimrPoint> corners = fast_corners(g, 20);
    ASSERT_EQ(corners.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(corners[i].x == kept[i].x && corners[i].y == kept[i].y) << i;

    // BRIEF on the corners clear of its border.
    std::vector<QimrPoint> bc = corners;
    int32_t nb = int32_t(bc.size());
    // Afterwards only the first nb entries count; the vector keeps its old size, so bc.size() must
    // not be used from here on.
    eraseKeyPoint(bc.data(), &nb, g.width, g.height, 28);
    ASSERT_GT(nb, 20);
    // One 32-byte buffer per remaining corner, that is 256 bits. The extractor writes through the
    // pointers in bp, so bd must not be resized after they are taken.
    std::vector<std::vector<uint8_t>> bd(size_t(nb), std::vector<uint8_t>(32));
    std::vector<uint8_t*> bp;
    for (auto& d : bd) bp.push_back(d.data());
    BriefContext ctx{};
    ASSERT_EQ(initBrief(&ctx, g.width, g.height, bc.data(), nb, bp.data()), YRN_FEAT_OK);
    ASSERT_EQ(extractBriefDescriptor(g.pixels.data(), g.width, g.height, &ctx), YRN_FEAT_OK);
    // The descriptors are in the test's own buffers, so the context can be released before they
    // are compared.
    uninitialBrief(&ctx);
    for (int i = 0; i < nb; ++i)
        ASSERT_EQ(bd[size_t(i)], zvt_ref::reference_descriptor(g, bc[size_t(i)], zvt_ref::brief_pairs())) << i;

    // ORB on all corners (its own border filter).
    ORBObject* orb = nullptr;
    ASSERT_EQ(GAT_CreateORB(&orb, nullptr), MERR_NONE);
    OrbSet os = orb_describe(orb, g, corners);
    GAT_ReleaseORB(&orb);
    // Guards the loop below, which would pass without checking anything if the border filter
    // dropped every corner.
    ASSERT_GT(os.corners.size(), 20u);
    for (size_t i = 0; i < os.corners.size(); ++i) ASSERT_EQ(os.desc[i], zvt_ref::reference_orb(g, os.corners[i])) << i;

    // The matcher against a plain loop: every other descriptor against all of them.
    OrbSet half;
    // Entry h of half is entry 2h of os, so five corners give 0, 2 and 4. The pointers are
    // borrowed, and os must outlive half.
    for (size_t i = 0; i < os.corners.size(); i += 2) {
        half.corners.push_back(os.corners[i]);
        half.ptrs.push_back(os.ptrs[i]);
    }
    std::vector<MatchRecord> m = match(half, os);
    ASSERT_EQ(m.size(), half.ptrs.size());
    for (size_t i = 0; i < m.size(); ++i) {
        // 1000 lies above the largest possible distance of 256 bits, so the first candidate is
        // always taken.
        int best = 0, bestD = 1000;
        for (size_t j = 0; j < os.ptrs.size(); ++j) {
            int d = 0;
            // The distance is the number of differing bits: bytes 1100 and 1010 differ in two
            // places and add 2.
            for (int k = 0; k < 32; ++k) d += __builtin_popcount(unsigned(half.ptrs[i][k] ^ os.ptrs[j][k]));
            // Strictly less, so the lowest index wins a tie, and the matcher has to settle ties
            // the same way.
            if (d < bestD) {
                bestD = d;
                best = int(j);
            }
        }
        // The index is checked against the loop and not against 2 * i, because an earlier corner
        // could have an identical descriptor.
        EXPECT_EQ(m[i].i32Index2, best);
        EXPECT_EQ(m[i].i32Distance, bestD);
        EXPECT_EQ(m[i].i32Distance, 0);  // each descriptor finds itself
    }
}
