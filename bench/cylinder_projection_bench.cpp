// Cylinder projection of one 1280x720 NV21 frame (F = 1235, one thread) in both sweeps, next to
// OpenCV's cylindrical warper with the same K and R: buildMaps plus remap (INTER_LINEAR,
// BORDER_CONSTANT) of Y and of the interleaved chroma at half size, and warp() of Y. The counter
// ns_per_covered divides the time by the pixels each one covers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "StitchEngine/ZVT/cylinder_projection.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "bench/bench_images.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#endif

namespace {

// Times projecting one rotated frame onto a cylinder, and measures how far the output lies from
// exact sampling. A Scene owns a memory pool, the input frame and one scan region; its constructor
// runs the outline and scan-line steps once, so the timed calls do nothing but project. BM_Ours
// must see ok set before it calls render() or error(), because both rely on the region and the
// output block made there. The OpenCV benchmarks fill their frame and rotation from the same two
// functions and judge their output with the same ErrorSum, which keeps the counters comparable.
constexpr int32_t kW = 1280, kH = 720;
constexpr double kF = 1235.0;

// Yaw 12, pitch 5, roll 3 degrees (camera rays to panorama rays).
void rotation(double R[9]) {
    // a is the yaw, p the pitch and q the roll, in radians.
    const double a = 12 * std::numbers::pi / 180, p = 5 * std::numbers::pi / 180, q = 3 * std::numbers::pi / 180;
    const double Y[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
    const double X[9] = {1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)};
    const double Z[9] = {std::cos(q), -std::sin(q), 0, std::sin(q), std::cos(q), 0, 0, 0, 1};
    double YX[9];
    // R becomes Y * X * Z, so a column vector is turned by the roll first, then the pitch, then
    // the yaw. Swapping the two products gives a different rotation.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            YX[3 * i + j] = Y[3 * i] * X[j] + Y[3 * i + 1] * X[3 + j] + Y[3 * i + 2] * X[6 + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[3 * i + j] = YX[3 * i] * Z[j] + YX[3 * i + 1] * Z[3 + j] + YX[3 * i + 2] * Z[6 + j];
}

// Smooth content, so that the error against the exact renderer measures geometry and weights
// rather than aliasing.
void fill_smooth(zvt_bench::Frame& f) {
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // The two waves add at most 90 to 128, so v stays within 38 to 218 and the clamp never
            // flattens a peak. The shortest periods are about 57 columns and 48 rows, many pixels
            // long.
            const double v = 128 + 50 * std::sin(x * 0.11 + 0.3 * std::sin(y * 0.05)) + 40 * std::cos(y * 0.13);
            f.y()[size_t(y) * kW + x] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    // A chroma row holds kW bytes, which are kW / 2 interleaved pairs, and there are kH / 2 rows.
    // The phase runs over bytes, so the two bytes of a pair differ slightly.
    for (int32_t y = 0; y < kH / 2; ++y)
        for (int32_t x = 0; x < kW; ++x) f.vu()[size_t(y) * kW + x] = uint8_t(128 + 40 * std::sin(x * 0.07 + y * 0.09));
}

// Reads four neighbours, so callers must keep 0 <= x < width - 1 and 0 <= y < height - 1. At x =
// 10.25 the weights are 0.75 for column 10 and 0.25 for column 11.
double bilinear(const uint8_t* p, int32_t pitch, double x, double y) {
    const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const uint8_t* q = p + ptrdiff_t(y0) * pitch + x0;
    return (1 - fy) * ((1 - fx) * q[0] + fx * q[1]) + fy * ((1 - fx) * q[pitch] + fx * q[pitch + 1]);
}

// Gathers absolute errors in grey levels. An empty sum reports 0 for both counters, so a zero may
// also mean that nothing was compared.
struct ErrorSum {
    double sum = 0;
    int64_t n = 0, over1 = 0;
    void add(double e) {
        sum += std::fabs(e);
        // Strictly more than one level: an error of exactly 1 is not counted.
        over1 += std::fabs(e) > 1;
        ++n;
    }
    void report(benchmark::State& state) const {
        state.counters["mae"] = n ? sum / double(n) : 0;
        state.counters["over1_pct"] = n ? 100.0 * double(over1) / double(n) : 0;
    }
};

// The pool lives inside poolBytes, so that vector must not be resized while the Scene exists. The
// destructor body runs before the members go, hence the pool is closed while its bytes are still
// there.
struct Scene {
    zvt_bench::Frame frame = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    // 64 MiB held as 64-bit words, which gives the pool a start aligned to 8 bytes.
    std::vector<uint64_t> poolBytes = std::vector<uint64_t>((64u << 20) / 8);
    PoolHeader* pool = nullptr;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::unique_ptr<DRML_FrameRecord> rec = std::make_unique<DRML_FrameRecord>();
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<uint64_t> block;
    MTMMatrix3 Rd{};
    bool ok = false;

    // Luma of the ForMT render against exact bilinear sampling at the exact cylinder position.
    ErrorSum error(bool vert) {
        // Returned empty when the projection fails, because a nonzero result means there is no
        // image to compare.
        ErrorSum e;
        MMBitMask* mask = nullptr;
        auto* b = reinterpret_cast<SBMImageAndMaskBlock*>(block.data());
        if ((vert ? YRN_PMMProject2CylinderVertForMT : YRN_PMMProject2CylinderHorzForMT)(b, &mask, &frame.img, rec.get(),
                                                                                     layout.get(), 3, 10, 20))
            return e;
        // Output pixel (dx, dy) lies at (dx + left, dy + top) on the unrolled cylinder, so the
        // corner must be added before the angle is taken.
        const QimrRect rc = regions[3].rcRect;
        // Pixel centres sit at whole numbers, so the optical centre is (639.5, 359.5). The radius
        // comes from the layout, as it differs slightly from kF.
        const double rho = layout->fRadius, cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
        for (int32_t dy = 0; dy < mask->i32Height; ++dy)
            for (int32_t dx = 0; dx < mask->i32Width; ++dx) {
                // Mask bits run from the lowest bit up: dx = 10 is bit 2 of byte 1.
                if (!((mask->pu8Bits[ptrdiff_t(dy) * mask->i32Pitch + (dx >> 3)] >> (dx & 7)) & 1)) continue;
                // The coordinate along the sweep is an arc length, so dividing by the radius gives
                // the angle; the other coordinate is a plain height on the cylinder.
                const double x = dx + rc.left, y = dy + rc.top, th = (vert ? y : x) / rho;
                const double d[3] = {vert ? x : rho * std::sin(th), vert ? rho * std::sin(th) : y, -rho * std::cos(th)};
                double c[3];
                // Multiplies by the transpose of Rd, which is the inverse of a rotation. Rd takes
                // camera rays to panorama rays, and here the way back is needed.
                for (int k = 0; k < 3; ++k) c[k] = Rd.m[k] * d[0] + Rd.m[3 + k] * d[1] + Rd.m[6 + k] * d[2];
                // The camera looks along negative z, hence the minus signs. A ray (0.1, 0, -1)
                // gives u = 639.5 + 123.5 = 763.
                const double u = cx - kF * c[0] / c[2], v = cy - kF * c[1] / c[2];
                // Drops rays that do not point forward, and positions without four neighbours for
                // bilinear(). Written as !(c[2] < 0), the test also rejects a NaN.
                if (!(c[2] < 0) || u < 0 || v < 0 || u >= kW - 1 || v >= kH - 1) continue;
                const QimrImage& im = b->sImage;
                e.add(im.ppu8Plane[0][ptrdiff_t(dy) * im.pi32Pitch[0] + dx] - bilinear(frame.y(), kW, u, v));
            }
        return e;
    }

    // ok is set at the end, so an early return from a failed step leaves it false and the
    // benchmark is skipped.
    explicit Scene(bool vert) {
        fill_smooth(frame);
        pool = MMemMgrCreate_EX(poolBytes.data(), uint32_t(poolBytes.size() * 8));
        ctx->fFocalLength = kF;
        ctx->pEnginePool = pool;
        layout->pContext = ctx.get();
        layout->pScanRegions = regions.data();
        // The circumference is rounded and then cut to a multiple of 4, and the radius follows
        // from it: 2 * pi * 1235 is about 7759.7, which gives 7760 and a radius of about 1235.04.
        layout->fRadius = double(int32_t(0.5 + 2 * std::numbers::pi * kF) & ~3) / (2 * std::numbers::pi);
        MTMMatrix3 R{};
        rotation(R.m);
        if (vert) {  // the same turn with x and y exchanged, for a sweep along the frame's height
            const int p[3] = {1, 0, 2};
            MTMMatrix3 S = R;
            // Exchanges rows 0 and 1 as well as columns 0 and 1, so R.m[0] takes S.m[4] and R.m[2]
            // takes S.m[5]. Two exchanges keep the determinant at 1, so the result is still a
            // rotation.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) R.m[3 * i + j] = S.m[3 * p[i] + p[j]];
        }
        // Fixed point with 4096 for 1.0, cut towards zero: -sin(5 degrees) * 4096 is about -356.99
        // and becomes -356. Rd keeps the uncut values for error().
        for (int i = 0; i < 9; ++i) rec->ai32FixedRotation[i] = int32_t(std::trunc(R.m[i] * 4096));
        Rd = R;
        // The real footprint: outline and scan lines as the projection driver makes them.
        QimrRect rc{};
        QimrPoint centre{};
        int32_t* pts = nullptr;
        int32_t count = 0;
        const int32_t mode = vert ? YRN_PROJMODE_VERT_CYLINDER : YRN_PROJMODE_HORZ_CYLINDER;
        if (YRN_MLMCalculateEdgeLinkInDst_oneImg(kW, kH, kF, &R, &rc, &centre, &pts, &count, 1, mode, 1, vert, pool))
            return;
        SRMScanRegion& reg = regions[3];
        if (YRN_MLMScanLines_OneRect(pts, count, &rc, &reg, pool)) return;
        MMemFree_EX(pool, pts);
        // The block size depends on the footprint, so it is known only after the outline step.
        // Dividing by 8 and adding one word rounds up: 100 bytes take 13 words.
        block.resize(size_t(SBMImageAndMaskBlockSize(&rc, QIMR_PAF_NV21, vert ? 0 : 1)) / 8 + 1);
        ok = !block.empty();
    }
    ~Scene() {
        // The region was built from the pool, so it is released before the pool is destroyed.
        YRN_SRMReleaseScanRegion(&regions[3], pool);
        MMemMgrDestroy_EX(pool);
    }
    // The ForMT calls write into block, which the Scene keeps. The others return an image and a
    // mask from the pool, which are freed here on success, so that time is part of the
    // measurement.
    int64_t render(bool vert, bool forMT, int64_t* covered = nullptr) {
        MMBitMask* mask = nullptr;
        auto* b = reinterpret_cast<SBMImageAndMaskBlock*>(block.data());
        int32_t r;
        QimrImage* im = nullptr;
        if (forMT)
            r = (vert ? YRN_PMMProject2CylinderVertForMT : YRN_PMMProject2CylinderHorzForMT)(b, &mask, &frame.img, rec.get(),
                                                                                         layout.get(), 3, 10, 20);
        else
            r = (vert ? YRN_PMMProject2CylinderVert : YRN_PMMProject2CylinderHorz)(&im, &mask, &frame.img, rec.get(),
                                                                               layout.get(), 3, 10, 20);
        // Counts the set mask bits on request. The timed loop passes no pointer and so does not
        // pay for the count.
        if (covered && r == 0) {
            int64_t n = 0;
            for (int32_t y = 0; y < mask->i32Height; ++y)
                for (int32_t x = 0; x < mask->i32Width; ++x)
                    n += (mask->pu8Bits[ptrdiff_t(y) * mask->i32Pitch + (x >> 3)] >> (x & 7)) & 1;
            *covered = n;
        }
        if (!forMT && r == 0) {
            // The plane goes before the image that holds its pointer, and the mask's contents
            // before the mask. Without these calls the pool would fill up over the iterations.
            MMemFree_EX(pool, im->ppu8Plane[0]);
            MMemFree_EX(pool, im);
            YRN_MMReleaseMask(pool, mask);
            MMemFree_EX(pool, mask);
        }
        return r;
    }
};

void BM_Ours(benchmark::State& state) {
    const bool vert = state.range(0) != 0, forMT = state.range(1) != 0;
    Scene s(vert);
    if (!s.ok) {
        state.SkipWithError("scene");
        return;
    }
    int64_t covered = 0;
    // An untimed first run that yields the pixel count.
    s.render(vert, forMT, &covered);
    // error() reads the result from block, which is what the ForMT calls fill, so the other
    // variants report no error counters.
    if (forMT) s.error(vert).report(state);
    for (auto _ : state) benchmark::DoNotOptimize(s.render(vert, forMT));
    state.counters["covered"] = double(covered);
    // The rate is covered * 1e-9 per second of one iteration, and inverting it gives nanoseconds
    // per pixel. With 1,000,000 pixels in 2 ms the rate is 0.5 and the counter shows 2.
    state.counters["ns_per_covered"] =
        benchmark::Counter(double(covered) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Ours)->ArgNames({"vert", "forMT"})->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
// Holds the OpenCV inputs: luma and half-size chroma, a camera matrix for either size, and the
// shared rotation as CV_32F.
struct CvScene {
    cv::Mat y, uv, K, Kc, R;
    explicit CvScene() {
        cv::setNumThreads(1);
        zvt_bench::Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
        fill_smooth(f);
        // The Mat only wraps the buffer of the local frame f, so it is cloned to outlive the
        // constructor.
        y = cv::Mat(kH, kW, CV_8UC1, f.y()).clone();
        uv = cv::Mat(kH / 2, kW / 2, CV_8UC2, f.vu()).clone();
        double Rd[9];
        rotation(Rd);
        R = cv::Mat(3, 3, CV_32F);
        for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = float(Rd[i]);
        K = (cv::Mat_<float>(3, 3) << float(kF), 0, (kW - 1) / 2.0f, 0, float(kF), (kH - 1) / 2.0f, 0, 0, 1);
        // At half size the focal length is 617.5 and the centre is (319.5, 179.5), taken from the
        // half-size pixel grid rather than by halving 639.5.
        Kc = (cv::Mat_<float>(3, 3) << float(kF / 2), 0, (kW / 2 - 1) / 2.0f, 0, float(kF / 2), (kH / 2 - 1) / 2.0f, 0, 0, 1);
    }
};

// OpenCV's own output against exact bilinear sampling at its projector's position in double.
ErrorSum cv_error(const CvScene& s, const cv::Mat& out, cv::Point tl) {
    ErrorSum e;
    cv::Mat Kd, Rd;
    s.K.convertTo(Kd, CV_64F);
    s.R.convertTo(Rd, CV_64F);
    // K times the inverse of R takes a panorama ray straight to homogeneous pixel coordinates,
    // which are then divided by z.
    const cv::Mat kr = Kd * Rd.inv();
    const double* k = kr.ptr<double>();
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) {
            // tl is the output's corner on the cylinder. Dividing by the warper's scale kF turns a
            // column into an angle and a row into a height on the unit cylinder.
            const double u = (tl.x + c) / kF, v = (tl.y + r) / kF;
            const double x_ = std::sin(u), y_ = v, z_ = std::cos(u);
            const double z = k[6] * x_ + k[7] * y_ + k[8] * z_;
            // Here the camera looks along positive z, so other rays are behind it and have no
            // source pixel.
            if (!(z > 0)) continue;
            const double x = (k[0] * x_ + k[1] * y_ + k[2] * z_) / z, y = (k[3] * x_ + k[4] * y_ + k[5] * z_) / z;
            if (x < 0 || y < 0 || x >= kW - 1 || y >= kH - 1) continue;
            e.add(out.at<uint8_t>(r, c) - bilinear(s.y.ptr<uint8_t>(), int32_t(s.y.step), x, y));
        }
    return e;
}

// Counts map entries inside the same bounds that cv_error() uses, so covered and the error
// counters refer to the same kind of pixel.
int64_t covered_by(const cv::Mat& xmap, const cv::Mat& ymap) {
    int64_t n = 0;
    for (int r = 0; r < xmap.rows; ++r)
        for (int c = 0; c < xmap.cols; ++c) {
            const float x = xmap.at<float>(r, c), yv = ymap.at<float>(r, c);
            n += x >= 0 && x < kW - 1 && yv >= 0 && yv < kH - 1;
        }
    return n;
}

void BM_OpenCV_BuildMapsRemap(benchmark::State& state) {
    CvScene s;
    // The chroma warper has half the scale, to match Kc and the half-size chroma plane.
    cv::detail::CylindricalWarper w{float(kF)}, wc{float(kF / 2)};
    cv::Mat xm, ym, xc, yc, dy, duv;
    // This first pass supplies the count and the error before timing starts; the loop then builds
    // both pairs of maps again, so their cost is included.
    const cv::Rect roi = w.buildMaps(s.y.size(), s.K, s.R, xm, ym);
    const int64_t covered = covered_by(xm, ym);
    cv::remap(s.y, dy, xm, ym, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv_error(s, dy, roi.tl()).report(state);
    for (auto _ : state) {
        w.buildMaps(s.y.size(), s.K, s.R, xm, ym);
        cv::remap(s.y, dy, xm, ym, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        wc.buildMaps(s.uv.size(), s.Kc, s.R, xc, yc);
        cv::remap(s.uv, duv, xc, yc, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dy.data);
        benchmark::DoNotOptimize(duv.data);
    }
    // Counts luma positions, although the time covers chroma as well.
    state.counters["covered"] = double(covered);
    state.counters["ns_per_covered"] =
        benchmark::Counter(double(covered) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenCV_BuildMapsRemap)->Unit(benchmark::kMillisecond);

void BM_OpenCV_Warp(benchmark::State& state) {
    CvScene s;
    cv::detail::CylindricalWarper w{float(kF)};
    cv::Mat xm, ym, dy;
    // warp() does not hand out its maps, so they are built once here, untimed, for the count.
    w.buildMaps(s.y.size(), s.K, s.R, xm, ym);
    const int64_t covered = covered_by(xm, ym);
    const cv::Point tl = w.warp(s.y, s.K, s.R, cv::INTER_LINEAR, cv::BORDER_CONSTANT, dy);
    cv_error(s, dy, tl).report(state);
    for (auto _ : state) {
        w.warp(s.y, s.K, s.R, cv::INTER_LINEAR, cv::BORDER_CONSTANT, dy);
        benchmark::DoNotOptimize(dy.data);
    }
    state.counters["covered"] = double(covered);
    state.counters["ns_per_covered"] =
        benchmark::Counter(double(covered) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenCV_Warp)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
