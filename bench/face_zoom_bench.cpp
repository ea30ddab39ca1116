// Face detector image work next to OpenCV on the same buffers (one thread): the input zoom of a
// 640x480 NV21 frame into a 160x120 work image with its search mask (against a bilinear resize of
// the luma), the level integral with square sums of a 160x120 level image (against cv::integral
// with squares), and the level-1 to level-3 box means (against cv::blur with 2, 4 and 8 boxes).
// The level integral and the level rescale (160x120 to 133x100) also in their plain rows, next to
// the vector forms the scan takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "face/detect/face_engine_records.h"
#include "face/detect/level_rows.h"
#include "face/detect/zoom_rows.h"
#include "zvt_face_detect.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Single image steps of the face detector are timed on hand-built inputs, without creating an
// engine or running a detection. The input zoom gets an HVX_Engine record filled in directly; the
// integral, rescale and box-mean runs, and their OpenCV counterparts, work on a LevelImages of
// their own. Inputs are prepared before each loop, and iterations write to the same outputs again.
// Planes are kN x kN with kN as pitch, though the picture inside them is only 160x120.
constexpr int kSrcW = 640, kSrcH = 480, kWorkW = 160, kWorkH = 120, kN = 160;

void BM_ZoomFDAndToGray_NV21(benchmark::State& state) {
    zvt_bench::Frame src = zvt_bench::make_frame(QIMR_PAF_NV21, kSrcW, kSrcH);
    zvt_bench::fill_mt(src.buf, 1);
    std::vector<uint8_t> work(kN * kN), mask((kN / 2) * (kN / 2));
    qzImage iwork{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, work.data()};
    // The mask has half the work resolution, 80x60, in a buffer of 80x80 bytes.
    qzImage imask{QZ_IMAGE_TAG, kWorkW / 2, kWorkH / 2, QZ_DEPTH_8U, 1, kN / 2, mask.data()};
    // Zeroed first, then given just the fields below. The ratio 4 has to agree with the sizes: 640
    // / 160 and 480 / 120.
    HVX_Engine e{};
    e.pSrcImage = &src.img;
    e.u32SrcFormat = QIMR_PAF_NV21;
    e.fZoomRatio = 4.0f;
    e.i32WorkWidth = kWorkW;
    e.i32WorkHeight = kWorkH;
    e.pWorkImage = &iwork;
    e.pSearchMask = &imask;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZoomFDAndToGray_YUV422(&e, nullptr, 1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZoomFDAndToGray_NV21);

// The level buffer holds four 160x160 planes: plane 0 is the input, and the later ones take the
// rescale and box-mean results. Both integral tables have 512 entries a row and 163 rows, which
// makes their steps 512 * 2 = 1024 and 512 * 4 = 2048 bytes.
struct LevelImages {
    std::vector<uint8_t> level = std::vector<uint8_t>(4 * kN * kN);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(512 * (kN + 3));
    std::vector<uint32_t> sq = std::vector<uint32_t>(512 * (kN + 3));
    LevelImages() {
        std::vector<uint8_t> seed(level.size());
        zvt_bench::fill_mt(seed, 2);
        level = seed;
    }
};

void BM_LevelIntegral_WithSquares(benchmark::State& state) {
    LevelImages L;
    for (auto _ : state) {
        iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(L.level.data(), kN, L.sum16.data(), 1024, L.sq.data(), 2048,
                                                      kWorkW, kWorkH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LevelIntegral_WithSquares);

void BM_LevelIntegral_WithSquares_PlainRows(benchmark::State& state) {
    LevelImages L;
    for (auto _ : state) {
        zvt_face::level_integral_sparse_plain(L.level.data(), kN, L.sum16.data(), 1024, L.sq.data(), 2048, kWorkW,
                                              kWorkH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LevelIntegral_WithSquares_PlainRows);

// One pyramid step below the work image: 1.2 in 16.16.
void level_rescale(benchmark::State& state, bool plain) {
    LevelImages L;
    // The conditional picks a function pointer, so both forms need the same signature and run
    // through the same loop.
    auto zoom = plain ? zvt_face::zoom_plane_plain : zvt_face::zoom_plane;
    for (auto _ : state) {
        // 1.2 * 65536 = 78643.2 is cut to 78643, and 160 / 1.2 = 133.3 and 120 / 1.2 = 100 give
        // the target size. The result goes to plane 1, leaving the source in plane 0 intact.
        zoom(L.level.data() + kN * kN, kN, 133, 100, L.level.data(), kN, kWorkW, kWorkH, 78643);
        benchmark::ClobberMemory();
    }
}
void BM_LevelRescale_133x100(benchmark::State& state) { level_rescale(state, false); }
void BM_LevelRescale_133x100_PlainRows(benchmark::State& state) { level_rescale(state, true); }
BENCHMARK(BM_LevelRescale_133x100);
BENCHMARK(BM_LevelRescale_133x100_PlainRows);

void BM_BoxMeans_Levels1To3(benchmark::State& state) {
    LevelImages L;
    // Computed once, outside the loop and without squares, so the timing covers the box means
    // alone; cv::blur in the counterpart starts from the pixels each time.
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(L.level.data(), kN, L.sum16.data(), 1024, nullptr, 0, kWorkW, kWorkH);
    // The header says signed 16-bit over uint16_t storage; the element width is the same, so the
    // 1024-byte step still fits.
    qzImage i16{QZ_IMAGE_TAG, 512, kN + 3, QZ_DEPTH_16S, 1, 1024, reinterpret_cast<uint8_t*>(L.sum16.data())};
    qzImage lv[3];
    // lv[i] lies over plane i + 1, so level l in the loop writes plane l and plane 0 is left
    // alone.
    for (int i = 0; i < 3; ++i) lv[i] = qzImage{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, L.level.data() + (i + 1) * kN * kN};
    for (auto _ : state) {
        for (int l = 1; l <= 3; ++l) fpqz_ComputeimgpyramidbasedonIntegral(&lv[l - 1], &i16, kWorkW, kWorkH, l, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoxMeans_Levels1To3);

#if defined(ZVT_HAVE_OPENCV)
void BM_OpenCV_ResizeLuma(benchmark::State& state) {
    cv::setNumThreads(1);
    zvt_bench::Frame src = zvt_bench::make_frame(QIMR_PAF_NV21, kSrcW, kSrcH);
    zvt_bench::fill_mt(src.buf, 1);
    const cv::Mat y(kSrcH, kSrcW, CV_8UC1, src.y(), kSrcW);
    cv::Mat out(kWorkH, kWorkW, CV_8UC1);
    for (auto _ : state) {
        cv::resize(y, out, out.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCV_ResizeLuma);

void BM_OpenCV_IntegralWithSquares(benchmark::State& state) {
    cv::setNumThreads(1);
    LevelImages L;
    const cv::Mat img(kWorkH, kWorkW, CV_8UC1, L.level.data(), kN);
    // Left empty: the first iteration allocates both as 161x121, one column and row more than the
    // image, and later ones reuse them.
    cv::Mat sum, sqsum;
    for (auto _ : state) {
        cv::integral(img, sum, sqsum, CV_32S, CV_64F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCV_IntegralWithSquares);

void BM_OpenCV_Blur_Levels1To3(benchmark::State& state) {
    cv::setNumThreads(1);
    LevelImages L;
    const cv::Mat img(kWorkH, kWorkW, CV_8UC1, L.level.data(), kN);
    cv::Mat out[3];
    for (auto _ : state) {
        // The box side is 1 << l, so 2, 4 and 8. Anchor (0, 0) makes each box reach right and down
        // from its pixel, and edge pixels are repeated where it passes the border.
        for (int l = 1; l <= 3; ++l)
            cv::blur(img, out[l - 1], cv::Size(1 << l, 1 << l), cv::Point(0, 0), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCV_Blur_Levels1To3);
#endif

}  // namespace

BENCHMARK_MAIN();
