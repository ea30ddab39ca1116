#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/guarded_buffer.h"
#include "vision/yuv_to_rgb_rows.h"
#include "zvt_vision.h"

namespace {

// ---- Reference from the formulas --------------------------------------------------------------

int floor_div32(int v) { return v >= 0 ? v / 32 : -((-v + 31) / 32); }
uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
    uint8_t r, g, b;
};

// Red and blue through the equivalent V' + 13V'/32 and U' + 25U'/32 forms, all floored divisions.
Rgb ref_rgb(int y, int u, int v) {
    const int du = u - 128, dv = v - 128;
    const int red = dv + floor_div32(13 * dv);
    const int green = floor_div32(11 * du) + floor_div32(23 * dv);
    const int blue = du + floor_div32(25 * du);
    return {clamp8(y + red), clamp8(y - green), clamp8(y + blue)};
}

// Byte order of an output pixel as a string of 'R', 'G', 'B', 'A'.
void put_ref(uint8_t* d, const std::string& order, Rgb c, uint8_t alpha) {
    for (size_t i = 0; i < order.size(); ++i)
        d[i] = order[i] == 'R' ? c.r : order[i] == 'G' ? c.g : order[i] == 'B' ? c.b : alpha;
}

struct Rng {
    uint32_t s;
    uint8_t next() {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return uint8_t(s >> 7);
    }
};

// A logical YUV image: full-size luma, chroma at ceil(w/2) columns and `crows` rows.
struct Yuv {
    int w, h, crows;
    std::vector<uint8_t> y, u, v;
    uint8_t Y(int x, int r) const { return y[size_t(r) * w + x]; }
    uint8_t U(int j, int k) const { return u[size_t(k) * cw() + j]; }
    uint8_t V(int j, int k) const { return v[size_t(k) * cw() + j]; }
    int cw() const { return (w + 1) / 2; }
};

Yuv random_yuv(int w, int h, int crows, uint32_t seed) {
    Yuv img{w, h, crows, {}, {}, {}};
    Rng rng{seed};
    img.y.resize(size_t(w) * h);
    img.u.resize(size_t(img.cw()) * crows);
    img.v.resize(size_t(img.cw()) * crows);
    for (auto& b : img.y) b = rng.next();
    for (auto& b : img.u) b = rng.next();
    for (auto& b : img.v) b = rng.next();
    return img;
}

Yuv constant_yuv(int w, int h, int crows, uint8_t y, uint8_t u, uint8_t v) {
    Yuv img{w, h, crows, {}, {}, {}};
    img.y.assign(size_t(w) * h, y);
    img.u.assign(size_t(img.cw()) * crows, u);
    img.v.assign(size_t(img.cw()) * crows, v);
    return img;
}

// A plane in its own exact-size heap block: rows-1 pitches plus one row, so that AddressSanitizer
// sees any read or write past the last row.
std::vector<uint8_t> plane_block(int rows, int pitch, int rowBytes) {
    return std::vector<uint8_t>(rows > 0 ? size_t(rows - 1) * pitch + rowBytes : 0, 0);
}

// ---- The descriptor members as a table ---------------------------------------------------------

enum class SrcKind { kNV21, kNV12, kI420, kLPI422H };

struct Member {
    const char* name;
    SrcKind src;
    uint32_t srcFmt, dstFmt;
    const char* order;
    bool rowPairs;     // 4:2:0: floor(h/2) row pairs; else every row
    bool sizeFromSrc;  // else from the destination
    bool packed;       // pitches not read: rows w (luma, chroma) and 4w (output) bytes apart
    std::function<int32_t(const QimrImage*, QimrImage*, uint8_t)> call;
};

// Lambdas rather than function references: Thumb function addresses are odd, which the
// alignment sanitizer flags when a reference is bound to them.
#define ALPHA_CALL(f) [](const QimrImage* s, QimrImage* d, uint8_t a) { return f(s, d, a); }

const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        {"I420toRGB888", SrcKind::kI420, QIMR_PAF_I420, QIMR_PAF_RGB888, "BGR", true, false, false,
         [](const QimrImage* s, QimrImage* d, uint8_t) { return mcvColorI420toRGB888u8(s, d); }},
        {"NV21toBGR888", SrcKind::kNV21, QIMR_PAF_NV21, QIMR_PAF_BGR888, "RGB", true, false, false,
         [](const QimrImage* s, QimrImage* d, uint8_t) { return mcvColorNV21toBGR888u8(s, d); }},
        {"NV21toRGB888", SrcKind::kNV21, QIMR_PAF_NV21, QIMR_PAF_RGB888, "BGR", true, false, false,
         [](const QimrImage* s, QimrImage* d, uint8_t) { return mcvColorNV21toRGB888u8(s, d); }},
        {"NV21toRGBA8888", SrcKind::kNV21, QIMR_PAF_NV21, QIMR_PAF_RGBA8888, "BGRA", true, false,
         false, ALPHA_CALL(mcvColorNV21toRGBA8888u8)},
        {"NV12toRGBA8888", SrcKind::kNV12, QIMR_PAF_NV12, QIMR_PAF_RGBA8888, "BGRA", true, false,
         false, ALPHA_CALL(mcvColorNV12toRGBA8888u8)},
        {"I420toRGBA8888", SrcKind::kI420, QIMR_PAF_I420, QIMR_PAF_RGBA8888, "BGRA", true, false,
         false, ALPHA_CALL(mcvColorI420toRGBA8888u8)},
        {"LPI422HtoBGRA8888", SrcKind::kLPI422H, QIMR_PAF_LPI422H, QIMR_PAF_BGRA8888, "BGRA", false,
         false, true, ALPHA_CALL(mcvColorLPI422HtoBGRA8888u8)},
        {"LPI422HtoRGBA8888", SrcKind::kLPI422H, QIMR_PAF_LPI422H, QIMR_PAF_RGBA8888_2, "RGBA",
         false, true, false, ALPHA_CALL(mcvColorLPI422HtoRGBA8888u8)},
    };
    return m;
}

int chroma_rows(const Member& m, int h) { return m.rowPairs ? (h + 1) / 2 : h; }

// Source descriptor over exact-size planes; padded pitches unless the member takes rows packed
// (then the pitch fields hold a wrong value, which the member must ignore).
struct Source {
    QimrImage img{};
    std::vector<uint8_t> p0, p1, p2;
};

Source make_source(const Member& m, const Yuv& yuv) {
    Source s;
    const int w = yuv.w, h = yuv.h, crows = yuv.crows;
    const int pad = m.packed ? 0 : 5;
    const int yPitch = w + pad;
    s.img.u32PixelFormat = m.srcFmt;
    s.img.i32Width = w;
    s.img.i32Height = h;
    s.p0 = plane_block(h, yPitch, w);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) s.p0[size_t(r) * yPitch + x] = yuv.Y(x, r);
    if (m.src == SrcKind::kI420) {
        const int cw = w / 2, cPitch = cw + 3;
        s.p1 = plane_block(crows, cPitch, cw);
        s.p2 = plane_block(crows, cPitch, cw);
        for (int k = 0; k < crows; ++k)
            for (int j = 0; j < cw; ++j) {
                s.p1[size_t(k) * cPitch + j] = yuv.U(j, k);
                s.p2[size_t(k) * cPitch + j] = yuv.V(j, k);
            }
        s.img.pi32Pitch[1] = s.img.pi32Pitch[2] = cPitch;
        s.img.ppu8Plane[2] = s.p2.data();
    } else {
        const int cPitch = w + pad;
        const bool vFirst = m.src == SrcKind::kNV21;
        s.p1 = plane_block(crows, cPitch, w);
        for (int k = 0; k < crows; ++k)
            for (int j = 0; j < w / 2; ++j) {
                s.p1[size_t(k) * cPitch + 2 * j] = vFirst ? yuv.V(j, k) : yuv.U(j, k);
                s.p1[size_t(k) * cPitch + 2 * j + 1] = vFirst ? yuv.U(j, k) : yuv.V(j, k);
            }
        s.img.pi32Pitch[1] = m.packed ? w + 11 : cPitch;
    }
    s.img.ppu8Plane[0] = s.p0.data();
    s.img.ppu8Plane[1] = s.p1.data();
    s.img.pi32Pitch[0] = m.packed ? w + 11 : yPitch;
    return s;
}

struct Dest {
    QimrImage img{};
    std::vector<uint8_t> buf;
    int pitch = 0;
};

constexpr uint8_t kSentinel = 0xCD;

Dest make_dest(const Member& m, int w, int h) {
    Dest d;
    const int bpp = int(std::strlen(m.order));
    d.pitch = m.packed ? 4 * w : bpp * w + 7;
    d.buf.assign(size_t(h) * d.pitch, kSentinel);
    d.img.u32PixelFormat = m.dstFmt;
    d.img.i32Width = w;
    d.img.i32Height = h;
    d.img.ppu8Plane[0] = d.buf.data();
    d.img.pi32Pitch[0] = m.packed ? 4 * w + 9 : d.pitch;
    return d;
}

// What the member must leave in the destination: written pixels from the reference, the rest
// untouched. Chroma of pixel (x, r) is column x/2 of row r/2 (4:2:0) or row r (LPI422H).
std::vector<uint8_t> expected(const Member& m, const Yuv& yuv, int w, int h, int pitch,
                              uint8_t alpha) {
    std::vector<uint8_t> e(size_t(h) * pitch, kSentinel);
    const int bpp = int(std::strlen(m.order));
    const int rows = m.rowPairs ? h / 2 * 2 : h;
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < w / 2 * 2; ++x) {
            const int k = m.rowPairs ? r / 2 : r;
            put_ref(&e[size_t(r) * pitch + size_t(x) * bpp], m.order,
                    ref_rgb(yuv.Y(x, r), yuv.U(x / 2, k), yuv.V(x / 2, k)), alpha);
        }
    return e;
}

// ---- Worked examples ---------------------------------------------------------------------------

struct Example {
    uint8_t y, u, v;
    Rgb rgb;
};
const Example kExamples[] = {
    {128, 128, 128, {128, 128, 128}}, {16, 128, 128, {16, 16, 16}},
    {235, 128, 128, {235, 235, 235}}, {100, 127, 128, {100, 101, 98}},
    {0, 128, 255, {178, 0, 0}},       {255, 0, 0, {75, 255, 27}},
};

TEST(YuvToRgb, ReferenceGivesTheWorkedExamples) {
    for (const auto& ex : kExamples) {
        const Rgb c = ref_rgb(ex.y, ex.u, ex.v);
        EXPECT_EQ(c.r, ex.rgb.r);
        EXPECT_EQ(c.g, ex.rgb.g);
        EXPECT_EQ(c.b, ex.rgb.b);
    }
}

TEST(YuvToRgb, EveryMemberGivesTheWorkedExamplesInItsByteOrder) {
    for (const Member& m : members()) {
        for (const auto& ex : kExamples) {
            const Yuv yuv = constant_yuv(4, 2, 2, ex.y, ex.u, ex.v);
            Source s = make_source(m, yuv);
            Dest d = make_dest(m, 4, 2);
            ASSERT_EQ(m.call(&s.img, &d.img, 0x80), 0) << m.name;
            const int bpp = int(std::strlen(m.order));
            for (int r = 0; r < 2; ++r)
                for (int x = 0; x < 4; ++x) {
                    const uint8_t* px = &d.buf[size_t(r) * d.pitch + size_t(x) * bpp];
                    for (int i = 0; i < bpp; ++i) {
                        const char c = m.order[i];
                        const uint8_t want = c == 'R' ? ex.rgb.r : c == 'G' ? ex.rgb.g
                                           : c == 'B' ? ex.rgb.b : 0x80;
                        EXPECT_EQ(px[i], want) << m.name << " Y" << int(ex.y) << " U" << int(ex.u)
                                               << " V" << int(ex.v) << " byte " << c;
                    }
                }
        }
    }
    // The raw members write B, G, R.
    for (const auto& ex : kExamples) {
        const uint8_t yuyv[8] = {ex.y, ex.u, ex.y, ex.v, ex.y, ex.u, ex.y, ex.v};
        uint8_t out[12];
        ASSERT_EQ(mcvColorYUYVtoRGB888u8(yuyv, out, 4, 1), 0);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out[3 * x], ex.rgb.b);
            EXPECT_EQ(out[3 * x + 1], ex.rgb.g);
            EXPECT_EQ(out[3 * x + 2], ex.rgb.r);
        }
        uint8_t yv12[6] = {ex.y, ex.y, ex.y, ex.y, ex.v, ex.u};
        ASSERT_EQ(mcvColorYV12toRGB888u8(yv12, out, 2, 2), 0);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out[3 * x], ex.rgb.b);
            EXPECT_EQ(out[3 * x + 2], ex.rgb.r);
        }
    }
}

// ---- Agreement with the reference --------------------------------------------------------------

TEST(YuvToRgb, DescriptorMembersMatchTheReferenceAtWidths14To32AndOddSizes) {
    const int heights[] = {2, 3, 5, 6, 9};
    uint32_t seed = 1;
    for (const Member& m : members()) {
        for (int w = 14; w <= 32; ++w)
            for (int h : heights) {
                const Yuv yuv = random_yuv(w, h, chroma_rows(m, h), seed++);
                Source s = make_source(m, yuv);
                Dest d = make_dest(m, w, h);
                const uint8_t alpha = uint8_t(seed * 37);
                ASSERT_EQ(m.call(&s.img, &d.img, alpha), 0) << m.name;
                ASSERT_EQ(d.buf, expected(m, yuv, w, h, d.pitch, alpha))
                    << m.name << " " << w << "x" << h;
            }
        // Small odd sizes, a width below one vector step included.
        for (int w : {2, 3, 5, 7, 17})
            for (int h : {3, 4, 7}) {
                const Yuv yuv = random_yuv(w, h, chroma_rows(m, h), seed++);
                Source s = make_source(m, yuv);
                Dest d = make_dest(m, w, h);
                ASSERT_EQ(m.call(&s.img, &d.img, 7), 0) << m.name;
                ASSERT_EQ(d.buf, expected(m, yuv, w, h, d.pitch, 7)) << m.name << " " << w << "x" << h;
            }
    }
}

TEST(YuvToRgb, ALargerSizeGivingDescriptorIsConvertedOnlyOverTheConversionSize) {
    // The descriptor that does not give the size may be larger; only the conversion's area is used.
    for (const Member& m : members()) {
        if (m.packed) continue;  // packed rows are laid out for one size only
        const int w = 18, h = 6;
        const Yuv yuv = random_yuv(w + 4, h + 3, chroma_rows(m, h + 3), 99);
        Source s = make_source(m, yuv);
        Dest d = make_dest(m, w, h);
        if (m.sizeFromSrc) {
            s.img.i32Width = w;
            s.img.i32Height = h;
            d.img.i32Width = w + 4;
            d.img.i32Height = h + 3;
        }
        ASSERT_EQ(m.call(&s.img, &d.img, 1), 0) << m.name;
        // The reference over the logical image cropped to w x h.
        Yuv crop = random_yuv(w, h, chroma_rows(m, h), 1);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) crop.y[size_t(r) * w + x] = yuv.Y(x, r);
        for (int k = 0; k < crop.crows; ++k)
            for (int j = 0; j < crop.cw(); ++j) {
                crop.u[size_t(k) * crop.cw() + j] = yuv.U(j, k);
                crop.v[size_t(k) * crop.cw() + j] = yuv.V(j, k);
            }
        ASSERT_EQ(d.buf, expected(m, crop, w, h, d.pitch, 1)) << m.name;
    }
}

TEST(YuvToRgb, RawYuyvMatchesTheReference) {
    uint32_t seed = 500;
    for (int w = 2; w <= 33; ++w)
        for (int h : {1, 2, 5}) {
            Rng rng{seed++};
            std::vector<uint8_t> src(size_t(2) * w * h);
            for (auto& b : src) b = rng.next();
            std::vector<uint8_t> dst(size_t(3) * w * h, kSentinel), want = dst;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x + 1 < w; x += 2) {
                    const uint8_t* g = &src[size_t(r) * 2 * w + size_t(x) * 2];
                    put_ref(&want[size_t(r) * 3 * w + size_t(x) * 3], "BGR", ref_rgb(g[0], g[1], g[3]), 0);
                    put_ref(&want[size_t(r) * 3 * w + size_t(x + 1) * 3], "BGR", ref_rgb(g[2], g[1], g[3]), 0);
                }
            ASSERT_EQ(mcvColorYUYVtoRGB888u8(src.data(), dst.data(), w, h), 0);
            // An odd width leaves the last column of every row as it was.
            ASSERT_EQ(dst, want) << w << "x" << h;
        }
}

// YV12 buffer: Y, then V, then U, chroma planes ceil(w/2) x ceil(h/2), exactly sized.
std::vector<uint8_t> yv12_buffer(const Yuv& yuv) {
    const int cw = yuv.cw(), ch = yuv.crows;
    std::vector<uint8_t> b(size_t(yuv.w) * yuv.h + 2 * size_t(cw) * ch);
    std::memcpy(b.data(), yuv.y.data(), yuv.y.size());
    std::memcpy(b.data() + yuv.y.size(), yuv.v.data(), yuv.v.size());
    std::memcpy(b.data() + yuv.y.size() + yuv.v.size(), yuv.u.data(), yuv.u.size());
    return b;
}

TEST(YuvToRgb, RawYv12MatchesTheReferenceIncludingOddSizes) {
    uint32_t seed = 900;
    for (int w = 2; w <= 33; ++w)
        for (int h : {2, 3, 4, 7}) {
            const Yuv yuv = random_yuv(w, h, (h + 1) / 2, seed++);
            const std::vector<uint8_t> src = yv12_buffer(yuv);
            std::vector<uint8_t> dst(size_t(3) * w * h), want(dst.size());
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x)
                    put_ref(&want[(size_t(r) * w + x) * 3], "BGR",
                            ref_rgb(yuv.Y(x, r), yuv.U(x / 2, r / 2), yuv.V(x / 2, r / 2)), 0);
            ASSERT_EQ(mcvColorYV12toRGB888u8(src.data(), dst.data(), w, h), 0);
            ASSERT_EQ(dst, want) << w << "x" << h;
        }
}

TEST(YuvToRgb, EvenSizedYv12PlacesUAfterAQuarterPlaneOfV) {
    // 4x2: Y 8 bytes, V at 8 (2 bytes), U at 8 + 8/4 = 10.
    const uint8_t src[12] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 128, 128, 128};
    uint8_t out[24];
    ASSERT_EQ(mcvColorYV12toRGB888u8(src, out, 4, 2), 0);
    EXPECT_EQ(out[2], 178);  // left pair: V 255, U 128 gives red 178
    EXPECT_EQ(out[3 * 2 + 2], 0);
}

// ---- Odd 4:2:0 heights and the sizes checks -----------------------------------------------------

TEST(YuvToRgb, OddHeight420SourcesReadNoChromaRowPastCeilHalf) {
    // Sources built with exactly ceil(h/2) chroma rows (and the luma rows of h) in exact blocks;
    // the row-pair members stop after floor(h/2) pairs and leave the last row as it was.
    for (const Member& m : members()) {
        if (!m.rowPairs) continue;
        for (int h : {3, 5, 7}) {
            const Yuv yuv = random_yuv(16, h, (h + 1) / 2, uint32_t(h));
            Source s = make_source(m, yuv);
            Dest d = make_dest(m, 16, h);
            ASSERT_EQ(m.call(&s.img, &d.img, 0), 0);
            const auto e = expected(m, yuv, 16, h, d.pitch, 0);
            ASSERT_EQ(d.buf, e) << m.name;
            for (int i = 0; i < d.pitch; ++i) ASSERT_EQ(d.buf[size_t(h - 1) * d.pitch + i], kSentinel);
        }
    }
}

TEST(YuvToRgb, HeightsBelowTheMinimumReturnZeroAndWriteNothing) {
    for (const Member& m : members()) {
        const int h = m.rowPairs ? 1 : 0;
        const Yuv yuv = random_yuv(16, 2, 2, 3);
        Source s = make_source(m, yuv);
        Dest d = make_dest(m, 16, 2);
        const std::vector<uint8_t> before = d.buf;
        (m.sizeFromSrc ? s.img : d.img).i32Height = h;
        EXPECT_EQ(m.call(&s.img, &d.img, 0), 0) << m.name;
        EXPECT_EQ(d.buf, before) << m.name;
    }
}

TEST(YuvToRgb, ADescriptorSmallerThanTheConversionIsRefused) {
    // The descriptor that does not give the size must cover the conversion: -2, nothing written.
    for (const Member& m : members()) {
        for (int shrink = 0; shrink < 2; ++shrink) {
            const Yuv yuv = random_yuv(16, 4, 4, 5);
            Source s = make_source(m, yuv);
            Dest d = make_dest(m, 16, 4);
            QimrImage& other = m.sizeFromSrc ? d.img : s.img;
            (shrink == 0 ? other.i32Width : other.i32Height) -= 1;
            const std::vector<uint8_t> before = d.buf;
            EXPECT_EQ(m.call(&s.img, &d.img, 0), MCV_ERR_PARAM) << m.name << " shrink " << shrink;
            EXPECT_EQ(d.buf, before) << m.name;
        }
    }
}

TEST(YuvToRgb, NullPointersAndWrongFormatsAreRefusedInOrder) {
    for (const Member& m : members()) {
        const Yuv yuv = random_yuv(16, 4, 4, 6);
        Source s = make_source(m, yuv);
        Dest d = make_dest(m, 16, 4);
        const std::vector<uint8_t> before = d.buf;
        EXPECT_EQ(m.call(nullptr, &d.img, 0), MCV_ERR_NULL) << m.name;
        EXPECT_EQ(m.call(&s.img, nullptr, 0), MCV_ERR_NULL) << m.name;
        // Swapped formats are refused; a null destination still wins over wrong formats.
        QimrImage ws = s.img, wd = d.img;
        std::swap(ws.u32PixelFormat, wd.u32PixelFormat);
        EXPECT_EQ(m.call(&ws, &wd, 0), MCV_ERR_PARAM) << m.name;
        EXPECT_EQ(m.call(&ws, nullptr, 0), MCV_ERR_NULL) << m.name;
        ws = s.img, wd = d.img;
        ws.u32PixelFormat = QIMR_PAF_YUYV;
        EXPECT_EQ(m.call(&ws, &d.img, 0), MCV_ERR_PARAM) << m.name;
        wd.u32PixelFormat = m.dstFmt == QIMR_PAF_BGRA8888 ? QIMR_PAF_RGBA8888 : QIMR_PAF_BGRA8888;
        EXPECT_EQ(m.call(&s.img, &wd, 0), MCV_ERR_PARAM) << m.name;
        // A null plane that the member reads is a null pointer too.
        ws = s.img;
        ws.ppu8Plane[1] = nullptr;
        EXPECT_EQ(m.call(&ws, &d.img, 0), MCV_ERR_NULL) << m.name;
        EXPECT_EQ(d.buf, before) << m.name;
    }
}

TEST(YuvToRgb, RawMembersRefuseNullsAndSmallSizes) {
    uint8_t src[64] = {}, dst[96];
    std::memset(dst, kSentinel, sizeof dst);
    EXPECT_EQ(mcvColorYUYVtoRGB888u8(nullptr, dst, 4, 2), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorYUYVtoRGB888u8(src, nullptr, 4, 2), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorYUYVtoRGB888u8(src, dst, 1, 2), MCV_ERR_PARAM);
    EXPECT_EQ(mcvColorYUYVtoRGB888u8(src, dst, 4, 0), MCV_ERR_PARAM);
    EXPECT_EQ(mcvColorYV12toRGB888u8(nullptr, dst, 4, 2), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorYV12toRGB888u8(src, nullptr, 4, 2), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorYV12toRGB888u8(src, dst, 4, 1), MCV_ERR_PARAM);
    EXPECT_EQ(mcvColorYV12toRGB888u8(src, dst, 1, 4), MCV_ERR_PARAM);
    for (uint8_t b : dst) ASSERT_EQ(b, kSentinel);
    EXPECT_EQ(mcvColorYUYVtoRGB888u8(src, dst, 2, 1), 0);
}

// ---- NEON kernels against the plain ones --------------------------------------------------------

#if defined(__ARM_NEON)
using zvt::yuv_rgb::Chroma;
using zvt::yuv_rgb::RgbOut;

using zvt_test::GuardedBuffer;

// Every buffer ends at a faulting page, so a vector step reading or writing past a row's last
// byte crashes even where the sanitizer does not see NEON structure loads and stores. Widths run
// over one to several 16-pixel steps with every remainder, odd ones included; the content is
// random or only 0 and 255 (every colour saturating at one end or the other).
template <RgbOut kOut, Chroma kCh>
void check_rows_kernel(const char* what) {
    constexpr int kBpp = zvt::yuv_rgb::OutLayout<kOut>::kBpp;
    constexpr bool kPlanar = kCh == Chroma::kPlanar;
    for (int w = 1; w <= 70; ++w) {
        for (const bool extremes : {false, true}) {
            Rng rng{uint32_t(w * 7919 + extremes)};
            const size_t pairs = size_t(w / 2);
            std::vector<uint8_t> y0(w), y1(w), c0(kPlanar ? pairs : 2 * pairs), c1(kPlanar ? pairs : 0);
            for (auto* v : {&y0, &y1, &c0, &c1})
                for (auto& b : *v) b = extremes ? uint8_t(rng.next() & 1 ? 255 : 0) : rng.next();
            const GuardedBuffer<uint8_t> gy0(y0), gy1(y1), gc0(c0), gc1(c1);
            const uint8_t* c1p = kPlanar ? gc1.data() : nullptr;
            const std::vector<uint8_t> fill(size_t(w) * kBpp, 1);
            GuardedBuffer<uint8_t> n0(fill), n1(fill), s0(fill);
            std::vector<uint8_t> p0 = fill, p1 = fill;
            zvt::yuv_rgb::rgb_rows_neon<kOut, kCh>(gy0.data(), gy1.data(), gc0.data(), c1p, n0.data(),
                                                   n1.data(), w, 0x5A);
            zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y0.data(), c0.data(), c1.data(), p0.data(), w, 0x5A);
            zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y1.data(), c0.data(), c1.data(), p1.data(), w, 0x5A);
            ASSERT_EQ(n0.vec(), p0) << what << " width " << w << (extremes ? " extremes" : "");
            ASSERT_EQ(n1.vec(), p1) << what << " width " << w << (extremes ? " extremes" : "");
            zvt::yuv_rgb::rgb_rows_neon<kOut, kCh>(gy0.data(), nullptr, gc0.data(), c1p, s0.data(),
                                                   nullptr, w, 0x5A);
            ASSERT_EQ(s0.vec(), p0) << what << " one row, width " << w << (extremes ? " extremes" : "");
        }
    }
}

TEST(YuvToRgbNeon, RowKernelsMatchThePlainKernelsAtWidths1To70BeforeAGuardPage) {
    check_rows_kernel<RgbOut::kBGR, Chroma::kPlanar>("BGR planar");
    check_rows_kernel<RgbOut::kBGR, Chroma::kVU>("BGR VU");
    check_rows_kernel<RgbOut::kRGB, Chroma::kVU>("RGB VU");
    check_rows_kernel<RgbOut::kBGRA, Chroma::kVU>("BGRA VU");
    check_rows_kernel<RgbOut::kBGRA, Chroma::kUV>("BGRA UV");
    check_rows_kernel<RgbOut::kBGRA, Chroma::kPlanar>("BGRA planar");
    check_rows_kernel<RgbOut::kRGBA, Chroma::kUV>("RGBA UV");
    check_rows_kernel<RgbOut::kRGBA, Chroma::kVU>("RGBA VU");
    check_rows_kernel<RgbOut::kRGBA, Chroma::kPlanar>("RGBA planar");
}

TEST(YuvToRgbNeon, YuyvKernelMatchesThePlainKernelAtWidths14To33) {
    for (int w = 14; w <= 33; ++w) {
        Rng rng{uint32_t(w * 31)};
        std::vector<uint8_t> src(size_t(2) * w);
        for (auto& b : src) b = rng.next();
        std::vector<uint8_t> n(size_t(3) * w, 3), p = n;
        zvt::yuv_rgb::yuyv_row_neon<RgbOut::kBGR>(src.data(), n.data(), w, 0);
        zvt::yuv_rgb::yuyv_row_c<RgbOut::kBGR>(src.data(), p.data(), w, 0);
        ASSERT_EQ(n, p) << "width " << w;
    }
}
#endif

}  // namespace
