// Binary features on photo frames (the photo-sweep fixture): FAST-9 with suppression plus ORB
// descriptors on a level-2 image (320 x 180 of a 1280 x 720 frame with a 54.8-degree view) and on
// the 1280 x 720 luma, next to OpenCV's ORB detect-and-compute with one level, the same FAST
// threshold and edge, FAST scores and one thread; the Hamming matcher on 400 x 400 descriptors next
// to cv::BFMatcher (NORM_HAMMING). The level-2 runs also report how many of the 20 best matches
// between two frames 10 degrees apart land within 1.5 pixels of where the true rotation sends them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/photo_sweep.h"
#include "zvt_registration.h"

#if defined(ZVT_HAVE_OPENCV_FEATURES2D)
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

namespace {

using zvt_test::PhotoSweep;
using zvt_test::Pose;

// One value feeds both fast9_detect_nonmax and cv::ORB, so changing it keeps the two sides
// comparable.
constexpr int kThreshold = 20;
constexpr int kEdge = 20;  // corners strictly more than 20 pixels inside

// Both poses are rendered at level 2, where 1280 x 720 shrinks to 320 x 180, but the full size
// exists for pose A alone. That is why the match check runs on level 2.
struct Frames {
    PhotoSweep sweep;
    std::vector<uint8_t> a2, b2, full;  // level-2 A and B, full-size A
    Frames() {
        a2 = sweep.render_luma(Pose{}.rotation(), 2);
        b2 = sweep.render_luma(Pose{10, 0, 0}.rotation(), 2);
        full = sweep.render_luma(Pose{}.rotation(), 0);
    }
};

// Built on the first call and then shared. The benchmarks call it ahead of their loops, so
// rendering is never timed.
const Frames& frames() {
    static const Frames f;
    return f;
}

// ptrs points into the heap storage of bytes: resizing bytes afterwards would leave the pointers
// dangling, and a copied Features would still point at the original's bytes. Moving one keeps them
// valid.
struct Features {
    std::vector<QimrPoint> corners;
    std::vector<uint8_t> bytes;  // 32 per corner
    std::vector<uint8_t*> ptrs;
};

// Detects corners, describes them and copies both results into vectors, so the returned Features
// outlives the library's list and block, which are released here. All of that, copies included, is
// part of the time BM_FastOrb measures.
Features fast_orb(ORBObject* orb, const std::vector<uint8_t>& pixels, int w, int h) {
    Features f;
    int32_t n = 0;
    QimrPoint* list = fast9_detect_nonmax(pixels.data(), w, h, w, kThreshold, &n);
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_GRAY;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = const_cast<uint8_t*>(pixels.data());
    img.pi32Pitch[0] = w;
    // With no corners, room for one descriptor is still requested, so the count passed is never
    // zero.
    uint8_t** block = GAT_CreateORBDescriptor(orb, n > 0 ? n : 1, 32);
    if (list && block) GAT_ORBRun(orb, &img, 0, list, &n, block, 32);
    if (list) f.corners.assign(list, list + n);
    // One copy from block[0] takes all rows, which relies on them lying back to back, 32 bytes
    // apart. n is read after GAT_ORBRun, which received its address.
    if (block) f.bytes.assign(block[0], block[0] + 32 * size_t(n));
    for (int i = 0; i < n; ++i) f.ptrs.push_back(f.bytes.data() + 32 * i);
    GAT_ReleaseORBDescriptor(orb, block);
    MMemFree_EX(g_FastMemHeader, list);
    return f;
}

struct Pair {
    double xa, ya, xb, yb;
    int distance;
};

// Maps the B point of a pair into A with the true rotations and measures how far it lands from the
// matched A point: an offset of (1, 1) is 1.41 pixels and counts, (1.5, 0.5) is 1.58 and does not.
// A pair that map_point rejects still uses up one of the 20 places. With fewer than 20 pairs the
// highest possible result drops accordingly.
int correct_of_best_20(std::vector<Pair> m) {
    const Frames& fr = frames();
    // Hamming distances are small integers and tie often; the stable sort keeps tied pairs in
    // matcher order, so the choice of 20 is repeatable.
    std::stable_sort(m.begin(), m.end(), [](const Pair& p, const Pair& q) { return p.distance < q.distance; });
    int good = 0;
    for (size_t k = 0; k < 20 && k < m.size(); ++k) {
        double x, y;
        if (fr.sweep.map_point(Pose{}.rotation(), Pose{10, 0, 0}.rotation(), m[k].xb, m[k].yb, 2, &x, &y))
            good += std::hypot(x - m[k].xa, y - m[k].ya) <= 1.5;
    }
    return good;
}

// If either matcher call fails, m stays empty and the rate is 0.
int our_rate() {
    const Frames& fr = frames();
    ORBObject* orb = nullptr;
    GAT_CreateORB(&orb, nullptr);
    Features a = fast_orb(orb, fr.a2, 320, 180), b = fast_orb(orb, fr.b2, 320, 180);
    GAT_ReleaseORB(&orb);
    MatcherContext ctx{};
    std::vector<Pair> m;
    if (initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), int32_t(a.ptrs.size()),
                       int32_t(b.ptrs.size()), nullptr) == YRN_FEAT_OK &&
        runMatch(&ctx) == YRN_FEAT_OK) {
        for (int k = 0; k < ctx.i32MatchCount; ++k) {
            const MatchRecord& r = ctx.pMatches[k];
            const QimrPoint pa = a.corners[size_t(r.i32Index1)], pb = b.corners[size_t(r.i32Index2)];
            m.push_back({double(pa.x), double(pa.y), double(pb.x), double(pb.y), r.i32Distance});
        }
    }
    // Comes after the loop above, which still reads ctx.pMatches.
    uninitialMatcher(&ctx);
    return correct_of_best_20(m);
}

void BM_FastOrb(benchmark::State& state, bool full) {
    const Frames& fr = frames();
    const std::vector<uint8_t>& px = full ? fr.full : fr.a2;
    const int w = full ? 1280 : 320, h = full ? 720 : 180;
    ORBObject* orb = nullptr;
    GAT_CreateORB(&orb, nullptr);
    size_t n = 0;
    for (auto _ : state) {
        Features f = fast_orb(orb, px, w, h);
        n = f.corners.size();
        benchmark::DoNotOptimize(f.bytes.data());
    }
    GAT_ReleaseORB(&orb);
    state.counters["features"] = double(n);
    // Runs after the timed loop, so matching adds nothing to the reported time.
    if (!full) state.counters["correct_of_20"] = our_rate();
}
BENCHMARK_CAPTURE(BM_FastOrb, level2_320x180, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FastOrb, luma_1280x720, true)->Unit(benchmark::kMicrosecond);

// Fixed seeds make the content repeatable: both matcher benchmarks use seeds 1 and 2 and so
// compare identical descriptors.
std::vector<std::vector<uint8_t>> random_descriptors(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::vector<uint8_t>> d(size_t(n), std::vector<uint8_t>(32));
    for (auto& v : d)
        for (auto& b : v) b = uint8_t(gen());
    return d;
}

// The corner lists are value-initialised and carry no real positions. Setting up and tearing down
// the context is inside the loop and therefore timed.
void BM_Matcher(benchmark::State& state) {
    auto d1 = random_descriptors(400, 1), d2 = random_descriptors(400, 2);
    std::vector<uint8_t*> p1, p2;
    for (auto& v : d1) p1.push_back(v.data());
    for (auto& v : d2) p2.push_back(v.data());
    std::vector<QimrPoint> c1(400), c2(400);
    for (auto _ : state) {
        MatcherContext ctx{};
        initialMatcher(&ctx, c1.data(), c2.data(), p1.data(), p2.data(), 400, 400, nullptr);
        runMatch(&ctx);
        benchmark::DoNotOptimize(ctx.pMatches[0]);
        uninitialMatcher(&ctx);
    }
}
BENCHMARK(BM_Matcher)->Unit(benchmark::kMicrosecond);

#if defined(ZVT_HAVE_OPENCV_FEATURES2D)

// With a single level the 1.2 scale factor has no effect. WTA_K = 2 yields one bit per point pair,
// 256 bits or 32 bytes per descriptor, which is what plain NORM_HAMMING expects.
cv::Ptr<cv::ORB> cv_orb() {
    // One level, FAST scores (no Harris), no retention limit, the same threshold; edgeThreshold 21
    // keeps keypoints at least 21 pixels inside, as ours.
    return cv::ORB::create(1000000, 1.2f, 1, kEdge + 1, 0, 2, cv::ORB::FAST_SCORE, 31, kThreshold);
}

// A is the query and B the train set, so queryIdx indexes ka and trainIdx kb. Without
// cross-checking, the matcher returns the nearest B descriptor for each A descriptor, and several
// A points may share one B point.
int cv_rate() {
    const Frames& fr = frames();
    cv::Mat a(180, 320, CV_8UC1, const_cast<uint8_t*>(fr.a2.data()));
    cv::Mat b(180, 320, CV_8UC1, const_cast<uint8_t*>(fr.b2.data()));
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    cv::Ptr<cv::ORB> orb = cv_orb();
    orb->detectAndCompute(a, cv::noArray(), ka, da);
    orb->detectAndCompute(b, cv::noArray(), kb, db);
    std::vector<cv::DMatch> dm;
    cv::BFMatcher(cv::NORM_HAMMING).match(da, db, dm);
    std::vector<Pair> m;
    for (const cv::DMatch& d : dm)
        m.push_back({ka[size_t(d.queryIdx)].pt.x, ka[size_t(d.queryIdx)].pt.y, kb[size_t(d.trainIdx)].pt.x,
                     kb[size_t(d.trainIdx)].pt.y, int(d.distance)});
    return correct_of_best_20(m);
}

// Keypoints and descriptors are declared inside the loop, so their allocation is timed, as it is
// in fast_orb.
void BM_CvOrb(benchmark::State& state, bool full) {
    cv::setNumThreads(1);
    const Frames& fr = frames();
    const int w = full ? 1280 : 320, h = full ? 720 : 180;
    cv::Mat img(h, w, CV_8UC1, const_cast<uint8_t*>(full ? fr.full.data() : fr.a2.data()));
    cv::Ptr<cv::ORB> orb = cv_orb();
    size_t n = 0;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> kps;
        cv::Mat desc;
        orb->detectAndCompute(img, cv::noArray(), kps, desc);
        n = kps.size();
        benchmark::DoNotOptimize(desc.data);
    }
    state.counters["features"] = double(n);
    if (!full) state.counters["correct_of_20"] = cv_rate();
}
BENCHMARK_CAPTURE(BM_CvOrb, level2_320x180, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvOrb, luma_1280x720, true)->Unit(benchmark::kMicrosecond);

// cv::BFMatcher takes one descriptor per matrix row, so the separate vectors are packed into 400 x
// 32 matrices before timing starts.
void BM_CvBFMatcher(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat d1(400, 32, CV_8UC1), d2(400, 32, CV_8UC1);
    auto r1 = random_descriptors(400, 1), r2 = random_descriptors(400, 2);
    for (int i = 0; i < 400; ++i) {
        std::copy(r1[size_t(i)].begin(), r1[size_t(i)].end(), d1.ptr<uint8_t>(i));
        std::copy(r2[size_t(i)].begin(), r2[size_t(i)].end(), d2.ptr<uint8_t>(i));
    }
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    for (auto _ : state) {
        std::vector<cv::DMatch> m;
        matcher.match(d1, d2, m);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_CvBFMatcher)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
