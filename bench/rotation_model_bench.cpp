// Rotation model next to OpenCV, one thread: RMMRansacFilter on 20 level-2 correspondences with 30 %
// gross outliers beside cv::findHomography and cv::estimateAffinePartial2D (RANSAC); bundle
// adjustment of a closed 20-capture ring beside cv::detail::BundleAdjusterRay on the same matches;
// GAT_Warp_Nvnx2Gray_perspect beside cv::warpPerspective (INTER_LINEAR) on a 320 x 180 grey image.
// Counters: "rot_err_deg", the worst angle between the estimated and the true rotation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "zvt_registration.h"
#include "zvt_stitch.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#endif

namespace {

// The quotient is about 1234.57 pixels: half the width divided by the tangent of half the viewing
// angle.
constexpr double kF = 1280.0 / 2 / 0.5184;  // 54.8-degree view of a 1280-wide frame (tan 27.4 deg)
// Level 2 is a quarter of the full size along both axes, so the focal length shrinks by the same
// factor, to about 308.6 pixels.
constexpr double kFl = kF / 4;
// Centre of a 320 x 180 grid whose pixel centres sit at whole numbers: (320 - 1) / 2 and (180 - 1)
// / 2.
constexpr double kCx = 159.5, kCy = 89.5;

// Builds the row-major matrix c I + (1 - c) n n^T + s [n]x from the normalised axis n, so the axis
// may have any length but zero, which would divide by zero. Axis (1, 0, 0) gives the rows (1, 0,
// 0), (0, c, -s), (0, s, c).
MTMMatrix3 axis_rotation(double ax, double ay, double az, double deg) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double x = ax / n, y = ay / n, z = az / n, t = deg * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t), C = 1 - c;
    return {{c + x * x * C, x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
             y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C}};
}

// Summing the products of equal entries gives the trace of a^T b, which is 1 + 2 cos(angle) for
// two rotations. The order of the arguments therefore does not matter, and the result lies between
// 0 and 180.
double angle_deg(const MTMMatrix3& a, const MTMMatrix3& b) {
    double t = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) t += a.m[k * 3 + i] * b.m[k * 3 + i];
    // Rounding can push the cosine of two nearly equal rotations just past 1, where acos would
    // return NaN.
    const double c = std::clamp((t - 1) / 2, -1.0, 1.0);
    return std::acos(c) * 180 / M_PI;
}

// 20 correspondences a = T b at level 2 with 0.5 px noise, 6 of them gross outliers.
std::vector<MatchPoint> correspondences(const MTMMatrix3& T, uint32_t seed) {
    // The generator starts from the seed on each call, so benchmarks that pass the same T and seed
    // work on identical points.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(30, 290), uy(20, 160), off(21, 40);
    std::normal_distribution<double> noise(0, 0.5);
    std::vector<MatchPoint> v;
    while (v.size() < 20) {
        const double xb = ux(rng), yb = uy(rng);
        // Rays have the form (x - cx, y - cy, -f): the camera looks along negative z and y keeps
        // the direction of the image rows.
        const double p[3] = {xb - kCx, yb - kCy, -kFl};
        double q[3];
        for (int r = 0; r < 3; ++r) q[r] = T.m[r * 3] * p[0] + T.m[r * 3 + 1] * p[1] + T.m[r * 3 + 2] * p[2];
        // Scaling the turned ray by -f / q[2] brings its z back to -f. With T as identity, q[2] is
        // -f and xa comes out as xb plus noise, which confirms the signs.
        double xa = kCx - kFl * q[0] / q[2] + noise(rng), ya = kCy - kFl * q[1] / q[2] + noise(rng);
        // Holds for the indices 0, 1, 2, 10, 11 and 12, hence 6 of the 20. Both coordinates then
        // move by 21 to 40 pixels, far beyond the noise of 0.5.
        if (v.size() % 10 < 3) {
            xa += (rng() & 1 ? 1 : -1) * off(rng);
            ya += (rng() & 1 ? 1 : -1) * off(rng);
        }
        // B is rounded after A was computed from its unrounded position, so rounding adds up to
        // half a pixel of error per coordinate on both sides.
        v.push_back({int32_t(std::lround(xa)), int32_t(std::lround(ya)), int32_t(std::lround(xb)),
                     int32_t(std::lround(yb))});
    }
    return v;
}

// Maps rays of B to rays of A. The axis is close to y, so at the level-2 focal length the 9
// degrees shift the picture by nearly 49 pixels, mostly sideways.
const MTMMatrix3 kTruth = axis_rotation(0.2, 1, 0.05, 9);

void BM_RansacFilter(benchmark::State& state) {
    const std::vector<MatchPoint> base = correspondences(kTruth, 5);
    double err = 0;
    for (auto _ : state) {
        // The filter receives the list and its count through non-const pointers, so each iteration
        // hands it a fresh copy. That copy is part of the measured time.
        std::vector<MatchPoint> v = base;
        int32_t n = 20;
        benchmark::DoNotOptimize(RMMRansacFilter(v.data(), &n, kCx, kCy, kCx, kCy, kFl, nullptr));
        benchmark::ClobberMemory();
    }
    {
        // The rotation of the same run, read from a context.
        std::vector<MatchPoint> v = base;
        // The context is given an array of pointers into v, so neither v nor p may be resized or
        // destroyed before the release below. This run lies outside the timed loop and serves the
        // error counter alone.
        std::vector<MatchPoint*> p;
        for (MatchPoint& e : v) p.push_back(&e);
        RMMRansacCtx ctx;
        YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kFl, 20, 3, p.data(), nullptr);
        YRN_RMMRansacMatchRun(&ctx, 200, 64.0, 0.99, 200);
        err = angle_deg(ctx.model, kTruth);
        YRN_RMMReleaseRansacMatch(&ctx);
    }
    state.counters["rot_err_deg"] = err;
}
BENCHMARK(BM_RansacFilter);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
// Ray matrix M: ray = M (x, y, 1); a homography H gives R ~ M H M^-1.
MTMMatrix3 rotation_of_homography(const cv::Mat& H) {
    const double Mv[9] = {1, 0, -kCx, 0, 1, -kCy, 0, 0, -kFl};
    // The Mat is a header over Mv, not a copy. The cast satisfies its constructor, and M is merely
    // read afterwards.
    cv::Mat M(3, 3, CV_64F, const_cast<double*>(Mv));
    cv::Mat R = M * H * M.inv();
    // A homography is known up to a factor, so the product is scaled to determinant 1. The cube
    // root keeps its sign: a determinant of -8 divides by -2 and again ends at +1, which keeps u *
    // vt below a proper rotation.
    R /= std::cbrt(cv::determinant(R));
    cv::Mat w, u, vt;
    // Dropping the singular values leaves the rotation nearest to R. Shear and uneven scale that a
    // general homography may contain are thereby ignored by the error counter.
    cv::SVD::compute(R, w, u, vt);
    cv::Mat Rn = u * vt;
    MTMMatrix3 out;
    for (int i = 0; i < 9; ++i) out.m[i] = Rn.at<double>(i / 3, i % 3);
    return out;
}

// Appends to a and b in step, so index i names the same pair in both. The callers pass empty
// vectors.
void split(const std::vector<MatchPoint>& v, std::vector<cv::Point2f>& a, std::vector<cv::Point2f>& b) {
    for (const MatchPoint& e : v) {
        a.emplace_back(float(e.xA), float(e.yA));
        b.emplace_back(float(e.xB), float(e.yB));
    }
}

void BM_OpenCV_FindHomography(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<cv::Point2f> a, b;
    split(correspondences(kTruth, 5), a, b);
    cv::Mat H;
    for (auto _ : state) {
        // B is the source and A the destination, so H maps in the same direction as kTruth. The
        // 8.0 is the reprojection threshold in pixels.
        H = cv::findHomography(b, a, cv::RANSAC, 8.0);
        benchmark::DoNotOptimize(H.data);
    }
    // 180 is the largest angle angle_deg can return, so a failed estimate shows up as the worst
    // result and is not mistaken for a good one.
    state.counters["rot_err_deg"] = H.empty() ? 180.0 : angle_deg(rotation_of_homography(H), kTruth);
}
BENCHMARK(BM_OpenCV_FindHomography);

void BM_OpenCV_EstimateAffinePartial2D(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<cv::Point2f> a, b;
    split(correspondences(kTruth, 5), a, b);
    cv::Mat A;
    for (auto _ : state) {
        // The model has four degrees of freedom (turn, one scale, shift), so it can only
        // approximate the perspective effect of a turn about a mostly vertical axis.
        A = cv::estimateAffinePartial2D(b, a, cv::noArray(), cv::RANSAC, 8.0);
        benchmark::DoNotOptimize(A.data);
    }
    double err = 180.0;
    if (!A.empty()) {
        // The bottom row 0 0 1 completes the 2 x 3 result to a homography. The row range shares
        // memory with H and has the size and type of A, so copyTo writes straight into H.
        cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
        A.copyTo(H.rowRange(0, 2));
        err = angle_deg(rotation_of_homography(H), kTruth);
    }
    state.counters["rot_err_deg"] = err;
}
BENCHMARK(BM_OpenCV_EstimateAffinePartial2D);
#endif

// ---- Bundle adjustment of a closed ring of 20 captures (a sweep along the frame's height) ----

struct Ring {
    static constexpr int kN = 20, kW = 1280, kH = 720;
    // Camera-to-world rotations per capture: the true ones, and the disturbed ones from which both
    // adjusters start.
    std::vector<MTMMatrix3> truth, start;
    std::vector<MatchPointList> lists;  // pair k: (k, k + 1 mod 20)
    Ring() {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> ax(-1, 1);
        for (int k = 0; k < kN; ++k) {
            // 20 steps of 18 degrees make a full turn, so capture 19 at 342 degrees is again 18
            // degrees from capture 0.
            truth.push_back(axis_rotation(1, 0, 0, 18.0 * k));
            // Each start is half a degree away from the truth about a random axis, except capture
            // 0, which keeps its exact rotation and so fixes the common orientation.
            const MTMMatrix3 d = axis_rotation(ax(rng), ax(rng), ax(rng), 0.5);
            MTMMatrix3 s;
            YRN_MTMMatrixMultiple(&s, &d, &truth[k]);
            start.push_back(k == 0 ? truth[0] : s);
        }
        std::uniform_int_distribution<int> ux(4, kW / 4 - 5), uy(4, kH / 4 - 5);
        for (int k = 0; k < kN; ++k) {
            const int b = (k + 1) % kN;
            // at * truth[b] takes a ray from the camera of b to the world and on into the camera
            // of k, so rel projects points of b into k.
            MTMMatrix3 at, rel;
            YRN_MTMMatrixTranspose(&at, &truth[k]);
            YRN_MTMMatrixMultiple(&rel, &at, &truth[b]);
            MatchPointList l{};
            while (l.i32Count < 20) {
                const int xb = ux(rng), yb = uy(rng);
                // The drawn points are level-2 pixels. Multiplying by 4 gives full-size pixels,
                // matching kF and the full-size centre (639.5, 359.5); the projection below
                // divides by 4 again.
                const double p[3] = {4.0 * xb - (kW - 1) / 2.0, 4.0 * yb - (kH - 1) / 2.0, -kF};
                double q[3];
                for (int r = 0; r < 3; ++r) q[r] = rel.m[r * 3] * p[0] + rel.m[r * 3 + 1] * p[1] + rel.m[r * 3 + 2] * p[2];
                // Such a ray lies beside or behind the camera. The division below would mirror it
                // into the picture or divide by zero, so the test must come first.
                if (q[2] >= 0) continue;
                const long xa = std::lround(((kW - 1) / 2.0 - kF * q[0] / q[2]) / 4);
                const long ya = std::lround(((kH - 1) / 2.0 - kF * q[1] / q[2]) / 4);
                // Rejected points are drawn again. The loop can finish because the view is about
                // 32.5 degrees high and neighbours are 18 degrees apart, which leaves a shared
                // band of some 14 degrees.
                if (xa < 2 || ya < 2 || xa > kW / 4 - 3 || ya > kH / 4 - 3) continue;
                l.aPoints[l.i32Count++] = {int32_t(xa), int32_t(ya), xb, yb};
            }
            lists.push_back(l);
        }
    }
};

// Built on the first call and shared by both adjustment benchmarks, so they start from the same
// rotations and matches. Both call it before their timed loop.
const Ring& ring() {
    static const Ring r;
    return r;
}

void BM_BundleAdjust(benchmark::State& state) {
    const Ring& r = ring();
    // 8 << 17 words of 8 bytes are 8 MiB. The 64-bit element type gives the pool an 8-byte aligned
    // block, which has to outlive the pool.
    std::vector<uint64_t> block(8u << 17);
    PoolHeader* pool = MMemMgrCreate_EX(block.data(), uint32_t(block.size() * 8));
    double err = 0, ferr = 0;
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    for (auto _ : state) {
        state.PauseTiming();
        // A new handle per iteration makes the adjustment start from the disturbed values again.
        // Filling and releasing it happen while the timer is paused.
        GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool);
        // The focal length starts 2 % too long, so focal_err_pct would read 2 if the adjustment
        // left it unchanged.
        for (int k = 0; k < Ring::kN; ++k) YRN_GAT_AddImageInfo(h, nullptr, Ring::kW, Ring::kH, kF * 1.02, k, 2, k, &r.start[k], &I);
        const double v = 0;
        const MatchPointList none{};
        for (int k = 0; k < Ring::kN; ++k) YRN_GAT_AddMatchedFeatureList(h, k, (k + 1) % Ring::kN, 1, I.m, &v, &r.lists[k], &none);
        state.ResumeTiming();
        YRN_GAT_BundleAdjust_run(h);
        state.PauseTiming();
        // Reset here, so the counter describes the last iteration. The rotations are compared
        // directly with the truth, without first lining up capture 0.
        err = 0;
        for (int k = 0; k < Ring::kN; ++k)
            err = std::max(err, angle_deg(YRN_GAT_GetImageInfoFromIndex(h, k)->mGlobalRotation, r.truth[k]));
        ferr = std::fabs(YRN_GAT_GetImageInfoFromIndex(h, 0)->fFocal / kF - 1) * 100;
        YRN_GAT_ReleaseGlobalAlignment(&h);
        state.ResumeTiming();
    }
    MMemMgrDestroy_EX(pool);
    state.counters["rot_err_deg"] = err;
    state.counters["focal_err_pct"] = ferr;
}
BENCHMARK(BM_BundleAdjust)->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
// OpenCV's rays are (x - ppx, y - ppy, f): ours with z negated, so its rotations are D R D.
cv::Mat to_cv(const MTMMatrix3& R) {
    // Entries with exactly one index equal to 2 change sign; the last diagonal entry is negated
    // twice and stays. The float type is what BundleAdjusterRay requires of R.
    cv::Mat m(3, 3, CV_32F);
    const double D[3] = {1, 1, -1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.at<float>(i, j) = float(D[i] * R.m[i * 3 + j] * D[j]);
    return m;
}

// Inverse of to_cv, apart from float rounding, because D is its own inverse.
MTMMatrix3 from_cv(const cv::Mat& m) {
    MTMMatrix3 R;
    const double D[3] = {1, 1, -1};
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R.m[i * 3 + j] = D[i] * d.at<double>(i, j) * D[j];
    return R;
}

void BM_OpenCV_BundleAdjusterRay(benchmark::State& state) {
    cv::setNumThreads(1);
    const Ring& r = ring();
    const int N = Ring::kN;
    std::vector<cv::detail::ImageFeatures> features(N);
    // Entry i * N + j holds pair (i, j). Entries left at their default have confidence 0 and fall
    // below the threshold set further down.
    std::vector<cv::detail::MatchesInfo> matches(size_t(N) * N);
    // Keypoints per image: its points as A of pair k and as B of pair k - 1, full-size pixels.
    for (int k = 0; k < N; ++k) {
        features[k].img_idx = k;
        features[k].img_size = cv::Size(Ring::kW, Ring::kH);
    }
    for (int k = 0; k < N; ++k) {
        const int b = (k + 1) % N;
        const MatchPointList& l = r.lists[k];
        cv::detail::MatchesInfo& m = matches[size_t(k) * N + b];
        // The adjuster walks pairs with i < j. For the closing pair (19, 0) that is this mirrored
        // entry, at index 19, without which the ring would stay open.
        cv::detail::MatchesInfo& mt = matches[size_t(b) * N + k];
        m.src_img_idx = k;
        m.dst_img_idx = b;
        mt.src_img_idx = b;
        mt.dst_img_idx = k;
        for (int i = 0; i < l.i32Count; ++i) {
            // Taken before the points are appended, so these are the indices the new keypoints are
            // about to get.
            const int qa = int(features[k].keypoints.size()), qb = int(features[b].keypoints.size());
            features[k].keypoints.emplace_back(float(4 * l.aPoints[i].xA), float(4 * l.aPoints[i].yA), 1.f);
            features[b].keypoints.emplace_back(float(4 * l.aPoints[i].xB), float(4 * l.aPoints[i].yB), 1.f);
            m.matches.emplace_back(qa, qb, 0.f);
            mt.matches.emplace_back(qb, qa, 0.f);
        }
        m.inliers_mask.assign(size_t(l.i32Count), 1);
        mt.inliers_mask = m.inliers_mask;
        m.num_inliers = mt.num_inliers = l.i32Count;
        m.confidence = mt.confidence = 2.0;
        // OpenCV skips pairs with an empty H when it builds its spanning tree after the
        // adjustment, so a matrix has to be present. Both directions share this identity.
        m.H = mt.H = cv::Mat::eye(3, 3, CV_64F);
    }
    double err = 0, ferr = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The adjuster writes its result into the cameras, so they are set up anew for each
        // iteration.
        std::vector<cv::detail::CameraParams> cams(N);
        for (int k = 0; k < N; ++k) {
            cams[k].focal = kF * 1.02;
            cams[k].ppx = (Ring::kW - 1) / 2.0;
            cams[k].ppy = (Ring::kH - 1) / 2.0;
            cams[k].R = to_cv(r.start[k]);
        }
        cv::Ptr<cv::detail::BundleAdjusterRay> ba = cv::makePtr<cv::detail::BundleAdjusterRay>();
        ba->setConfThresh(1.0);
        state.ResumeTiming();
        (*ba)(features, matches, cams);
        state.PauseTiming();
        // OpenCV leaves the gauge free: compare after carrying capture 0 back onto its truth.
        const MTMMatrix3 R0 = from_cv(cams[0].R);
        MTMMatrix3 g, R0t;
        YRN_MTMMatrixTranspose(&R0t, &R0);
        // g = truth[0] * R0^T, so g times the result for capture 0 is its true rotation.
        // Multiplying from the left turns the whole ring as one body and leaves the rotations
        // between captures unchanged.
        YRN_MTMMatrixMultiple(&g, &r.truth[0], &R0t);
        err = 0;
        for (int k = 0; k < N; ++k) {
            MTMMatrix3 Rk;
            const MTMMatrix3 c = from_cv(cams[k].R);
            YRN_MTMMatrixMultiple(&Rk, &g, &c);
            err = std::max(err, angle_deg(Rk, r.truth[k]));
        }
        ferr = std::fabs(cams[0].focal / kF - 1) * 100;
        state.ResumeTiming();
    }
    state.counters["rot_err_deg"] = err;
    state.counters["focal_err_pct"] = ferr;
}
BENCHMARK(BM_OpenCV_BundleAdjusterRay)->Unit(benchmark::kMillisecond);
#endif

// ---- Warp of a 320 x 180 grey image by a rotation homography ----

struct WarpImages {
    std::vector<uint8_t> src, dst;
    QimrImage s{}, d{};
    // The image headers point into the two vectors of this same object, so a copied WarpImages
    // would still refer to the pixels of the original.
    WarpImages() : src(320 * 180), dst(320 * 180) {
        std::mt19937 rng(1);
        // Values run from 68 to 203 (128 - 60 up to 128 + 60 + 15), so the conversion to a byte
        // does not wrap.
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
                src[y * 320 + x] = uint8_t(128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + (rng() % 16));
        for (QimrImage* img : {&s, &d}) {
            img->u32PixelFormat = QIMR_PAF_GRAY;
            img->i32Width = 320;
            img->i32Height = 180;
            img->pi32Pitch[0] = 320;
        }
        s.ppu8Plane[0] = src.data();
        d.ppu8Plane[0] = dst.data();
    }
};

const MTMMatrix3 kWarpR = axis_rotation(0.3, 1, 0.1, 4);

void BM_WarpPerspect(benchmark::State& state) {
    WarpImages w;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GAT_Warp_Nvnx2Gray_perspect(&w.d, nullptr, nullptr, &w.s, &kWarpR, kFl, nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpPerspect);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
void BM_OpenCV_WarpPerspective(benchmark::State& state) {
    cv::setNumThreads(1);
    WarpImages w;
    cv::Mat src(180, 320, CV_8U, w.src.data()), dst;
    // Destination pixel -> source pixel: M^-1 R M, given to OpenCV as the inverse map.
    const double Mv[9] = {1, 0, -kCx, 0, 1, -kCy, 0, 0, -kFl};
    cv::Mat M(3, 3, CV_64F, const_cast<double*>(Mv)), R(3, 3, CV_64F, const_cast<double*>(kWarpR.m));
    // WARP_INVERSE_MAP makes OpenCV use H as it stands, from destination to source, instead of
    // inverting it first. H is formed outside the loop and not timed.
    cv::Mat H = M.inv() * R * M;
    for (auto _ : state) {
        cv::warpPerspective(src, dst, H, src.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCV_WarpPerspective);
#endif

}  // namespace

BENCHMARK_MAIN();
