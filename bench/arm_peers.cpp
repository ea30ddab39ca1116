// Instruction-count driver of the NEON peers: libyuv and OpenCV built for 32-bit ARM with NEON
// (scripts/arm-peers), run on the same work as bench/arm_count.cpp. Kernel names are
// "<our kernel>/<peer>", so scripts/bench --arm puts each next to ours. Linked only into this
// benchmark tool, never into the library.
//   arm_peers <kernel> <calls>        arm_peers --list
//   arm_peers --write-flow-scene <file>   renders the flow images once (see arm_flow_scene.h)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/arm_flow_scene.h"
#include "bench/arm_kernels.h"
#include "bench/bench_images.h"

namespace {

constexpr int kW = 1920, kH = 1080;

using zvt_bench::Frame;
using zvt_bench::frame;
using zvt_bench::Kernel;

// The same buffers as arm_count's resize rows: NV21 1080p to a w x h NV21.
int yuv_scale(int calls, int w, int h) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 1), dst = frame(QIMR_PAF_NV21, w, h, 2);
    int rc = 0;
    // The pair order does not matter to the scaler: NV21 goes through as NV12.
    for (int i = 0; i < calls; ++i)
        rc |= libyuv::NV12Scale(src.y(), kW, src.vu(), kW, kW, kH, dst.y(), w, dst.vu(), w, w, h,
                                libyuv::kFilterBilinear);
    return rc;
}

int cv_resize(int calls, int w, int h) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 1), dst = frame(QIMR_PAF_NV21, w, h, 2);
    const cv::Mat sy(kH, kW, CV_8UC1, src.y(), kW), suv(kH / 2, kW / 2, CV_8UC2, src.vu(), kW);
    cv::Mat dy(h, w, CV_8UC1, dst.y(), w), duv(h / 2, w / 2, CV_8UC2, dst.vu(), w);
    for (int i = 0; i < calls; ++i) {
        cv::resize(sy, dy, dy.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(suv, duv, duv.size(), 0, 0, cv::INTER_LINEAR);
    }
    return 0;
}

int yuv_scale_320(int calls) { return yuv_scale(calls, 320, 180); }
int cv_resize_320(int calls) { return cv_resize(calls, 320, 180); }
int cv_resize_640(int calls) { return cv_resize(calls, 640, 360); }

int yuv_nv21_to_i420(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_I420, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= libyuv::NV21ToI420(src.y(), kW, src.vu(), kW, dst.img.ppu8Plane[0], kW, dst.img.ppu8Plane[1],
                                 kW / 2, dst.img.ppu8Plane[2], kW / 2, kW, kH);
    return rc;
}

// libyuv's "ABGR" is R, G, B, A in memory: our RGBA8888.
int yuv_rgba_to_nv21(int calls) {
    Frame src = frame(QIMR_PAF_RGBA8888, kW, kH, 12345), dst = frame(QIMR_PAF_NV21, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= libyuv::ABGRToNV21(src.y(), 4 * kW, dst.y(), kW, dst.vu(), kW, kW, kH);
    return rc;
}

int yuv_nv21_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= libyuv::NV21ToABGR(src.y(), kW, src.vu(), kW, dst.y(), 4 * kW, kW, kH);
    return rc;
}

// OpenCV reads the three 4:2:0 layouts as one 8-bit plane of 1.5 rows per row.
template <uint32_t kFormat, int kCode>
int cv_yuv420_to_rgba(int calls) {
    Frame src = frame(kFormat, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    const cv::Mat s(kH + kH / 2, kW, CV_8UC1, src.y(), kW);
    cv::Mat d(kH, kW, CV_8UC4, dst.y(), 4 * kW);
    for (int i = 0; i < calls; ++i) cv::cvtColor(s, d, kCode);
    return 0;
}

int yuv_nv12_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= libyuv::NV12ToABGR(src.y(), kW, src.vu(), kW, dst.y(), 4 * kW, kW, kH);
    return rc;
}

int yuv_i420_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_I420, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= libyuv::I420ToABGR(src.y(), kW, src.img.ppu8Plane[1], kW / 2, src.img.ppu8Plane[2], kW / 2, dst.y(),
                                 4 * kW, kW, kH);
    return rc;
}

// 20 points, 3 levels, 11 x 11 windows, {10 iterations, 0.1 px}.
int cv_lk_flow(int calls) {
    const zvt_bench::FlowScene s;
    using S = zvt_bench::FlowScene;
    const cv::Mat a(S::kH, S::kW, CV_8UC1, const_cast<uint8_t*>(s.a.data()));
    const cv::Mat b(S::kH, S::kW, CV_8UC1, const_cast<uint8_t*>(s.b.data()));
    std::vector<cv::Point2f> p0, p1;
    for (int i = 0; i < S::kPoints; ++i) p0.push_back({s.x[size_t(i)], s.y[size_t(i)]});
    std::vector<uint8_t> status;
    std::vector<float> err;
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1);
    const cv::Size win(2 * S::kHalfWin + 1, 2 * S::kHalfWin + 1);
    for (int i = 0; i < calls; ++i) cv::calcOpticalFlowPyrLK(a, b, p0, p1, status, err, win, S::kLevels, crit);
    return 0;
}

const Kernel kKernels[] = {
    {"resize_nv21_320x180/libyuv", yuv_scale_320}, {"resize_nv21_320x180/opencv", cv_resize_320},
    {"resize_nv21_640x360/opencv", cv_resize_640}, {"nv21_to_i420/libyuv", yuv_nv21_to_i420},
    {"rgba_to_nv21/libyuv", yuv_rgba_to_nv21},     {"nv21_to_rgba/libyuv", yuv_nv21_to_rgba},
    {"nv21_to_rgba/opencv", cv_yuv420_to_rgba<QIMR_PAF_NV21, cv::COLOR_YUV2RGBA_NV21>},
    {"nv12_to_rgba/libyuv", yuv_nv12_to_rgba},
    {"nv12_to_rgba/opencv", cv_yuv420_to_rgba<QIMR_PAF_NV21, cv::COLOR_YUV2RGBA_NV12>},
    {"i420_to_rgba/libyuv", yuv_i420_to_rgba},
    {"i420_to_rgba/opencv", cv_yuv420_to_rgba<QIMR_PAF_I420, cv::COLOR_YUV2RGBA_I420>},
    {"lk_flow_20pts/opencv", cv_lk_flow},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Kernel& k : kKernels) std::printf("%s\n", k.name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-flow-scene") == 0)
        return zvt_bench::FlowScene().write(argv[2]) ? 0 : 1;
    if (argc != 3) {
        std::fprintf(stderr, "usage: arm_peers <kernel> <calls> | --list | --write-flow-scene <file>\n");
        return 2;
    }
    // libyuv reads "neon" from /proc/cpuinfo, which under qemu-user is the host's: force it on.
    libyuv::SetCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasNEON);
    if (!libyuv::TestCpuFlag(libyuv::kCpuHasNEON)) {
        std::fprintf(stderr, "libyuv runs without NEON\n");
        return 1;
    }
    cv::setNumThreads(0);
    if (!cv::checkHardwareSupport(CV_CPU_NEON)) {
        std::fprintf(stderr, "OpenCV runs without NEON\n");
        return 1;
    }
    const int calls = std::atoi(argv[2]);
    for (const Kernel& k : kKernels)
        if (std::strcmp(argv[1], k.name) == 0) return k.run(calls) == 0 ? 0 : 1;
    std::fprintf(stderr, "unknown kernel %s\n", argv[1]);
    return 2;
}
