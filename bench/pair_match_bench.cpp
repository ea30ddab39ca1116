// One pair match of the global alignment on level-2 photo frames (320 x 180 of 1280 x 720 frames,
// 12 degrees apart with some pitch and roll), next to OpenCV doing that work on the same images:
// cv::ORB with one level, cv::BFMatcher (NORM_HAMMING) and cv::findHomography with RANSAC, the
// rotation taken from the homography. One thread. Each run reports its rotation error in degrees.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/pair_match_fixture.h"
#include "StitchEngine/ZVT/robust_match.h"
#include "zvt_registration.h"

#if defined(ZVT_HAVE_OPENCV_PAIR)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

namespace {

using namespace zvt_test;

// Measures how long two matchers take to recover the rotation between two rendered views, and how
// far off they end. Frames renders both views once from known poses, which also give the true
// relative rotation. The first benchmark loads the views into a matching context with a
// deliberately shifted pose; the second detects, matches and fits a homography, then reduces it to
// a rotation. Both report the error of their last result.
const Pose kPoseA{0, 0.2, 0.1}, kPoseB{12, -0.3, 0.4};

struct Frames {
    PhotoSweep sweep;
    std::vector<uint8_t> a, b;
    int w = 1280 >> 2, h = 720 >> 2;
    Frames() {
        a = sweep.render_luma(kPoseA.rotation(), 2);
        b = sweep.render_luma(kPoseB.rotation(), 2);
    }
    MTMMatrix3 truth() const { return to_mtm(relative_rotation(kPoseA.rotation(), kPoseB.rotation())); }
};

const Frames& frames() {
    static const Frames f;
    return f;
}

void BM_PairMatch_ZVT(benchmark::State& state) {
    const Frames& fr = frames();
    if (!fr.sweep.ok()) {
        state.SkipWithError("photo missing");
        return;
    }
    PairContext pc(5, fr.sweep.focal());
    for (int k : {1, 2}) {
        GreyPlane g(fr.w, fr.h, 0);
        g.px = k == 1 ? fr.a : fr.b;
        pc.set_level(k, 2, std::move(g));
        pc.infos[k].i32Ring = 2;
    }
    pc.set_rotation(1, kPoseA.rotation());
    // The stored pose is 12.5, -0.8, 0.4 degrees while the view was rendered at 12, -0.3, 0.4, so
    // merely repeating the stored poses would show up as an error.
    pc.set_rotation(2, Pose{kPoseB.yaw + 0.5, kPoseB.pitch - 0.5, kPoseB.roll}.rotation());
    const CaptureOffset off = fr.sweep.offset(kPoseA, kPoseB);
    pc.ctx->aOffsets[2] = {off.dx, off.dy};
    MatchPointList list{};
    MTMMatrix3 R{};
    double value = 0;
    int32_t found = 0;
    for (auto _ : state) {
        YRN_RMMOneRobustMatchRun_GlobalAlign(pc.get(), 1, 2, 1, &list, nullptr, &R, &value, &found);
        benchmark::DoNotOptimize(R);
    }
    state.counters["found"] = found;
    state.counters["rot_err_deg"] = rotation_gap_deg(R, fr.truth());
}
BENCHMARK(BM_PairMatch_ZVT)->Unit(benchmark::kMicrosecond);

#if defined(ZVT_HAVE_OPENCV_PAIR)
// R ~ D H D^-1 with D taking pixels to camera rays, made orthonormal.
MTMMatrix3 rotation_of_homography(const cv::Mat& H, double f, double cx, double cy) {
    // D sends pixel (x, y, 1) to (x - cx, y - cy, -f): the camera looks along -z, and the image
    // centre maps to (0, 0, -f).
    const cv::Matx33d D(1, 0, -cx, 0, 1, -cy, 0, 0, -f);
    cv::Matx33d M = D * cv::Matx33d(H) * D.inv();
    cv::SVD svd(cv::Mat(M), cv::SVD::FULL_UV);
    // Dropping the singular values removes the homography's arbitrary scale and leaves the nearest
    // orthonormal matrix.
    cv::Mat R = svd.u * svd.vt;
    // That scale may be negative, which would give a reflection; negating a 3x3 matrix flips its
    // determinant back to +1.
    if (cv::determinant(R) < 0) R = -R;
    MTMMatrix3 out;
    for (int i = 0; i < 9; ++i) out.m[i] = R.at<double>(i / 3, i % 3);
    return out;
}

void BM_PairMatch_OpenCV(benchmark::State& state) {
    const Frames& fr = frames();
    if (!fr.sweep.ok()) {
        state.SkipWithError("photo missing");
        return;
    }
    cv::setNumThreads(1);
    const cv::Mat a(fr.h, fr.w, CV_8UC1, const_cast<uint8_t*>(fr.a.data()));
    const cv::Mat b(fr.h, fr.w, CV_8UC1, const_cast<uint8_t*>(fr.b.data()));
    // With a single level the 1.2 scale factor has no effect. Two-point descriptors (the 2) are
    // what NORM_HAMMING expects.
    cv::Ptr<cv::ORB> orb = cv::ORB::create(800, 1.2f, 1, 20, 0, 2, cv::ORB::FAST_SCORE, 31, 10);
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    // The focal length is for full-size frames, so level 2 needs a quarter of it; the centre is
    // (159.5, 89.5).
    const double f = fr.sweep.focal() / 4, cx = (fr.w - 1) / 2.0, cy = (fr.h - 1) / 2.0;
    MTMMatrix3 R{};
    for (auto _ : state) {
        std::vector<cv::KeyPoint> ka, kb;
        cv::Mat da, db;
        orb->detectAndCompute(a, cv::noArray(), ka, da);
        orb->detectAndCompute(b, cv::noArray(), kb, db);
        std::vector<cv::DMatch> m;
        // b is the query side, so queryIdx indexes kb and trainIdx indexes ka. Every b descriptor
        // gets its best match unfiltered; rejecting wrong ones is left to RANSAC.
        matcher.match(db, da, m);
        std::vector<cv::Point2f> pa, pb;
        for (const cv::DMatch& d : m) {
            pb.push_back(kb[size_t(d.queryIdx)].pt);
            pa.push_back(ka[size_t(d.trainIdx)].pt);
        }
        // Maps b pixels to a pixels within 3 pixels; swapping the arguments would yield the
        // inverse rotation.
        const cv::Mat H = cv::findHomography(pb, pa, cv::RANSAC, 3.0);
        // Without a homography R keeps the previous pass's value, or zeros if none has succeeded.
        if (!H.empty()) R = rotation_of_homography(H, f, cx, cy);
        benchmark::DoNotOptimize(R);
    }
    state.counters["rot_err_deg"] = rotation_gap_deg(R, fr.truth());
}
BENCHMARK(BM_PairMatch_OpenCV)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
