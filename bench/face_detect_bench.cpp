// The face engine next to OpenCV's CascadeClassifier (one thread each), on a 640x480 NV21 frame made
// from the fixture face photograph: priority 3 at scale 8 against OpenCV's frontal cascade on the
// same 160x120 luma; priority 8 at scale 8 against OpenCV's frontal and profile cascades on the four
// quarter turns of that luma; scale 24 against OpenCV's frontal cascade at 480x360. OpenCV runs at
// factor 1.2, 3 neighbours, 20 px minimum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

#if defined(ZVT_HAVE_OPENCV_OBJDETECT)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

// Both detectors search one picture, which frame() builds from the fixture. run_engine hands the
// engine the full NV21 frame in each iteration, while opencv_run scales and turns the luma before
// its loop, leaving that work out of the timing. Either one skips its benchmark with a message if
// its detector cannot be set up. The engine side also reports the mean number of faces per
// iteration; the OpenCV side discards its detections.
constexpr int kW = 640, kH = 480;

// The fixture's luma stretched to 640x480, with neutral chroma behind it (NV21).
const std::vector<uint8_t>& frame() {
    // Built on the first call and shared by later ones, so the file is read once per process.
    static const std::vector<uint8_t> f = [] {
        std::string dir = __FILE__;
        // The path follows this source file's compiled name: bench/face_detect_bench.cpp leads to
        // bench/../tests/face/detect/fixtures/camera.pgm, so a relative name depends on the
        // working directory.
        dir = dir.substr(0, dir.find_last_of('/') + 1) + "../tests/face/detect/fixtures/camera.pgm";
        std::ifstream in(dir, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        // Consumes the single whitespace byte that ends the PGM header; otherwise every pixel
        // would land one place late.
        in.get();
        // If the file cannot be opened, w and h stay 0: src is then one byte of 128, every index
        // below comes to 0, and the frame is uniform grey.
        std::vector<uint8_t> src(size_t(w > 0 ? w : 1) * size_t(h > 0 ? h : 1), 128);
        in.read(reinterpret_cast<char*>(src.data()), std::streamsize(src.size()));
        std::vector<uint8_t> out(size_t(kW) * kH * 3 / 2, 128);
        // Nearest-sample scaling by integer division: x is at most 639, so x * w / 640 stays below
        // w, and likewise for y.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) out[size_t(y) * kW + size_t(x)] = src[size_t(y * h / kH) * size_t(w) + size_t(x * w / kW)];
        return out;
    }();
    return f;
}

// The scale is the longer work side divided by 20: 8 goes with 160 pixels and 24 with 480.
void run_engine(benchmark::State& state, int32_t prio, int32_t scale, int32_t faces) {
    // Declared before the engine is created on it, and still alive when the engine is released at
    // the end.
    zvt_test::TestHeap heap(16u << 20);
    HVX_EngineHandle h = nullptr;
    if (HVX_InitialFaceEngine(heap.get(), &h, prio, scale, faces) != 0) {
        state.SkipWithError("engine creation failed");
        return;
    }
    std::vector<uint8_t> buf = frame();
    // Room for eight faces, the largest limit passed below; a larger one needs longer rects and
    // codes arrays.
    HVX_FaceRect rects[8];
    int32_t codes[8];
    int64_t found = 0;
    for (auto _ : state) {
        // The image and result records are rebuilt in each iteration, so the face count starts
        // from 0 and nothing written into them carries over.
        QimrImage img{};
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = kW;
        img.i32Height = kH;
        img.ppu8Plane[0] = buf.data();
        // Chroma starts after 640 * 480 = 307200 luma bytes and keeps the luma pitch, with half as
        // many rows.
        img.ppu8Plane[1] = buf.data() + kW * kH;
        img.pi32Pitch[0] = img.pi32Pitch[1] = kW;
        HVX_FaceResult res{rects, 0, codes};
        benchmark::DoNotOptimize(HVX_StillImageFaceDetection(heap.get(), h, &img, &res, nullptr, nullptr));
        found += res.i32FaceNum;
    }
    state.counters["faces"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
    HVX_UninitialFaceEngine(heap.get(), h);
}

void BM_FaceEngine_Priority3_Scale8(benchmark::State& state) { run_engine(state, 3, 8, 5); }
void BM_FaceEngine_Priority8_Scale8(benchmark::State& state) { run_engine(state, 8, 8, 5); }
void BM_FaceEngine_Priority8_Scale24(benchmark::State& state) { run_engine(state, 8, 24, 8); }
BENCHMARK(BM_FaceEngine_Priority3_Scale8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceEngine_Priority8_Scale8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceEngine_Priority8_Scale24)->Unit(benchmark::kMillisecond);

#if defined(ZVT_HAVE_OPENCV_OBJDETECT)
// The first call loads both cascades, whichever name it asks for. Any name other than "frontal"
// selects the profile one.
cv::CascadeClassifier& cascade(const char* name) {
    static cv::CascadeClassifier frontal("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
    static cv::CascadeClassifier profile("/usr/share/opencv4/haarcascades/haarcascade_profileface.xml");
    return std::string(name) == "frontal" ? frontal : profile;
}

cv::Mat luma(int w, int h) {
    const cv::Mat y(kH, kW, CV_8UC1, const_cast<uint8_t*>(frame().data()), kW);
    cv::Mat out;
    cv::resize(y, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    return out;
}

void opencv_run(benchmark::State& state, int w, int h, bool turns_and_profile) {
    cv::setNumThreads(1);
    if (cascade("frontal").empty() || cascade("profile").empty()) {
        state.SkipWithError("opencv-data cascades missing");
        return;
    }
    std::vector<cv::Mat> imgs{luma(w, h)};
    // push_back shares t's pixels instead of copying them. The turns alternate between 120x160 and
    // 160x120, so each cv::rotate has to allocate a new buffer and the earlier entries survive.
    // With a square size it would write over them.
    if (turns_and_profile) {
        cv::Mat t;
        cv::rotate(imgs[0], t, cv::ROTATE_90_COUNTERCLOCKWISE);
        imgs.push_back(t);
        cv::rotate(imgs[0], t, cv::ROTATE_180);
        imgs.push_back(t);
        cv::rotate(imgs[0], t, cv::ROTATE_90_CLOCKWISE);
        imgs.push_back(t);
    }
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        for (const cv::Mat& m : imgs) {
            cascade("frontal").detectMultiScale(m, found, 1.2, 3, 0, cv::Size(20, 20));
            // The frontal run makes one search per iteration; the full run makes three on each of
            // four images, twelve in all.
            if (!turns_and_profile) continue;
            cascade("profile").detectMultiScale(m, found, 1.2, 3, 0, cv::Size(20, 20));
            cv::Mat flipped;
            // The profile cascade is trained for one facing direction, so the mirrored pass covers
            // the other. Its boxes are not mapped back, because only the time matters here.
            cv::flip(m, flipped, 1);
            cascade("profile").detectMultiScale(flipped, found, 1.2, 3, 0, cv::Size(20, 20));
        }
        benchmark::ClobberMemory();
    }
}

void BM_OpenCV_Frontal_160x120(benchmark::State& state) { opencv_run(state, 160, 120, false); }
void BM_OpenCV_ThreeCascades_FourTurns_160x120(benchmark::State& state) { opencv_run(state, 160, 120, true); }
void BM_OpenCV_Frontal_480x360(benchmark::State& state) { opencv_run(state, 480, 360, false); }
BENCHMARK(BM_OpenCV_Frontal_160x120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_ThreeCascades_FourTurns_160x120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_Frontal_480x360)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
