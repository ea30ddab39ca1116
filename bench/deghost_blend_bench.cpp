// De-ghosting blend of one overlap of two 1280x720 frames (the overlap 500 x 720), one thread: our
// seam search and band blend timed apart, next to the stitching module's dynamic-programming seam
// (COLOR_GRAD) and graph-cut seam (COST_COLOR) and its three-band blender (CV_16S weights, masks
// split along our seam), which blends the whole union rectangle.
//
// The frames show one smooth seeded texture, the second with luma gain 1.1 against 0.9 and moved by
// 1.5 pixels. Counters: luma_step is the mean signed step across the seam less the scene's own,
// excess_grad the mean absolute step across it in excess of the scene's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_compositing.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#endif

namespace {

// Times a seam search and a blend on two synthetic frames that overlap, then measures how visible
// the join is. Both frames sample one shared random scene, so the true step at any seam position
// is known and can be subtracted. An Overlap must be prepared before the seam search, and the
// search must succeed before the blend, which uses its path and band map and writes into the
// second frame. The OpenCV variants start from the same frames and go through the same
// seam_counters(), with seams expressed as one overlap column per row.
constexpr int32_t kW = 1280, kH = 720, kOffset = 780;  // B's origin in the panorama
constexpr int32_t kOverlapW = kW - kOffset;

// A grid of random grey levels with one node per 8 pixels, read with bilinear interpolation, so it
// can be sampled at fractional positions such as the 1.5 pixel shift.
struct Scene {
    std::vector<float> lattice;
    int32_t lw, lh;
    // Gives 323 by 93 nodes. That spans 2560 columns, more than the 2060 of the panorama, plus
    // spare nodes at the borders.
    Scene() : lw(kW * 2 / 8 + 3), lh(kH / 8 + 3) {
        // The fixed seed makes the texture the same in each run. Nodes lie between 40 and 199.
        std::mt19937 rng(5);
        lattice.resize(size_t(lw) * lh);
        for (auto& v : lattice) v = float(40 + rng() % 160);
    }
    double at(double x, double y) const {
        // The added 1 leaves a spare node before the origin. x = 12 gives gx = 2.5, halfway
        // between nodes 2 and 3.
        const double gx = x / 8.0 + 1, gy = y / 8.0 + 1;
        const int32_t ix = int32_t(std::floor(gx)), iy = int32_t(std::floor(gy));
        const double fx = gx - ix, fy = gy - iy;
        auto L = [&](int32_t i, int32_t j) {
            // Indices past the grid repeat the border node instead of reading outside the lattice.
            return double(lattice[size_t(std::clamp(j, 0, lh - 1)) * lw + std::clamp(i, 0, lw - 1)]);
        };
        return (1 - fy) * ((1 - fx) * L(ix, iy) + fx * L(ix + 1, iy)) + fy * ((1 - fx) * L(ix, iy + 1) + fx * L(ix + 1, iy + 1));
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// im and m point into this object's own vectors, so a copied Frame would still refer to the
// buffers of its source.
struct Frame {
    std::vector<uint8_t> y, uv, mask;
    QimrImage im{};
    MMBitMask m{};
    // ox is the frame's left edge in the panorama. The brightest value is 199 * 1.1, about 219, so
    // the gain does not clip. Chroma is a constant 128, which is neutral.
    Frame(int32_t ox, double gain, double shift) : y(size_t(kW) * kH), uv(size_t(kW) * kH / 2, 128) {
        for (int32_t r = 0; r < kH; ++r)
            for (int32_t x = 0; x < kW; ++x)
                y[size_t(r) * kW + x] = uint8_t(std::clamp(std::lround(gain * scene().at(ox + x + shift, r)), 0L, 255L));
        im.u32PixelFormat = QIMR_PAF_NV21;
        im.i32Width = kW;
        im.i32Height = kH;
        im.ppu8Plane[0] = y.data();
        im.ppu8Plane[1] = uv.data();
        im.pi32Pitch[0] = kW;
        im.pi32Pitch[1] = kW;
        m.i32Width = kW;
        m.i32Height = kH;
        // Mask rows are padded to whole 32-bit words: 1280 pixels take 160 bytes.
        m.i32Pitch = (kW + 31) / 32 * 4;
        m.i32Size = m.i32Pitch * kH;
        // Each mask bit is set, so both frames count as fully covered.
        mask.assign(size_t(m.i32Size), 0xFF);
        m.pu8Bits = mask.data();
    }
};

struct Overlap {
    Frame a{0, 0.9, 0}, b{kOffset, 1.1, 1.5};
    std::vector<DRML_FrameRecord> records{DRML_MAX_CAPTURES};
    DRML_Context e{};
    DBMDeghostBlendCtx c{};
    Overlap() {
        e.u32PixelFormat = QIMR_PAF_NV21;
        e.pRecords = records.data();
    }
    // Sets up the context for one seam search; the seam benchmark repeats it for each search,
    // after the previous result has been freed.
    void prepare() {
        YRN_DBMCreateDeghostBlend(&c, &e, &a.im, &a.m, &b.im, &b.m, 0);
        c.bHorzSweep = 1;
        c.i32MapWidth = kOverlapW;
        c.i32MapHeight = kH;
        // The two rectangles show the same 500 x 720 area: overlap column 10 is column 790 of A
        // and column 10 of B.
        c.rcOverlapA = QimrRect{kOffset, 0, kW, kH};
        c.rcOverlapB = QimrRect{0, 0, kOverlapW, kH};
    }
};

// Seam column per row in overlap coordinates, from our path.
std::vector<int32_t> our_seam(DBMDeghostBlendCtx& c) {
    // Rows outside the path, or without a column on it, stay at -1, which the users of this vector
    // test for.
    std::vector<int32_t> s(kH, -1);
    const int32_t first = dbm_path_first(c.pu16SeamPath), last = dbm_path_last(c.pu16SeamPath);
    for (int32_t y = first; y <= last; ++y) {
        const int32_t v = dbm_path_col(c.pu16SeamPath, y);
        if (v != kDbmNoColumn) s[size_t(y)] = v;
    }
    return s;
}

// Steps across a seam of a result given as a luma lookup in overlap coordinates.
template <typename Luma>
void seam_counters(benchmark::State& state, const std::vector<int32_t>& seam, Luma luma) {
    double step = 0, excess = 0;
    int32_t n = 0;
    for (int32_t y = 0; y < kH; ++y) {
        const int32_t s = seam[size_t(y)];
        // Both neighbours s - 1 and s + 1 must lie in the overlap. This also drops rows marked -1.
        if (s < 1 || s >= kOverlapW - 1) continue;
        const double own = scene().at(kOffset + s + 1, y) - scene().at(kOffset + s - 1, y);
        const double d = double(luma(s + 1, y)) - double(luma(s - 1, y));
        // The samples are two columns apart, so halving gives a step per column. With own = 4 and
        // d = -10 the signed step is -7, while the excess is 5 - 2 = 3.
        step += (d - own) / 2;
        excess += std::fabs(d) / 2 - std::fabs(own) / 2;
        ++n;
    }
    // The sign is dropped after averaging, so steps of opposite sign in different rows cancel
    // here; excess_grad is what reveals them. It keeps its sign and is negative where the blend is
    // smoother than the scene.
    state.counters["luma_step"] = n ? std::fabs(step / n) : 0;
    state.counters["excess_grad"] = n ? excess / n : 0;
    state.counters["seam_rows"] = n;
}

void BM_Deghost_Seam(benchmark::State& state) {
    // Rendering the frames stays outside the loop, while preparing and freeing the context are
    // timed along with the search.
    Overlap o;
    for (auto _ : state) {
        o.prepare();
        benchmark::DoNotOptimize(DBMPrepareSeam(&o.c, 0, 0, kDbmSeamMain));
        dbm_free_seam(&o.c);
    }
}

void BM_Deghost_Blend(benchmark::State& state) {
    Overlap o;
    o.prepare();
    if (DBMPrepareSeam(&o.c, 0, 0, kDbmSeamMain) != MERR_NONE || !o.c.pu16SeamPath) {
        state.SkipWithError("no seam");
        return;
    }
    const std::vector<int32_t> seam = our_seam(o.c);
    std::vector<int32_t> extents(o.c.pi32RowExtents, o.c.pi32RowExtents + 2 * o.c.i32BandRows);
    // Saved because the band map may be gone after a blend, and the next iteration needs the same
    // one.
    std::vector<int32_t> band(o.c.pi32BandMap, o.c.pi32BandMap + size_t(o.c.i32BandRows) * o.c.i32BandWidth);
    // The blend writes its result into B's luma, so the original is kept to start each iteration
    // from the same input.
    const std::vector<uint8_t> b0 = o.b.y;
    for (auto _ : state) {
        state.PauseTiming();
        o.b.y = b0;
        o.b.im.ppu8Plane[0] = o.b.y.data();
        // A null pointer shows that the last blend released the map. The replacement is allocated
        // with the module's allocator, because the context frees it later.
        if (!o.c.pi32BandMap) {
            o.c.pi32BandMap = static_cast<int32_t*>(MMemAlloc_EX(nullptr, uint32_t(band.size() * sizeof(int32_t))));
            std::memcpy(o.c.pi32BandMap, band.data(), band.size() * sizeof(int32_t));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(DBMBlendPyramids(&o.c, 0, 100));
    }
    // Reads the result of the last iteration. The overlap starts at column 0 of B, so overlap
    // columns index B directly.
    seam_counters(state, seam, [&](int32_t x, int32_t y) { return o.b.y[size_t(y) * kW + x]; });
    dbm_free_seam(&o.c);
}

#if defined(ZVT_HAVE_OPENCV_STITCHING)

// Repeats the grey plane in three channels and converts it to float for the seam finders. The
// final clone gives the UMat its own storage, as c3f ends with this function.
cv::UMat colour(const Frame& f) {
    cv::Mat g(kH, kW, CV_8UC1, const_cast<uint8_t*>(f.y.data())), c3, c3f;
    cv::Mat ch[3] = {g, g, g};
    cv::merge(ch, 3, c3);
    c3.convertTo(c3f, CV_32FC3);
    return c3f.getUMat(cv::ACCESS_READ).clone();
}

// Seam column per row: B's mask starts there inside the overlap.
std::vector<int32_t> mask_seam(const cv::UMat& maskB) {
    cv::Mat m = maskB.getMat(cv::ACCESS_READ);
    std::vector<int32_t> s(kH, -1);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kOverlapW; ++x)
            if (m.at<uint8_t>(y, x)) {
                s[size_t(y)] = x;
                break;
            }
    return s;
}

// find() rewrites the masks, so full masks and a new finder are made for each iteration while the
// clock is paused.
template <typename Finder>
void run_finder(benchmark::State& state, Finder make) {
    cv::setNumThreads(1);
    Overlap o;
    const std::vector<cv::UMat> src = {colour(o.a), colour(o.b)};
    const std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(kOffset, 0)};
    std::vector<cv::UMat> masks(2);
    for (auto _ : state) {
        state.PauseTiming();
        masks[0] = cv::UMat(kH, kW, CV_8U, cv::Scalar(255));
        masks[1] = cv::UMat(kH, kW, CV_8U, cv::Scalar(255));
        auto finder = make();
        state.ResumeTiming();
        finder->find(src, corners, masks);
    }
    // Their seam, blended by their blender, for the counters.
    cv::detail::MultiBandBlender blender(false, 3, CV_16S);
    // The union of both frames: 2060 columns by 720 rows.
    blender.prepare(cv::Rect(0, 0, kOffset + kW, kH));
    for (int i = 0; i < 2; ++i) {
        cv::Mat f;
        // The blender takes 16-bit signed images, not the float ones used by the finders.
        src[size_t(i)].getMat(cv::ACCESS_READ).convertTo(f, CV_16SC3);
        blender.feed(f, masks[size_t(i)].getMat(cv::ACCESS_READ), corners[size_t(i)]);
    }
    cv::Mat dst, dstMask;
    blender.blend(dst, dstMask);
    // The masks are those left by the last search. The three channels are equal, so channel 0
    // serves as luma.
    seam_counters(state, mask_seam(masks[1]),
                  [&](int32_t x, int32_t y) { return dst.at<cv::Vec3s>(y, kOffset + x)[0]; });
}

void BM_OpenCV_DpSeam_ColorGrad(benchmark::State& state) {
    run_finder(state, [] { return cv::makePtr<cv::detail::DpSeamFinder>(cv::detail::DpSeamFinder::COLOR_GRAD); });
}

void BM_OpenCV_GraphCutSeam_CostColor(benchmark::State& state) {
    run_finder(state, [] {
        return cv::makePtr<cv::detail::GraphCutSeamFinder>(cv::detail::GraphCutSeamFinderBase::COST_COLOR);
    });
}

// Their three-band blend of the whole union rectangle with masks split along our seam.
void BM_OpenCV_MultiBand3_OurSeam(benchmark::State& state) {
    cv::setNumThreads(1);
    Overlap o;
    o.prepare();
    if (DBMPrepareSeam(&o.c, 0, 0, kDbmSeamMain) != MERR_NONE || !o.c.pu16SeamPath) {
        state.SkipWithError("no seam");
        return;
    }
    const std::vector<int32_t> seam = our_seam(o.c);
    // The path has been copied into seam, so the context can be freed before the timed part.
    dbm_free_seam(&o.c);
    cv::Mat mA(kH, kW, CV_8U, cv::Scalar(255)), mB(kH, kW, CV_8U, cv::Scalar(255));
    for (int32_t y = 0; y < kH; ++y) {
        // A row without a seam column is split in the middle, at 250.
        const int32_t s = seam[size_t(y)] < 0 ? kOverlapW / 2 : seam[size_t(y)];
        // Every overlap pixel ends up in exactly one mask. With s = 200, A keeps panorama columns
        // up to 979 and B starts at 980.
        for (int32_t x = s; x < kOverlapW; ++x) mA.at<uint8_t>(y, kOffset + x) = 0;
        for (int32_t x = 0; x < s; ++x) mB.at<uint8_t>(y, x) = 0;
    }
    cv::Mat fa, fb;
    colour(o.a).getMat(cv::ACCESS_READ).convertTo(fa, CV_16SC3);
    colour(o.b).getMat(cv::ACCESS_READ).convertTo(fb, CV_16SC3);
    cv::Mat dst, dstMask;
    for (auto _ : state) {
        // Construction, both feeds and the blend are timed; the conversions to 16 bit above are
        // not.
        cv::detail::MultiBandBlender blender(false, 3, CV_16S);
        blender.prepare(cv::Rect(0, 0, kOffset + kW, kH));
        blender.feed(fa, mA, cv::Point(0, 0));
        blender.feed(fb, mB, cv::Point(kOffset, 0));
        blender.blend(dst, dstMask);
    }
    seam_counters(state, seam, [&](int32_t x, int32_t y) { return dst.at<cv::Vec3s>(y, kOffset + x)[0]; });
}

BENCHMARK(BM_OpenCV_DpSeam_ColorGrad)->Unit(benchmark::kMillisecond);
// A fixed count of two, in place of the library's own choice of how many iterations to run.
BENCHMARK(BM_OpenCV_GraphCutSeam_CostColor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenCV_MultiBand3_OurSeam)->Unit(benchmark::kMillisecond);

#endif

BENCHMARK(BM_Deghost_Seam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deghost_Blend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
