// Colour conversion at 1920x1080: the kit's converters on one thread and through the
// multi-threaded front end, and libyuv's nearest equivalents on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "zvt_vision.h"

#if defined(ZVT_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

// 2,073,600 pixels a frame. Both sides are even, as 4:2:0 chroma needs: 960 x 540 chroma pairs.
constexpr int kW = 1920, kH = 1080;

using zvt_bench::Frame;

// Every frame holds the same seeded bytes.
Frame make(uint32_t format) {
    Frame f = zvt_bench::make_frame(format, kW, kH);
    // Destinations are filled too, so their pages have been written before the timed loop starts
    // and first-touch page faults stay out of the figures.
    zvt_bench::fill_lcg(f.buf, 12345);
    return f;
}

// Turns the run into a pixel rate. Call it after the loop, when iterations() is the full count.
// The product needs 64 bits: 1,036 frames already pass the signed 32-bit range.
void set_pixels(benchmark::State& st) { st.SetItemsProcessed(int64_t(st.iterations()) * kW * kH); }

// ---- Single thread ----------------------------------------------------------------------------

void BM_YUYVtoNV21(benchmark::State& st) {
    Frame src = make(QIMR_PAF_YUYV), dst = make(QIMR_PAF_NV21);
    // Takes bare pointers and the size, so the layout follows from kW and kH alone: 4,147,200
    // bytes in, 3,110,400 out.
    for (auto _ : st) benchmark::DoNotOptimize(mcvColorYUYVtoNV21u8(src.buf.data(), dst.buf.data(), kW, kH));
    set_pixels(st);
}
BENCHMARK(BM_YUYVtoNV21)->Unit(benchmark::kMillisecond);

void BM_NV21toI420(benchmark::State& st) {
    Frame src = make(QIMR_PAF_NV21), dst = make(QIMR_PAF_I420);
    for (auto _ : st) benchmark::DoNotOptimize(mcvColorNV21toI420u8(&src.img, &dst.img));
    set_pixels(st);
}
BENCHMARK(BM_NV21toI420)->Unit(benchmark::kMillisecond);

void BM_NV21toRGBA(benchmark::State& st) {
    Frame src = make(QIMR_PAF_NV21), dst = make(QIMR_PAF_RGBA8888);
    for (auto _ : st) benchmark::DoNotOptimize(mcvColorNV21toRGBA8888u8(&src.img, &dst.img, 255));
    set_pixels(st);
}
BENCHMARK(BM_NV21toRGBA)->Unit(benchmark::kMillisecond);

void BM_RGBAtoNV21(benchmark::State& st) {
    Frame src = make(QIMR_PAF_RGBA8888), dst = make(QIMR_PAF_NV21);
    for (auto _ : st) benchmark::DoNotOptimize(mcvColorRGBA8888toNV21u8(&src.img, &dst.img));
    set_pixels(st);
}
BENCHMARK(BM_RGBAtoNV21)->Unit(benchmark::kMillisecond);

// ---- Multi-threaded front end (YUYV to NV21 has no pair there: raw buffers only) ---------------

void run_mt(benchmark::State& st, uint32_t srcFormat, uint32_t dstFormat) {
    Frame src = make(srcFormat), dst = make(dstFormat);
    // The handle is made before the loop and released after it, so neither cost is timed; each
    // iteration reuses it.
    McvColorCvtMTHandle* h = mcvColorCvtInit_MultiThreads();
    // Returning here also keeps a null handle away from the process and release calls below.
    if (!h) {
        st.SkipWithError("no task pool");
        return;
    }
    // Passed by address, unlike the plain 255 of the single-thread call, so it has to outlive the
    // loop. The same pointer goes in for destinations without alpha, such as I420.
    const uint8_t alpha = 255;
    for (auto _ : st) benchmark::DoNotOptimize(mcvColorCvtProcess_MultiThreads(h, &src.img, &dst.img, &alpha));
    mcvColorCvtUnInit_MultiThreads(h);
    set_pixels(st);
}

void BM_MT_NV21toI420(benchmark::State& st) { run_mt(st, QIMR_PAF_NV21, QIMR_PAF_I420); }
// Wall-clock time, because the default CPU time covers just the calling thread and would miss work
// done on pool threads.
BENCHMARK(BM_MT_NV21toI420)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_MT_NV21toRGBA(benchmark::State& st) { run_mt(st, QIMR_PAF_NV21, QIMR_PAF_RGBA8888); }
BENCHMARK(BM_MT_NV21toRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_MT_RGBAtoNV21(benchmark::State& st) { run_mt(st, QIMR_PAF_RGBA8888, QIMR_PAF_NV21); }
BENCHMARK(BM_MT_RGBAtoNV21)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- libyuv on the same buffers ---------------------------------------------------------------

#if defined(ZVT_HAVE_LIBYUV)
void BM_libyuv_YUY2ToNV12(benchmark::State& st) {
    // NV12 stores U before V and NV21 V before U, so the chroma bytes come out swapped; the amount
    // of data is the same. The literal strides here and below assume rows without padding: 2 *
    // 1920 = 3,840 bytes for YUYV.
    Frame src = make(QIMR_PAF_YUYV), dst = make(QIMR_PAF_NV21);
    for (auto _ : st)
        benchmark::DoNotOptimize(libyuv::YUY2ToNV12(src.img.ppu8Plane[0], 2 * kW, dst.img.ppu8Plane[0], kW,
                                                    dst.img.ppu8Plane[1], kW, kW, kH));
    set_pixels(st);
}
BENCHMARK(BM_libyuv_YUY2ToNV12)->Unit(benchmark::kMillisecond);

// An interleaved chroma row is kW bytes (960 pairs); split into two planes, each row is kW / 2 =
// 960 bytes.
void BM_libyuv_NV21ToI420(benchmark::State& st) {
    Frame src = make(QIMR_PAF_NV21), dst = make(QIMR_PAF_I420);
    for (auto _ : st)
        benchmark::DoNotOptimize(libyuv::NV21ToI420(src.img.ppu8Plane[0], kW, src.img.ppu8Plane[1], kW,
                                                    dst.img.ppu8Plane[0], kW, dst.img.ppu8Plane[1], kW / 2,
                                                    dst.img.ppu8Plane[2], kW / 2, kW, kH));
    set_pixels(st);
}
BENCHMARK(BM_libyuv_NV21ToI420)->Unit(benchmark::kMillisecond);

// libyuv's ARGB lies in memory as B, G, R, A, so the output is comparable in size (7,680 bytes a
// row) but not in channel order.
void BM_libyuv_NV21ToARGB(benchmark::State& st) {
    Frame src = make(QIMR_PAF_NV21), dst = make(QIMR_PAF_RGBA8888);
    for (auto _ : st)
        benchmark::DoNotOptimize(libyuv::NV21ToARGB(src.img.ppu8Plane[0], kW, src.img.ppu8Plane[1], kW,
                                                    dst.img.ppu8Plane[0], 4 * kW, kW, kH));
    set_pixels(st);
}
BENCHMARK(BM_libyuv_NV21ToARGB)->Unit(benchmark::kMillisecond);

// The source bytes are read as B, G, R, A here; this matters for the colours, not for the volume
// of work.
void BM_libyuv_ARGBToNV21(benchmark::State& st) {
    Frame src = make(QIMR_PAF_RGBA8888), dst = make(QIMR_PAF_NV21);
    for (auto _ : st)
        benchmark::DoNotOptimize(libyuv::ARGBToNV21(src.img.ppu8Plane[0], 4 * kW, dst.img.ppu8Plane[0], kW,
                                                    dst.img.ppu8Plane[1], kW, kW, kH));
    set_pixels(st);
}
BENCHMARK(BM_libyuv_ARGBToNV21)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Stays outside the unnamed namespace, since it defines the program's main.
BENCHMARK_MAIN();
