// Exact outputs of the pyramidal flow and the corner search, as fingerprints over many calls:
// a change in one bit of a position, residual, status, pyramid byte or corner shows. The inputs
// are built from integers only, so every host sees the same bytes, and the library's float
// arithmetic is IEEE single precision without contraction, so the fingerprints hold natively and
// on the 32-bit ARM target alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zvt_tracking.h"

namespace {

using Image = std::vector<uint8_t>;

// FNV-1a over the bytes of everything a call hands back.
struct Fingerprint {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void i32(int32_t v) { bytes(&v, sizeof(v)); }
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof(u));
        bytes(&u, sizeof(u));
    }
};

uint32_t lcg(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Smooth random texture in integers: random bytes, box-blurred twice (5 x 5), with a flat
// rectangle in the lower left corner where windows have no gradient.
Image texture(int w, int h, uint32_t seed) {
    std::vector<int32_t> a(size_t(w) * h), b(a.size());
    for (auto& v : a) v = int32_t(lcg(seed) & 255u);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int32_t s = 0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        const int yy = std::min(std::max(y + j, 0), h - 1), xx = std::min(std::max(x + i, 0), w - 1);
                        s += a[size_t(yy) * w + xx];
                    }
                b[size_t(y) * w + x] = s / 25;
            }
        a.swap(b);
    }
    Image img(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Stretch the blurred values (around 128 +- 40) to most of the byte range.
        const int32_t v = 128 + (a[i] - 128) * 3;
        img[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    for (int y = h - h / 4; y < h; ++y)
        for (int x = 0; x < w / 4; ++x) img[size_t(y) * w + x] = 90;
    return img;
}

// The image's content moved by (sx, sy) / 16 pixels, bilinear in integers, borders clamped.
Image shifted(const Image& src, int w, int h, int sx16, int sy16) {
    Image out(src.size());
    auto at = [&](int x, int y) {
        return int32_t(src[size_t(std::min(std::max(y, 0), h - 1)) * w + std::min(std::max(x, 0), w - 1)]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int32_t px = x * 16 - sx16, py = y * 16 - sy16;
            const int32_t x0 = px >> 4, y0 = py >> 4, fx = px & 15, fy = py & 15;
            const int32_t top = at(x0, y0) * (16 - fx) + at(x0 + 1, y0) * fx;
            const int32_t bot = at(x0, y0 + 1) * (16 - fx) + at(x0 + 1, y0 + 1) * fx;
            out[size_t(y) * w + x] = uint8_t((top * (16 - fy) + bot * fy + 128) >> 8);
        }
    return out;
}

struct Wrap {
    Wrap(Image& px, int w, int h) {
        ZVT_cmInitImageHeader(&im, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
        im.i32WidthStep = w;
        im.i32ImageSize = w * h;
        im.pu8Data = im.pu8DataOrigin = px.data();
    }
    cmImage im;
};

// Points over the frame, on and beyond its borders, at whole and fractional positions.
std::vector<QimrPointF> points(int w, int h) {
    std::vector<QimrPointF> p;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i)
            p.push_back({float(i * (w - 1)) / 5.0f + 0.25f * float(j), float(j * (h - 1)) / 4.0f - 0.375f * float(i)});
    p.push_back({-3.5f, 7.0f});
    p.push_back({float(w) + 2.0f, float(h) * 0.5f});
    return p;
}

struct FlowCase {
    int w, h, levels;
    cmSize window;
    cmTermCriteria criteria;
    int flags;  // CMFLOW_INITIAL_GUESSES only; the pyramid flags come from the pyramid mode
    bool error;
    int pyramids;  // 0 none, 1 buffers without data, 2 buffers filled, 3 filled then ready
};

void run_flow_case(const FlowCase& c, Fingerprint& fp) {
    Image a = texture(c.w, c.h, uint32_t(c.w * 131 + c.h));
    Image b = shifted(a, c.w, c.h, 23, -13);
    Wrap wa(a, c.w, c.h), wb(b, c.w, c.h);
    const std::vector<QimrPointF> p0 = points(c.w, c.h);
    const int32_t n = int32_t(p0.size());
    std::vector<QimrPointF> p1(p0.size());
    for (size_t i = 0; i < p1.size(); ++i) p1[i] = QimrPointF{p0[i].x + 1.0f, p0[i].y - 0.5f};  // guesses
    std::vector<uint8_t> status(p0.size(), 7);
    std::vector<float> err(p0.size(), -1.0f);
    cmImage* pa = nullptr;
    cmImage* pb = nullptr;
    if (c.pyramids == 1) {
        pa = ZVT_cmCreateImageHeader(nullptr, cmSize{c.w, c.h / 2 + 1}, CM_IMG_DEPTH_8U, 1);
        pb = ZVT_cmCreateImageHeader(nullptr, cmSize{c.w, c.h / 2 + 1}, CM_IMG_DEPTH_8U, 1);
    } else if (c.pyramids >= 2) {
        pa = ZVT_cmCreateImage(nullptr, cmSize{c.w, c.h / 2 + 1}, CM_IMG_DEPTH_8U, 1);
        pb = ZVT_cmCreateImage(nullptr, cmSize{c.w, c.h / 2 + 1}, CM_IMG_DEPTH_8U, 1);
        std::memset(pa->pu8Data, 0x5A, size_t(pa->i32ImageSize));
        std::memset(pb->pu8Data, 0x5A, size_t(pb->i32ImageSize));
    }
    int32_t code = ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, pa, pb, p0.data(), p1.data(), n, c.window, c.levels,
                                              status.data(), c.error ? err.data() : nullptr, c.criteria, c.flags,
                                              nullptr);
    if (c.pyramids == 3 && code == 0) {
        // Again from the ready pyramids, starting at the first call's results.
        code = ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, pa, pb, p0.data(), p1.data(), n, c.window, c.levels,
                                          status.data(), c.error ? err.data() : nullptr, c.criteria,
                                          CMFLOW_PYR_FIRST_READY | CMFLOW_PYR_SECOND_READY | CMFLOW_INITIAL_GUESSES,
                                          nullptr);
    }
    fp.i32(code);
    for (int32_t i = 0; i < n; ++i) {
        fp.i32(status[size_t(i)]);
        fp.f32(p1[size_t(i)].x);
        fp.f32(p1[size_t(i)].y);
        fp.f32(err[size_t(i)]);
    }
    if (c.pyramids >= 2) {
        fp.bytes(pa->pu8Data, size_t(pa->i32ImageSize));
        fp.bytes(pb->pu8Data, size_t(pb->i32ImageSize));
    }
    if (c.pyramids == 1) {
        ZVT_cmReleaseImageHeader(nullptr, &pa);
        ZVT_cmReleaseImageHeader(nullptr, &pb);
    } else if (c.pyramids >= 2) {
        ZVT_cmReleaseImage(nullptr, &pa);
        ZVT_cmReleaseImage(nullptr, &pb);
    }
}

const cmTermCriteria kPrecise{CMTERM_ITER | CMTERM_EPS, 30, 0.001f};
const cmTermCriteria kTracker{CMTERM_ITER | CMTERM_EPS, 10, 0.1f};
const cmTermCriteria kIterOnly{CMTERM_ITER, 4, 0.5f};
const cmTermCriteria kEpsOnly{CMTERM_EPS, 1, 0.01f};
// No iteration at all: the residual is taken at the starting position.
const cmTermCriteria kNoIteration{CMTERM_ITER, 0, 0.0f};

TEST(ExactOutputs, PyramidalFlow) {
    const FlowCase cases[] = {
        {64, 48, 0, {5, 5}, kPrecise, 0, true, 0},
        {64, 48, 1, {5, 5}, kPrecise, 0, true, 0},
        {64, 48, 2, {5, 5}, kTracker, 0, true, 0},
        {64, 48, 3, {5, 5}, kTracker, 0, false, 0},
        {64, 48, 2, {3, 4}, kIterOnly, 0, true, 0},
        {64, 48, 2, {2, 2}, kEpsOnly, 0, true, 0},
        {64, 48, 1, {5, 5}, kNoIteration, 0, true, 0},
        {64, 48, 0, {5, 5}, kNoIteration, CMFLOW_INITIAL_GUESSES, true, 0},
        {64, 48, 2, {5, 5}, kTracker, CMFLOW_INITIAL_GUESSES, true, 0},
        {64, 48, 2, {5, 5}, kTracker, 0, true, 1},
        {64, 48, 2, {5, 5}, kTracker, 0, true, 2},
        {64, 48, 3, {5, 5}, kPrecise, 0, true, 3},
        {50, 37, 2, {4, 3}, kPrecise, 0, true, 0},
        {31, 21, 0, {5, 5}, kPrecise, 0, true, 0},
        {31, 21, 1, {5, 5}, kPrecise, 0, true, 0},  // odd base width: refused
        {96, 72, 4, {6, 6}, kTracker, 0, true, 2},
    };
    Fingerprint fp;
    for (const FlowCase& c : cases) run_flow_case(c, fp);
    EXPECT_EQ(fp.h, 0xb33ace185d51d19cull);
}

void run_corner_case(int w, int h, int wanted, float quality, int md_x, int md_y, Fingerprint& fp) {
    Image img = texture(w, h, uint32_t(w * 7 + h * 3));
    Wrap wi(img, w, h);
    std::vector<QimrPointF> pts(size_t(wanted) + 1, QimrPointF{-5, -5});
    int32_t count = wanted;
    fp.i32(ZVT_cmGoodFeaturesToTrack(nullptr, &wi.im, pts.data(), &count, quality, md_x, md_y, nullptr, 0));
    fp.i32(count);
    for (const QimrPointF& p : pts) {
        fp.f32(p.x);
        fp.f32(p.y);
    }
}

TEST(ExactOutputs, CornerSearch) {
    Fingerprint fp;
    for (int h : {1, 2, 3, 9, 10, 11, 12, 18, 19, 20, 21, 29, 48}) {
        for (int w : {1, 4, 17, 40}) {
            run_corner_case(w, h, 6, 0.1f, 3, 3, fp);
            run_corner_case(w, h, 30, 0.01f, 2, 5, fp);
        }
    }
    run_corner_case(120, 90, 20, 0.05f, 10, 10, fp);
    run_corner_case(120, 90, 200, 0.0f, 1, 1, fp);
    EXPECT_EQ(fp.h, 0x1260d774c305eeacull);
}

}  // namespace
