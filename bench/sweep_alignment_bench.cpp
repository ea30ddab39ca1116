// The whole alignment of a full-turn height sweep (20 frames of 1280 x 720 at 18 degrees, pitch and
// roll within half a degree, offsets 3 % long with 5 px of noise) next to OpenCV 4.6's
// cv::detail::HomographyBasedEstimator and cv::detail::BundleAdjusterRay on the same point lists.
// One thread (the engine's worker aligns while the caller waits). Each run reports the largest
// rotation error in degrees against the true camera rotations and the focal length's error in %.
//   BM_SweepAlignment_ZVT: the sweep through YRN_Init / YRN_AddImage until the worker has handled
//     every frame (pyramids, pair matches, estimates, bundle adjustment; the worker also projects
//     each frame), frames rendered beforehand.
//   BM_SweepBundleAdjust_ZVT: bundle adjustment alone on the stored pairs of that sweep.
//   BM_SweepEstimate_OpenCV: from the same stored pairs (full-resolution points), a RANSAC homography
//     per pair, HomographyBasedEstimator and BundleAdjusterRay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"

#if defined(ZVT_HAVE_OPENCV_SWEEP)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#endif

namespace {

using namespace align_test;

constexpr int32_t kFrames = 20;

// A repeatable disturbance of at most half a degree. The phase shift by which gives the two angles
// of a pose different courses over k.
double wobble(int32_t k, int32_t which) { return 0.5 * std::sin(1.7 * k + 2.1 * which); }
Pose pose(int32_t k) { return Pose{wobble(k, 0), 18.0 * k, wobble(k, 1)}; }

// One pair of the sweep in full-resolution pixels.
struct StoredPair {
    // Positions of the two captures, used as indices into the rotations and features. Entry j of
    // the four coordinate vectors describes one match.
    int32_t a, b;
    std::vector<double> xa, ya, xb, yb;
};

// Runs one complete sweep and keeps what the benchmarks need: rendered frames, true rotations and
// focal length, and the matched points. The sweep itself stays alive because the adjustment
// benchmark works in its alignment store.
struct Reference {
    std::unique_ptr<Sweep> sweep;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<MTMMatrix3> truth;
    std::vector<StoredPair> pairs;
    double focal = 0;
    // Becomes true after the last step, so users have to check it: after an early return the other
    // members may be empty.
    bool ok = false;
    Reference() {
        sweep = std::make_unique<Sweep>(true);
        if (!sweep->photo->ok() || sweep->init(kFrames) != 0) return;
        for (int32_t k = 0; k < kFrames; ++k)
            if (sweep->offer(pose(k)) != 0) return;
        // The worker must be done with the frames before its alignment store is read below.
        if (!sweep->drained()) return;
        frames = sweep->frames;
        for (int32_t k = 0; k < kFrames; ++k) truth.push_back(sweep->truth(k));
        focal = sweep->photo->focal();
        GAT_Handle* h = sweep->ctx()->pAlignmentStore;
        for (int32_t i = 0; i < YRN_GAT_GetNumOfMatchedPairs(h); ++i) {
            const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(h, i);
            // A homography needs four points, and cv::findHomography refuses fewer.
            if (!p->pListA || p->pListA->i32Count < 4) continue;
            StoredPair s{p->i32PositionA, p->i32PositionB, {}, {}, {}, {}};
            for (int32_t j = 0; j < p->pListA->i32Count; ++j) {
                const MatchPoint& m = p->pListA->aPoints[j];
                // Level-2 pixel centres in full-resolution pixels.
                s.xa.push_back(4.0 * m.xA + 1.5);
                // Level-2 pixel 10 covers the full-size pixels 40 to 43, whose centre is 41.5 = 4
                // * 10 + 1.5.
                s.ya.push_back(4.0 * m.yA + 1.5);
                s.xb.push_back(4.0 * m.xB + 1.5);
                s.yb.push_back(4.0 * m.yB + 1.5);
            }
            pairs.push_back(std::move(s));
        }
        ok = true;
    }
    // Compares by index without lining the two sets up first, so found must use the orientation of
    // truth and hold no more entries than it.
    double worst(const std::vector<MTMMatrix3>& found) const {
        double w = 0;
        for (size_t k = 0; k < found.size(); ++k) w = std::max(w, angle_between(found[k], truth[k]));
        return w;
    }
};

// The first call runs the whole sweep, so it belongs before a timed loop, as in the benchmarks
// below.
const Reference& reference() {
    static const Reference r;
    return r;
}

void BM_SweepAlignment_ZVT(benchmark::State& state) {
    const Reference& ref = reference();
    if (!ref.ok) {
        state.SkipWithError("photo sweep failed");
        return;
    }
    std::vector<MTMMatrix3> found(kFrames);
    double focal = 0, cpu = 0;
    for (auto _ : state) {
        // Read again before the timer is paused, so shutting the engine down is left out of the
        // CPU figure.
        const std::clock_t c0 = std::clock();  // every thread of the process: the worker aligns
        Sweep s(true);
        if (s.init(kFrames) != 0) {
            state.SkipWithError("init failed");
            return;
        }
        // Passing the stored frames spares the timed run the rendering.
        for (int32_t k = 0; k < kFrames; ++k) s.offer(pose(k), &ref.frames[size_t(k)]);
        // The alignment runs on the worker, so waiting here both completes the measured work and
        // makes the records below final.
        s.drained();
        for (int32_t k = 0; k < kFrames; ++k) found[size_t(k)] = s.ctx()->pRecords[k].mGlobalRotation;
        focal = s.ctx()->fFocalLength;
        cpu += double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC;
        state.PauseTiming();
        YRN_Unit(&s.engine);
        state.ResumeTiming();
    }
    state.counters["max_rot_err_deg"] = ref.worst(found);
    // Signed: a positive value means the estimated focal length is too long.
    state.counters["focal_err_pct"] = 100.0 * (focal - ref.focal) / ref.focal;
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
}
// Three fixed runs, since one iteration is a whole sweep of 20 frames.
BENCHMARK(BM_SweepAlignment_ZVT)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SweepBundleAdjust_ZVT(benchmark::State& state) {
    const Reference& ref = reference();
    if (!ref.ok) {
        state.SkipWithError("photo sweep failed");
        return;
    }
    GAT_Handle* h = ref.sweep->ctx()->pAlignmentStore;
    const int32_t n = YRN_GAT_GetNumOfImageInfo(h);
    // The rotations and focal lengths before adjustment: every capture's chained pair estimate.
    std::vector<MTMMatrix3> start(static_cast<size_t>(n));
    std::vector<double> startF(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        GAT_ImageInfo* gi = YRN_GAT_GetImageInfoFromIndex(h, i);
        // Taken from the input rotation because mGlobalRotation already carries the result of the
        // sweep's own adjustment.
        start[size_t(i)] = gi->mInputRotation;
        startF[size_t(i)] = ref.sweep->ctx()->fInitialFocalLength;
    }
    std::vector<MTMMatrix3> found(static_cast<size_t>(n));
    double focal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The adjustment overwrites these fields, so they are restored before each run; otherwise
        // later iterations would start from a solved problem.
        for (int32_t i = 0; i < n; ++i) {
            GAT_ImageInfo* gi = YRN_GAT_GetImageInfoFromIndex(h, i);
            // start[0]^T * start[i] expresses the rotations relative to capture 0, which itself
            // begins at the identity.
            gi->mGlobalRotation = mul(tr(start[0]), start[size_t(i)]);
            gi->fFocal = startF[size_t(i)];
        }
        state.ResumeTiming();
        YRN_GAT_BundleAdjust_run(h);
    }
    for (int32_t i = 0; i < n; ++i) found[size_t(i)] = YRN_GAT_GetImageInfoFromIndex(h, i)->mGlobalRotation;
    focal = YRN_GAT_GetImageInfoFromIndex(h, 0)->fFocal;
    state.counters["max_rot_err_deg"] = ref.worst(found);
    state.counters["focal_err_pct"] = 100.0 * (focal - ref.focal) / ref.focal;
}
BENCHMARK(BM_SweepBundleAdjust_ZVT)->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_SWEEP)
void BM_SweepEstimate_OpenCV(benchmark::State& state) {
    const Reference& ref = reference();
    if (!ref.ok) {
        state.SkipWithError("photo sweep failed");
        return;
    }
    cv::setNumThreads(1);
    const int w = ref.sweep->width, hgt = ref.sweep->height;
    std::vector<MTMMatrix3> found(kFrames);
    double focal = 0;
    bool failed = false;
    // The homographies, the estimator and the adjuster are timed together, along with filling
    // OpenCV's structures from the stored points.
    for (auto _ : state) {
        std::vector<cv::detail::ImageFeatures> features(kFrames);
        for (int32_t k = 0; k < kFrames; ++k) {
            features[size_t(k)].img_idx = k;
            features[size_t(k)].img_size = cv::Size(w, hgt);
        }
        std::vector<cv::detail::MatchesInfo> matches(size_t(kFrames) * kFrames);
        for (int32_t i = 0; i < kFrames; ++i)
            for (int32_t j = 0; j < kFrames; ++j) {
                // Marks the pair as not matched. Entries are replaced below just for pairs that
                // yield a homography.
                matches[size_t(i * kFrames + j)].src_img_idx = -1;
                matches[size_t(i * kFrames + j)].dst_img_idx = -1;
            }
        for (const StoredPair& p : ref.pairs) {
            std::vector<cv::Point2f> pa, pb;
            cv::detail::MatchesInfo ab, ba;
            for (size_t j = 0; j < p.xa.size(); ++j) {
                pa.emplace_back(float(p.xa[j]), float(p.ya[j]));
                pb.emplace_back(float(p.xb[j]), float(p.yb[j]));
                // Read before the append, so they are the positions of the keypoints added next.
                const int ia = int(features[size_t(p.a)].keypoints.size()), ib = int(features[size_t(p.b)].keypoints.size());
                features[size_t(p.a)].keypoints.emplace_back(pa.back(), 1.f);
                features[size_t(p.b)].keypoints.emplace_back(pb.back(), 1.f);
                ab.matches.emplace_back(ia, ib, 0.f);
                ba.matches.emplace_back(ib, ia, 0.f);
            }
            cv::Mat mask;
            // Maps a to b with a threshold of 3 full-size pixels. The mask has one byte per match,
            // nonzero for inliers.
            const cv::Mat H = cv::findHomography(pa, pb, cv::RANSAC, 3.0, mask);
            // The pair keeps its default entry with confidence 0, and its keypoints remain without
            // a match that refers to them.
            if (H.empty()) continue;
            ab.src_img_idx = p.a;
            ab.dst_img_idx = p.b;
            ab.H = H;
            ab.inliers_mask.assign(mask.begin<uchar>(), mask.end<uchar>());
            ab.num_inliers = cv::countNonZero(mask);
            // The same measure OpenCV's own matcher uses. With 40 matches and 30 inliers it is 30
            // / (8 + 12) = 1.5, well above the limit of 0.3 set below.
            ab.confidence = ab.num_inliers / (8 + 0.3 * double(ab.matches.size()));
            ba.src_img_idx = p.b;
            ba.dst_img_idx = p.a;
            // The mirrored entry needs the opposite mapping. Storing both directions lets OpenCV
            // find the pair whichever capture has the lower index.
            ba.H = H.inv();
            ba.inliers_mask = ab.inliers_mask;
            ba.num_inliers = ab.num_inliers;
            ba.confidence = ab.confidence;
            matches[size_t(p.a * kFrames + p.b)] = ab;
            matches[size_t(p.b * kFrames + p.a)] = ba;
        }
        std::vector<cv::detail::CameraParams> cams;
        cv::detail::HomographyBasedEstimator estimator;
        failed = !estimator(features, matches, cams);
        if (!failed) {
            // The estimator delivers double matrices, while the adjuster accepts float ones.
            for (cv::detail::CameraParams& c : cams) c.R.convertTo(c.R, CV_32F);
            cv::Ptr<cv::detail::BundleAdjusterRay> adjuster = cv::makePtr<cv::detail::BundleAdjusterRay>();
            adjuster->setConfThresh(0.3);
            failed = !(*adjuster)(features, matches, cams);
        }
        // Leaves before the cameras are read, as they hold no usable result; the error is reported
        // after the loop.
        if (failed) break;
        // OpenCV's camera looks along +z: ours = S R S with S = diag(1, 1, -1), relative to frame 0.
        const cv::Mat R0 = cams[0].R.t();
        for (int32_t k = 0; k < kFrames; ++k) {
            cv::Mat R;
            cv::Mat(R0 * cams[size_t(k)].R).convertTo(R, CV_64F);
            MTMMatrix3 m;
            for (int i = 0; i < 9; ++i) {
                const int r = i / 3, c = i % 3;
                // S R S flips the entries with exactly one index equal to 2, which are 2, 5, 6 and
                // 7. Entry 8 is flipped twice and keeps its sign.
                m.m[i] = R.at<double>(r, c) * ((r == 2) != (c == 2) ? -1.0 : 1.0);
            }
            found[size_t(k)] = m;
        }
        // The adjuster refines a focal length per camera; the one of frame 0 stands for the
        // result.
        focal = cams[0].focal;
    }
    if (failed) {
        state.SkipWithError("OpenCV estimation failed");
        return;
    }
    state.counters["max_rot_err_deg"] = ref.worst(found);
    state.counters["focal_err_pct"] = 100.0 * (focal - ref.focal) / ref.focal;
}
BENCHMARK(BM_SweepEstimate_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
