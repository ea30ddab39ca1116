// The blend run on eight 1280x720 frames of a photo sweep projected onto the cylinder with their
// true rotations (the blend kit), one thread, next to the stitching module's gain compensator,
// dynamic-programming or graph-cut seam finder and three-band blender on the same blocks and masks, both cut by
// our crop. And the crop search next to the exact largest covered rectangle (histogram reference)
// on the kit's union mask. Counters: psnr (luma, against the ground-truth cylinder, inside the
// crop), area of the crop, peak_MiB (C-heap bytes in use beyond the inputs, counted by an allocator
// under both; the result buffer is outside for ours, inside for OpenCV), and for the crop search
// the reference's area.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/crop_mask_fixture.h"
#include "support/blend_kit.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#endif

// A counting allocator under everything (the library in heap mode and OpenCV): the C heap's
// entry points forward to glibc and keep the bytes in use and their peak.
#include <malloc.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<int64_t> g_inUse{0}, g_peak{0};
void* counted(void* p) {
    if (p) {
        const int64_t now = g_inUse += int64_t(malloc_usable_size(p));
        int64_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
void uncount(void* p) {
    if (p) g_inUse -= int64_t(malloc_usable_size(p));
}
// Peak bytes in use above what was in use when the measurement started.
struct PeakMeter {
    int64_t base;
    PeakMeter() : base(g_inUse.load()) { g_peak = base; }
    double mib() const { return double(g_peak.load() - base) / (1 << 20); }
};
}  // namespace

extern "C" {
void* malloc(size_t n) { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t s) { return counted(__libc_calloc(n, s)); }
void* realloc(void* p, size_t n) {
    uncount(p);
    return counted(__libc_realloc(p, n));
}
void free(void* p) {
    uncount(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) { return counted(__libc_memalign(a, n)); }
void* aligned_alloc(size_t a, size_t n) { return counted(__libc_memalign(a, n)); }
int posix_memalign(void** out, size_t a, size_t n) {
    *out = counted(__libc_memalign(a, n));
    return *out ? 0 : 12;
}
}

namespace {

using zvt_test::BlendKit;

zvt_test::BlendKitOptions options() {
    zvt_test::BlendKitOptions o;
    o.seed = 7;
    return o;
}

// The kit's projected blocks, kept so every iteration blends the same input.
struct Inputs {
    BlendKit kit{options(), nullptr};
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<QimrRect> rects;
    std::vector<std::vector<ptrdiff_t>> planeOffsets;  // from the block start, -1 for none
    std::vector<ptrdiff_t> maskOffsets;
    Inputs() {
        for (int32_t k = 0; k < kit.frames() && kit.ok(); ++k) {
            const ProjectedImageSlot& s = kit.ctx().pSlots[k];
            const auto* p = reinterpret_cast<const uint8_t*>(s.pBlock);
            blocks.emplace_back(p, p + s.i32BlockSize);
            rects.push_back(kit.projected(k));
            std::vector<ptrdiff_t> offs;
            for (int i = 0; i < 4; ++i) offs.push_back(s.pBlock->sImage.ppu8Plane[i] ? s.pBlock->sImage.ppu8Plane[i] - p : -1);
            planeOffsets.push_back(offs);
            maskOffsets.push_back(reinterpret_cast<const uint8_t*>(s.pMask) - p);
        }
    }
    // Puts fresh copies of the blocks into the kit's slots (heap mode: the C heap).
    void restore() {
        DRML_Context& c = kit.ctx();
        for (int32_t k = 0; k < kit.frames(); ++k) {
            ProjectedImageSlot& s = c.pSlots[k];
            if (s.pBlock) MMemFree_EX(nullptr, s.pBlock);
            auto* p = static_cast<uint8_t*>(MMemAlloc_EX(nullptr, uint32_t(blocks[k].size())));
            std::memcpy(p, blocks[k].data(), blocks[k].size());
            auto* img = reinterpret_cast<QimrImage*>(p);
            for (int i = 0; i < 4; ++i) img->ppu8Plane[i] = planeOffsets[k][i] < 0 ? nullptr : p + planeOffsets[k][i];
            s.pBlock = reinterpret_cast<SBMImageAndMaskBlock*>(p);
            s.pMask = reinterpret_cast<MMBitMask*>(p + maskOffsets[k]);
            s.pMask->pu8Bits = reinterpret_cast<uint8_t*>(s.pMask) + sizeof(MMBitMask);
        }
        c.pLayout->rcCanvas = QimrRect{};
        c.pLayout->rcCrop = QimrRect{};
        kit.result() = QimrImage{};
        kit.result().u32PixelFormat = QIMR_PAF_NV21;
        kit.result().ppu8Plane[0] = c.pu8ResultPixels;
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

double luma_psnr(const BlendKit& kit, const uint8_t* y, int32_t pitch, int32_t w, int32_t h, int32_t ox, int32_t oy) {
    double se = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            const double d = y[ptrdiff_t(r) * pitch + x] - std::round(kit.truth(ox + x, oy + r, 0));
            se += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / std::max(se / (double(w) * h), 1e-9));
}

void BM_BlendRun(benchmark::State& state) {
    Inputs& in = inputs();
    if (!in.kit.ok()) {
        state.SkipWithError(in.kit.error().c_str());
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        in.restore();
        // The blocks are the input: what the run takes beyond them (the result is the kit's).
        PeakMeter meter;
        state.ResumeTiming();
        const int32_t rc = in.kit.blend();
        benchmark::DoNotOptimize(rc);
        peak = meter.mib();
    }
    state.counters["peak_MiB"] = peak;
    QimrImage& r = in.kit.result();
    state.counters["psnr"] = luma_psnr(in.kit, r.ppu8Plane[0], r.pi32Pitch[0], r.i32Width, r.i32Height,
                                       in.kit.origin_x(), in.kit.origin_y());
    state.counters["area"] = double(r.i32Width) * r.i32Height;
}
BENCHMARK(BM_BlendRun)->Unit(benchmark::kMillisecond)->Iterations(3);

// The union of the kit's masks at the canvas origin.
struct Union {
    crop_test::Mask mask;
    QimrRect canvas;
    explicit Union(Inputs& in) : mask(width(in), height(in)), canvas(bound(in)) {
        for (int32_t k = 0; k < in.kit.frames(); ++k) {
            const QimrRect& R = in.rects[k];
            for (int32_t y = R.top; y < R.bottom; ++y)
                for (int32_t x = R.left; x < R.right; ++x)
                    if (in.kit.projected_covered(k, x, y)) mask.set(x - canvas.left, y - canvas.top, true);
        }
    }
    static QimrRect bound(Inputs& in) {
        QimrRect b = in.rects[0];
        for (const QimrRect& r : in.rects) YRN_SRMUnionRect(&b, &b, &r);
        return b;
    }
    static int32_t width(Inputs& in) { return bound(in).right - bound(in).left; }
    static int32_t height(Inputs& in) { return bound(in).bottom - bound(in).top; }
};

void BM_CropSearch(benchmark::State& state) {
    Inputs& in = inputs();
    static Union u(in);
    QimrRect out{};
    for (auto _ : state) {
        SBMCalcCropRect(&out, &u.mask.m, &u.canvas, 1 << 20, 0);
        benchmark::DoNotOptimize(out);
    }
    state.counters["area"] = double(crop_test::area(out));
}
BENCHMARK(BM_CropSearch)->Unit(benchmark::kMillisecond);

void BM_CropHistogramReference(benchmark::State& state) {
    Inputs& in = inputs();
    static Union u(in);
    int64_t best = 0;
    for (auto _ : state) {
        best = crop_test::largest_full_rect(u.mask);
        benchmark::DoNotOptimize(best);
    }
    state.counters["area"] = double(best);
}
BENCHMARK(BM_CropHistogramReference)->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_STITCHING)
// Gain compensation, dynamic-programming seams (colour gradient) or graph-cut seams (colour cost)
// and a three-band blender on the blocks as BGR, then our crop on the blended mask.
void BM_OpenCVGainSeamMultiband(benchmark::State& state) {
    Inputs& in = inputs();
    cv::setNumThreads(1);
    const int32_t n = in.kit.frames();
    std::vector<cv::Mat> nv21(static_cast<size_t>(n)), masks(static_cast<size_t>(n));
    std::vector<cv::Point> corners;
    for (int32_t k = 0; k < n; ++k) {
        const QimrRect& R = in.rects[k];
        const int32_t w = R.right - R.left, h = R.bottom - R.top;
        const uint8_t* px = in.blocks[k].data() + in.planeOffsets[k][0];
        nv21[k] = cv::Mat(h * 3 / 2, w, CV_8UC1, const_cast<uint8_t*>(px)).clone();
        masks[k] = cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (in.kit.projected_covered(k, x + R.left, y + R.top)) masks[k].at<uint8_t>(y, x) = 255;
        corners.emplace_back(R.left, R.top);
    }
    cv::Mat result, resultMask;
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        std::vector<cv::UMat> imgs(static_cast<size_t>(n)), ms(static_cast<size_t>(n));
        std::vector<cv::UMat> imgsF(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            cv::Mat bgr;
            cv::cvtColor(nv21[k], bgr, cv::COLOR_YUV2BGR_NV21);
            bgr.copyTo(imgs[k]);
            masks[k].copyTo(ms[k]);
        }
        cv::detail::GainCompensator gain;
        std::vector<std::pair<cv::UMat, uchar>> pairs;
        for (auto& m : ms) pairs.emplace_back(m, 255);
        gain.feed(corners, imgs, pairs);
        for (int32_t k = 0; k < n; ++k) {
            gain.apply(k, corners[k], imgs[k], ms[k]);
            imgs[k].convertTo(imgsF[k], CV_32F);
        }
        if (state.range(0) == 0) {
            cv::detail::DpSeamFinder seams(cv::detail::DpSeamFinder::COLOR_GRAD);
            seams.find(imgsF, corners, ms);
        } else {
            cv::detail::GraphCutSeamFinder seams(cv::detail::GraphCutSeamFinderBase::COST_COLOR);
            seams.find(imgsF, corners, ms);
        }
        std::vector<cv::Size> sizes;
        for (auto& i : imgs) sizes.push_back(i.size());
        cv::detail::MultiBandBlender blender(false, 3);
        blender.prepare(cv::detail::resultRoi(corners, sizes));
        for (int32_t k = 0; k < n; ++k) {
            cv::Mat s16;
            imgs[k].getMat(cv::ACCESS_READ).convertTo(s16, CV_16S);
            blender.feed(s16, ms[k].getMat(cv::ACCESS_READ), corners[k]);
        }
        blender.blend(result, resultMask);
        peak = meter.mib();
    }
    state.counters["peak_MiB"] = peak;
    // Our crop on the blended coverage, then luma against the truth.
    const int32_t W = resultMask.cols, H = resultMask.rows;
    crop_test::Mask m(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (resultMask.at<uint8_t>(y, x)) m.set(x, y, true);
    QimrRect where{0, 0, W, H}, crop{};
    SBMCalcCropRect(&crop, &m.m, &where, 1 << 20, 0);
    // Back to luma with the inverse of the conversion the blocks went through (BT.601 as OpenCV's
    // NV21 conversion takes it), so that the round trip itself costs nothing.
    cv::Mat bgr8, i420;
    result.convertTo(bgr8, CV_8U);
    cv::Mat even = bgr8(cv::Rect(0, 0, W & ~1, H & ~1));
    cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
    std::vector<uint8_t> y(size_t(W) * H, 0);
    for (int32_t r = 0; r < (H & ~1); ++r)
        for (int32_t x = 0; x < (W & ~1); ++x) y[size_t(r) * W + x] = i420.at<uint8_t>(r, x);
    const QimrRect box = Union::bound(in);
    state.counters["psnr"] = luma_psnr(in.kit, y.data() + ptrdiff_t(crop.top) * W + crop.left, W, crop.right - crop.left,
                                       crop.bottom - crop.top, box.left + crop.left, box.top + crop.top);
    state.counters["area"] = double(crop_test::area(crop));
}
// Argument 0: dynamic-programming seams; 1: graph-cut seams.
BENCHMARK(BM_OpenCVGainSeamMultiband)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
#endif

}  // namespace

BENCHMARK_MAIN();
