// The whole-mosaic layout run for 30 frames on three rings of a sphere (1280x720, level shift 2),
// beside the stitching module's spherical warper finding each frame's footprint (warpRoi).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_projection.h"
#include "zvt_registration.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/core/utility.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#endif

namespace {

// Times one full mosaic layout against OpenCV finding the footprints of the same 30 frames. Sweep
// generates the camera rotations ring by ring and both benchmarks read them from it, so they work
// on equal poses. The layout benchmark turns them into fixed-point records, fills a context by
// hand and reuses it for every timed call. The OpenCV one scales focal length and frame size down
// by kShift and unites the warped rectangles.
constexpr int32_t kW = 1280, kH = 720, kShift = 2;
constexpr double kF = 1234.0;
constexpr double kPi = 3.14159265358979323846;

// Yaw about y, then pitch about x (degrees), camera rays to panorama rays.
void pose(double yawDeg, double pitchDeg, double m[9]) {
    const double a = yawDeg * kPi / 180, p = pitchDeg * kPi / 180;
    const double Y[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
    const double X[9] = {1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)};
    // m = Y * X, row-major, so pitch acts before yaw. The z axis (0, 0, 1) goes to (-sin a cos p,
    // -sin p, cos a cos p); yaw 90 with pitch 0 gives (-1, 0, 0).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            m[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k) m[3 * i + j] += Y[3 * i + k] * X[3 * k + j];
        }
}

// 14 frames at pitch 0, 8 above and 8 below; one row per ring.
struct Sweep {
    std::vector<double> poses;  // 9 per frame
    // The inner vector's size constructor is explicit, so {3} builds three empty rows, not a
    // single one.
    std::vector<std::vector<int32_t>> rows{3};
    Sweep() {
        const struct {
            int32_t count, row;
            double pitch;
        } rings[] = {{8, 0, -40}, {14, 1, 0}, {8, 2, 40}};
        for (const auto& r : rings)
            for (int32_t k = 0; k < r.count; ++k) {
                double m[9];
                pose(360.0 * k / r.count, r.pitch, m);
                // Taken before the nine values go in, so the index names the frame being added:
                // 0-7 land in row 0, 8-21 in row 1, 22-29 in row 2.
                rows[size_t(r.row)].push_back(int32_t(poses.size() / 9));
                poses.insert(poses.end(), m, m + 9);
            }
    }
    int32_t n() const { return int32_t(poses.size() / 9); }
};

void BM_MosaicLayoutRun(benchmark::State& state) {
    Sweep sw;
    const int32_t n = sw.n();
    // 64-bit elements keep the pool's block 8-byte aligned.
    std::vector<uint64_t> heap(size_t(1) << 21);  // 16 MiB
    PoolHeader* pool = MMemMgrCreate_EX(heap.data(), uint32_t(heap.size() * 8));
    auto ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> recs(DRML_MAX_CAPTURES);
    std::vector<DRML_FrameInfo> infos(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> regions(DRML_MAX_CAPTURES);
    int32_t counts[3] = {8, 14, 8};
    std::vector<int32_t*> lists;
    std::vector<int32_t> rowCounts, starts(3, 0);
    for (auto& r : sw.rows) {
        // Raw pointers into sw.rows: the rows must not grow while the context uses them.
        lists.push_back(r.data());
        rowCounts.push_back(int32_t(r.size()));
    }
    for (int32_t k = 0; k < n; ++k) {
        MTMMatrix3 R{};
        std::copy(sw.poses.begin() + 9 * k, sw.poses.begin() + 9 * k + 9, R.m);
        YRN_CTMMatrixFixedPoint(recs[size_t(k)].ai32FixedRotation, &R);
        std::fill(std::begin(recs[size_t(k)].ai32LinkIds), std::end(recs[size_t(k)].ai32LinkIds), -1);
        // These bounds repeat Sweep's frame order and must change with its ring counts, as must
        // counts above.
        infos[size_t(k)].i32Ring = k < 8 ? 0 : (k < 22 ? 1 : 2);
    }
    for (int32_t r = 0; r < 3; ++r)
        for (size_t e = 1; e < sw.rows[size_t(r)].size(); ++e) recs[size_t(sw.rows[size_t(r)][e])].ai32LinkIds[1] = sw.rows[size_t(r)][0];
    DRML_Context& c = *ctx;
    c.pEnginePool = pool;
    c.pRecords = recs.data();
    c.pFrameInfos = infos.data();
    c.i32Count = n;
    c.nMaxImageCount = n;
    c.i32ProjectionMode = 2;
    c.i32Surface = 2;
    c.i32Width = kW;
    c.i32Height = kH;
    c.fFocalLength = kF;
    c.i32LastRow = 2;
    c.i32StartRow = 1;
    c.ppi32RowLists = lists.data();
    c.pi32RowCounts = rowCounts.data();
    c.pi32RowStarts = starts.data();
    c.targetRings.i32RingCount = 3;
    c.targetRings.i32MiddleRing = 1;
    c.targetRings.pi32Counts = counts;
    QimrRect canvas{};
    for (auto _ : state) {
        if (YRN_MLMMosaicLayoutRun(regions.data(), &canvas, kShift, &c) != MERR_NONE) {
            state.SkipWithError("layout run failed");
            break;
        }
        // Regions go back to the pool on each pass, so memory does not pile up over the
        // iterations. The release is part of the measured time.
        for (auto& r : regions) YRN_SRMReleaseScanRegion(&r, pool);
        benchmark::DoNotOptimize(canvas);
    }
    MMemMgrDestroy_EX(pool);
}
BENCHMARK(BM_MosaicLayoutRun)->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
void BM_OpenCV_WarpRoiPerFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    Sweep sw;
    // The focal length shrinks with the image: 1234 / 4 = 308.5 for 320x180 pixels. It is also the
    // warper's scale, so a full turn spans about 1938 pixels.
    const float f = float(kF / (1 << kShift));
    const cv::Size size(kW >> kShift, kH >> kShift);
    const cv::Mat K = (cv::Mat_<float>(3, 3) << f, 0, (size.width - 1) / 2.0f, 0, f, (size.height - 1) / 2.0f, 0, 0, 1);
    std::vector<cv::Mat> Rs;
    for (int32_t k = 0; k < sw.n(); ++k) {
        cv::Mat R(3, 3, CV_32F);
        for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = float(sw.poses[size_t(9 * k + i)]);
        Rs.push_back(R);
    }
    cv::detail::SphericalWarper w{f};
    for (auto _ : state) {
        cv::Rect all;
        for (const auto& R : Rs) all |= w.warpRoi(size, K, R);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_OpenCV_WarpRoiPerFrame)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
