// Instruction-count driver for the 32-bit ARM build: runs one kernel `calls` times on the same
// buffers as the x86 benchmarks (1080p frames, seeded content). scripts/bench --arm runs it under
// qemu-arm, counting every executed guest instruction, once with 1 call and once with N; the
// difference over N - 1 is the cost of one call, set-up and start-up cancelling out.
//   arm_count <kernel> <calls>        arm_count --list
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/arm_flow_scene.h"
#include "bench/arm_kernels.h"
#include "bench/bench_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"
#include "zvt_vision.h"

namespace {

constexpr int kW = 1920, kH = 1080;

using zvt_bench::Frame;
using zvt_bench::frame;
using zvt_bench::Kernel;

int resize_to(int calls, int w, int h) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 1), dst = frame(QIMR_PAF_NV21, w, h, 2);
    std::vector<uint8_t> block(1 << 20);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvResize(&src.img, nullptr, &dst.img, nullptr, mgr);
    MMemMgrDestroy(mgr);
    return rc;
}

int resize_320(int calls) { return resize_to(calls, 320, 180); }
int resize_640(int calls) { return resize_to(calls, 640, 360); }

int nv21_to_i420(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_I420, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvColorNV21toI420u8(&src.img, &dst.img);
    return rc;
}

int rgba_to_nv21(int calls) {
    Frame src = frame(QIMR_PAF_RGBA8888, kW, kH, 12345), dst = frame(QIMR_PAF_NV21, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvColorRGBA8888toNV21u8(&src.img, &dst.img);
    return rc;
}

int nv21_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvColorNV21toRGBA8888u8(&src.img, &dst.img, 255);
    return rc;
}

// NV12 has NV21's layout with the pair order swapped.
int nv12_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_NV21, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    src.img.u32PixelFormat = QIMR_PAF_NV12;
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvColorNV12toRGBA8888u8(&src.img, &dst.img, 255);
    return rc;
}

int i420_to_rgba(int calls) {
    Frame src = frame(QIMR_PAF_I420, kW, kH, 12345), dst = frame(QIMR_PAF_RGBA8888, kW, kH, 1);
    int rc = 0;
    for (int i = 0; i < calls; ++i) rc |= mcvColorI420toRGBA8888u8(&src.img, &dst.img, 255);
    return rc;
}

// Seeded noise smoothed by two 3x3 box passes: gradients at every scale of a tracking window,
// cheap to make under the counting emulator.
std::vector<uint8_t> smooth_noise(int w, int h, uint32_t seed) {
    std::vector<uint8_t> a(size_t(w) * h), b(a.size());
    zvt_bench::fill_lcg(a, seed);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const int yy = y + j < 0 ? 0 : y + j >= h ? h - 1 : y + j;
                        const int xx = x + i < 0 ? 0 : x + i >= w ? w - 1 : x + i;
                        sum += a[size_t(yy) * w + xx];
                    }
                b[size_t(y) * w + x] = uint8_t(sum / 9);
            }
        a.swap(b);
    }
    return a;
}

// One level of the tracking pyramid: 640x360 grey to 320x180.
int pyr_down_640(int calls) {
    constexpr int w = 640, h = 360;
    const std::vector<uint8_t> src = smooth_noise(w, h, 7);
    std::vector<uint8_t> dst(size_t(w / 2) * (h / 2));
    int32_t bytes = 0;
    if (ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(w, h, 1, &bytes) != 0) return 1;
    std::vector<int32_t> scratch(size_t(bytes) / 4);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= ZVT_icmPyrDown_Gauss5x5_8u_C1R(src.data(), w, dst.data(), w / 2, cmSize{w, h}, scratch.data());
    return rc;
}

// The flow benchmark's work: 20 points, 320x180, 3 levels, 11x11 windows, {10 iterations, 0.1 px};
// the second image is the first moved by (3, -2).
int lk_flow_320(int calls) {
    constexpr int w = 320, h = 180, points = 20;
    std::vector<uint8_t> a = smooth_noise(w, h, 77), b(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - 3 < 0 ? 0 : x - 3, sy = y + 2 >= h ? h - 1 : y + 2;
            b[size_t(y) * w + x] = a[size_t(sy) * w + sx];
        }
    cmImage ia, ib;
    ZVT_cmInitImageHeader(&ia, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ZVT_cmInitImageHeader(&ib, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ia.pu8Data = a.data();
    ib.pu8Data = b.data();
    std::vector<QimrPointF> pts, out(points);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) pts.push_back({float(40 + 60 * i), float(30 + 40 * j)});
    std::vector<uint8_t> status(points);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= ZVT_cmCalcOpticalFlowPyrLK(&ia, &ib, nullptr, nullptr, pts.data(), out.data(), points, cmSize{5, 5}, 3,
                                         status.data(), nullptr, cmTermCriteria{CMTERM_ITER | CMTERM_EPS, 10, 0.1f},
                                         0, nullptr);
    return rc;
}

const Kernel kKernels[] = {
    {"resize_nv21_320x180", resize_320}, {"resize_nv21_640x360", resize_640},
    {"nv21_to_i420", nv21_to_i420},     {"rgba_to_nv21", rgba_to_nv21},
    {"nv21_to_rgba", nv21_to_rgba},     {"nv12_to_rgba", nv12_to_rgba},
    {"i420_to_rgba", i420_to_rgba},
    {"pyr_down_640x360", pyr_down_640},   {"lk_flow_320x180", lk_flow_320},
};

// ---- Rows with a NEON peer only (their peers: bench/arm_peers.cpp) ----
// Pyramidal flow of 20 points, 3 levels, 11 x 11 windows, {10 iterations, 0.1 px}.
int lk_flow_20pts(int calls) {
    const zvt_bench::FlowScene s;
    using S = zvt_bench::FlowScene;
    std::vector<uint8_t> a = s.a, b = s.b;
    cmImage ia, ib;
    ZVT_cmInitImageHeader(&ia, cmSize{S::kW, S::kH}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ZVT_cmInitImageHeader(&ib, cmSize{S::kW, S::kH}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ia.pu8Data = a.data();
    ib.pu8Data = b.data();
    std::vector<QimrPointF> pts(S::kPoints), out(S::kPoints);
    for (int i = 0; i < S::kPoints; ++i) pts[size_t(i)] = {s.x[size_t(i)], s.y[size_t(i)]};
    std::vector<uint8_t> status(S::kPoints);
    int rc = 0;
    for (int i = 0; i < calls; ++i)
        rc |= ZVT_cmCalcOpticalFlowPyrLK(&ia, &ib, nullptr, nullptr, pts.data(), out.data(), S::kPoints,
                                         cmSize{S::kHalfWin, S::kHalfWin}, S::kLevels, status.data(), nullptr,
                                         cmTermCriteria{CMTERM_ITER | CMTERM_EPS, 10, 0.1f}, 0, nullptr);
    return rc;
}

const Kernel kPeerRowKernels[] = {
    {"lk_flow_20pts", lk_flow_20pts},
};
// ---- end of the rows with a peer only ----

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Kernel& k : kKernels) std::printf("%s\n", k.name);
        for (const Kernel& k : kPeerRowKernels) std::printf("%s\n", k.name);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: arm_count <kernel> <calls> | --list\n");
        return 2;
    }
    const int calls = std::atoi(argv[2]);
    for (const Kernel& k : kKernels)
        if (std::strcmp(argv[1], k.name) == 0) return k.run(calls) == 0 ? 0 : 1;
    for (const Kernel& k : kPeerRowKernels)
        if (std::strcmp(argv[1], k.name) == 0) return k.run(calls) == 0 ? 0 : 1;
    std::fprintf(stderr, "unknown kernel %s\n", argv[1]);
    return 2;
}
