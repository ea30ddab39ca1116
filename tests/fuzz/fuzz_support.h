// What every fuzz target shares: reading choices from the fuzzer's bytes, a memory manager over a
// block of the target's own (whose free size must come back at the end of every input), and
// images built the way callers build them: created by the library, wrapped around caller buffers
// with odd pitches, or narrowed to a rectangle inside them.
#ifndef ZVT_TESTS_FUZZ_FUZZ_SUPPORT_H
#define ZVT_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/test_heap.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_types.h"

namespace zvt_fuzz {

// A finding that no sanitizer sees: say what and stop, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
#define ZVT_FUZZ_CHECK(cond)                 \
    do {                                     \
        if (!(cond)) ::zvt_fuzz::fail(#cond); \
    } while (0)

// With ZVT_FUZZ_TRACE set, each target prints what it calls (to replay a finding by hand).
inline bool tracing() {
    static const bool on = std::getenv("ZVT_FUZZ_TRACE") != nullptr;
    return on;
}
#define ZVT_FUZZ_TRACE(...)                                       \
    do {                                                          \
        if (::zvt_fuzz::tracing()) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

// Choices read from the front of the input; an exhausted input reads zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    bool flag() { return u8() & 1; }
    // lo .. hi inclusive.
    int32_t range(int32_t lo, int32_t hi) {
        const uint32_t span = uint32_t(int64_t(hi) - lo + 1);
        return int32_t(int64_t(lo) + (span ? u32() % span : 0));
    }
    template <typename T, size_t N>
    T pick(const T (&options)[N]) {
        return options[u8() % N];
    }
    float real(float lo, float hi) { return lo + (hi - lo) * float(u16()) / 65535.0f; }
    void fill(uint8_t* dst, size_t bytes) {
        for (size_t k = 0; k < bytes; ++k) dst[k] = uint8_t(u8() ^ (k * 37));
    }
    size_t left() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

// A manager over a block the target owns; check_restored() at the end of every input.
class Heap {
public:
    explicit Heap(uint32_t bytes) : heap_(bytes) {}
    MMemMgr mgr() const { return heap_.get(); }
    void check_restored() const { ZVT_FUZZ_CHECK(heap_.all_free()); }

private:
    zvt_test::TestHeap heap_;
};

inline constexpr uint32_t kAllFormats[] = {
    QIMR_PAF_RGB16, QIMR_PAF_RGB16_2, QIMR_PAF_BGR888, QIMR_PAF_RGB888, QIMR_PAF_RGB32_1,
    QIMR_PAF_BGRA8888, QIMR_PAF_RGB32_3, QIMR_PAF_RGBA8888, QIMR_PAF_RGBA8888_2, QIMR_PAF_YUYV,
    QIMR_PAF_YVYU, QIMR_PAF_UYVY, QIMR_PAF_VYUY, QIMR_PAF_YUYV2, QIMR_PAF_YVYU2, QIMR_PAF_UYVY2,
    QIMR_PAF_VYUY2, QIMR_PAF_YYUV, QIMR_PAF_I420, QIMR_PAF_I422V, QIMR_PAF_I422H, QIMR_PAF_I444,
    QIMR_PAF_YV12, QIMR_PAF_YV16V, QIMR_PAF_YV16H, QIMR_PAF_YV24, QIMR_PAF_GRAY, QIMR_PAF_NV12,
    QIMR_PAF_NV21, QIMR_PAF_LPI422H, QIMR_PAF_LPI422H2, QIMR_PAF_SP16UNIT, 0x0u, 0x999u};

// Rows and bytes a caller's buffer holds for each plane of a w x h image: whole pixels, chroma
// halves rounded up (what the converters of odd sizes write).
struct PlaneShape {
    int planes = 0;
    int32_t rows[3] = {}, bytes[3] = {};
};

inline PlaneShape shape_of(uint32_t f, int32_t w, int32_t h) {
    PlaneShape s;
    const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2, ew = (w + 1) & ~1;
    auto set = [&](int k, int32_t rows, int32_t bytes) {
        s.rows[k] = rows;
        s.bytes[k] = bytes;
        s.planes = k + 1;
    };
    switch (f) {
        case QIMR_PAF_GRAY: set(0, h, w); break;
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: set(0, h, w), set(1, hh, hw), set(2, hh, hw); break;
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: set(0, h, w), set(1, h, hw), set(2, h, hw); break;
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: set(0, h, w), set(1, hh, w), set(2, hh, w); break;
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: set(0, h, w), set(1, h, w), set(2, h, w); break;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: set(0, h, w), set(1, hh, ew); break;
        case QIMR_PAF_LPI422H:
        case QIMR_PAF_LPI422H2: set(0, h, w), set(1, h, ew); break;
        case QIMR_PAF_RGB16:
        case QIMR_PAF_RGB16_2: set(0, h, 2 * w); break;
        case QIMR_PAF_BGR888:
        case QIMR_PAF_RGB888: set(0, h, 3 * w); break;
        case QIMR_PAF_RGB32_1:
        case QIMR_PAF_BGRA8888:
        case QIMR_PAF_RGB32_3:
        case QIMR_PAF_RGBA8888:
        case QIMR_PAF_RGBA8888_2: set(0, h, 4 * w); break;
        case QIMR_PAF_SP16UNIT: set(0, 2 * h, w); break;  // bands of 16 rows take 32 pitches
        default:
            if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV) set(0, h, 2 * w);
            break;
    }
    return s;
}

// An image and whatever holds its pixels: a descriptor of the library's own (released through
// the manager), or caller buffers it wraps. `img` may be narrowed; `whole` is what was made.
class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (created_) MPL_ReleaseMatrix(&created_, mgr_);
    }

    QimrImage img{};
    QimrImage whole{};
    bool ok = false;

    // create: MPL_CreateMatrix with a fuzzer pitch (0 lets the library choose); wrap:
    // MPL_ResetMatrix over buffers of pitch x rows bytes with pitches a little above the rows.
    void build(Input& in, MMemMgr mgr, uint32_t format, int32_t w, int32_t h) {
        mgr_ = mgr;
        const PlaneShape s = shape_of(format, w, h);
        if (in.flag() || s.planes == 0) {
            const int32_t extra = in.range(0, 5);
            const int32_t pitch = in.flag() ? 0 : std::max(s.bytes[0], 0) + extra;
            created_ = MPL_CreateMatrix(format, w, h, pitch, 0, mgr);
            ZVT_FUZZ_TRACE("create %x %dx%d pitch %d: %s\n", format, w, h, pitch, created_ ? "ok" : "refused");
            if (!created_) return;
            img = whole = *created_;
        } else {
            // Chroma pitches as the library derives them from pitch 0 (copies and several
            // converters address chroma that way), sometimes wider; a last row holds at least
            // the bytes of the row.
            int32_t pitches[4] = {};
            uint8_t* planes[4] = {};
            pitches[0] = std::max(s.bytes[0], 0) + in.range(0, 7);
            const bool halfPitch = format == QIMR_PAF_I420 || format == QIMR_PAF_YV12 || format == QIMR_PAF_I422H ||
                                   format == QIMR_PAF_YV16H;
            for (int k = 1; k < s.planes; ++k)
                pitches[k] = (halfPitch ? pitches[0] >> 1 : pitches[0]) + (in.flag() ? in.range(0, 7) : 0);
            for (int k = 0; k < s.planes; ++k) {
                const size_t rows = size_t(std::max(s.rows[k], 1));
                bufs_[k].assign(size_t(pitches[k]) * (rows - 1) + size_t(std::max({pitches[k], s.bytes[k], 1})), 0);
                planes[k] = bufs_[k].data();
            }
            ZVT_FUZZ_TRACE("wrap %x %dx%d pitches %d %d %d rows %d %d %d\n", format, w, h, pitches[0], pitches[1],
                           pitches[2], s.rows[0], s.rows[1], s.rows[2]);
            if (MPL_ResetMatrix(&img, format, w, h, pitches, planes) != MERR_NONE) return;
            whole = img;
        }
        ok = true;
        randomise(in);
    }

    // The same with a width and then a height of 0 to 64 from the input.
    void build_sized(Input& in, MMemMgr mgr, uint32_t format) {
        const int32_t w = in.range(0, 64);
        const int32_t h = in.range(0, 64);
        build(in, mgr, format, w, h);
    }

    // Narrows img to a rectangle inside the whole image, as callers do with a copy.
    void narrow(Input& in, QimrRect* used = nullptr) {
        if (!ok || whole.i32Width < 1 || whole.i32Height < 1) return;
        QimrRect r;
        r.left = in.range(0, whole.i32Width - 1);
        r.top = in.range(0, whole.i32Height - 1);
        r.right = in.range(r.left, whole.i32Width);
        r.bottom = in.range(r.top, whole.i32Height);
        QimrImage c = whole;
        ZVT_FUZZ_TRACE("narrow %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
        if (MPL_ResetMatrixByRect(&c, &r) == MERR_NONE) {
            img = c;
            if (used) *used = r;
        }
    }

    void randomise(Input& in) {
        for (int k = 0; k < 3; ++k) {
            if (!bufs_[k].empty()) in.fill(bufs_[k].data(), std::min<size_t>(bufs_[k].size(), 64));
        }
        if (created_ && created_->ppu8Plane[0]) {
            int32_t size = 0;
            if (MPL_GetPixelBufferSize(created_, &size) == MERR_NONE && size > 0)
                in.fill(created_->ppu8Plane[0], std::min<size_t>(size_t(size), 64));
        }
    }

private:
    MMemMgr mgr_ = nullptr;
    QimrImage* created_ = nullptr;
    std::vector<uint8_t> bufs_[3];
};

// A rectangle of a w x h image as a caller gives one: mostly inside, sometimes reaching out.
inline QimrRect rect_in(Input& in, int32_t w, int32_t h, bool mayReachOut) {
    QimrRect r;
    const int32_t m = mayReachOut && in.flag() ? 4 : 0;
    r.left = in.range(-m, std::max(w, 0) + m);
    r.top = in.range(-m, std::max(h, 0) + m);
    r.right = in.range(r.left - m, std::max(w, 0) + m);
    r.bottom = in.range(r.top - m, std::max(h, 0) + m);
    return r;
}

// Bytes of `rows` rows of `bytes` bytes from plane k of img (the part a call is due to write).
inline std::vector<uint8_t> snapshot(const QimrImage& img, int k, int32_t rows, int32_t bytes) {
    std::vector<uint8_t> out;
    if (!img.ppu8Plane[k] || rows <= 0 || bytes <= 0) return out;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* r = img.ppu8Plane[k] + ptrdiff_t(y) * img.pi32Pitch[k];
        out.insert(out.end(), r, r + bytes);
    }
    return out;
}

// Sets those rows to v.
inline void paint(QimrImage& img, int k, int32_t rows, int32_t bytes, uint8_t v) {
    if (!img.ppu8Plane[k] || rows <= 0 || bytes <= 0) return;
    for (int32_t y = 0; y < rows; ++y) std::memset(img.ppu8Plane[k] + ptrdiff_t(y) * img.pi32Pitch[k], v, size_t(bytes));
}

// "No success with untouched output": a call that reports success and is due to write a region
// must give the same bytes there whether the region held 0x00 or 0xFF before. call() runs the
// operation and returns whether it reported success.
template <class Call>
void expect_written(QimrImage& dst, int k, int32_t rows, int32_t bytes, Call call) {
    paint(dst, k, rows, bytes, 0x00);
    const bool ok0 = call();
    const std::vector<uint8_t> a = snapshot(dst, k, rows, bytes);
    paint(dst, k, rows, bytes, 0xFF);
    const bool ok1 = call();
    const std::vector<uint8_t> b = snapshot(dst, k, rows, bytes);
    ZVT_FUZZ_CHECK(ok0 == ok1);
    if (ok0) ZVT_FUZZ_CHECK(a == b);
}

}  // namespace zvt_fuzz

#endif
