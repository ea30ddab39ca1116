/*
 * Checks RGB to YUV conversions and RGB repacking byte for byte against integer formulas written
 * out here. Pseudo-random pixels from fixed seeds are packed in the member's source order; the
 * member writes into a buffer prefilled with a pattern, and a reference writes the same layout
 * into a copy of that buffer, so bytes that must stay untouched are compared too. Case tables
 * drive the sweeps, one for members on raw buffers with tight rows and one for members on image
 * descriptors. A table of literal colours pins both the reference formulas and some of the
 * members.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zvt_vision.h"

namespace {

// ---- Reference from the formulas --------------------------------------------------------------

int floor_div(int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
// Saturates instead of wrapping: a V of 285 from pure red becomes 255, where a plain cast would
// give 29.
uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Px {
    uint8_t r, g, b, a;
};
// The fields are int rather than bytes so that a table entry can hold -1 as its "not given" mark.
struct Yuv {
    int y, u, v;
};

// q3 chroma by default; q5 is the second scale of the R,G,B,A-to-LPI422H member.
Yuv ref_yuv(Px p, bool q5 = false) {
    // The weights add up to 64, so white gives exactly 255 and luma needs no clamp. The division
    // drops the fraction: pure red is 4845 / 64 = 75. Both chroma scales work from this truncated
    // y, so a rounding change here moves U and V as well.
    const int y = (19 * p.r + 38 * p.g + 7 * p.b) / 64;
    if (q5) return {y, clamp8(floor_div(4096 + 18 * (p.b - y), 32)), clamp8(floor_div(4096 + 23 * (p.r - y), 32))};
    // 1024 is 128 * 8, the neutral chroma value at this scale, as 4096 is 128 * 32 at the other.
    // Pure red has y = 75, so U is (1024 - 300) / 8 = 90 and V is 2284 / 8 = 285, clamped to 255.
    // The sum can go negative: pure green has y = 151 and a V sum of 1024 - 1057 = -33, which
    // floor_div takes to -5 and clamp8 to 0.
    return {y, clamp8(floor_div(1024 + 4 * (p.b - y), 8)), clamp8(floor_div(1024 + 7 * (p.r - y), 8))};
}

// A xorshift generator, so the same seed gives the same image on every platform. The seed must not
// be 0: shifts and exclusive-ors of 0 stay 0, and each pixel would come out black.
struct Rng {
    uint32_t s;
    uint8_t next() {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return uint8_t(s >> 11);
    }
};

struct RgbImage {
    int w, h;
    std::vector<Px> px;
    Px at(int x, int y) const { return px[size_t(y) * w + x]; }
};

RgbImage random_rgb(int w, int h, uint32_t seed) {
    RgbImage img{w, h, std::vector<Px>(size_t(w) * h)};
    Rng rng{seed};
    // Elements of a braced list are evaluated from left to right, so the four calls fill r, g, b
    // and a in that order. As arguments of an ordinary function call their order would not be
    // fixed.
    for (auto& p : img.px) p = {rng.next(), rng.next(), rng.next(), rng.next()};
    return img;
}

// Rows of `pitch` bytes; order is a string of 'R', 'G', 'B', 'A'.
std::vector<uint8_t> pack(const RgbImage& img, const std::string& order, int pitch) {
    // The last row ends at its last pixel, without padding. Three rows of 16 four-byte pixels at a
    // pitch of 72 take 2 * 72 + 64 = 208 bytes, so a memory checker can see a read beyond the
    // image. Padding between rows keeps 0x5C.
    std::vector<uint8_t> out(size_t(pitch) * (img.h - 1) + order.size() * img.w, 0x5C);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const Px p = img.at(x, y);
            uint8_t* d = &out[size_t(y) * pitch + order.size() * x];
            for (size_t i = 0; i < order.size(); ++i)
                d[i] = order[i] == 'R' ? p.r : order[i] == 'G' ? p.g : order[i] == 'B' ? p.b : p.a;
        }
    return out;
}

// A recognisable fill: bytes a member must not touch keep it.
std::vector<uint8_t> sentinel(size_t n) {
    std::vector<uint8_t> v(n);
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a block
    // written at a slightly wrong offset does not blend in as it could with a constant fill.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
}

// ---- Worked examples --------------------------------------------------------------------------

struct ColourCase {
    Px in;
    Yuv q3;
    Yuv q5;  // y < 0: not given
};

// Greys have b - y = r - y = 0 and so give 128 for both chroma values. The last row shows the two
// scales apart: y = 9000 / 64 = 140; U is 1264 / 8 = 158 or 5176 / 32 = 161; V is 744 / 8 = 93 or
// 3176 / 32 = 99.
const ColourCase kColours[] = {
    {{255, 255, 255, 0}, {255, 128, 128}, {-1, 0, 0}},
    {{0, 0, 0, 0}, {0, 128, 128}, {-1, 0, 0}},
    {{128, 128, 128, 0}, {128, 128, 128}, {-1, 0, 0}},
    {{255, 0, 0, 0}, {75, 90, 255}, {75, 85, 255}},
    {{0, 255, 0, 0}, {151, 52, 0}, {151, 43, 19}},
    {{0, 0, 255, 0}, {27, 242, 104}, {27, 255, 108}},
    {{100, 150, 200, 0}, {140, 158, 93}, {140, 161, 99}},
};

TEST(RgbToYuv, WorkedColoursThroughThreePlanes) {
    for (const ColourCase& c : kColours) {
        SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b));
        // The raw members take their bytes in the order B, G, R, so the colour goes in reversed.
        // At 1x1 each of the three output planes is a single byte.
        const uint8_t src[3] = {c.in.b, c.in.g, c.in.r};
        uint8_t dst[3] = {};
        ASSERT_EQ(mcvColorRGB888toYV24u8(src, dst, 1, 1), 0);
        EXPECT_EQ(dst[0], c.q3.y);
        EXPECT_EQ(dst[1], c.q3.u);
        EXPECT_EQ(dst[2], c.q3.v);
    }
}

TEST(RgbToYuv, WorkedColoursThroughSecondChromaScale) {
    for (const ColourCase& c : kColours) {
        if (c.q5.y < 0) continue;
        SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b));
        // The output has one U, V pair for two columns, so the row needs two pixels. The second is
        // black: if it were averaged into the chroma, the expected values would not come out. The
        // 0x11 is the alpha byte.
        uint8_t src[8] = {c.in.r, c.in.g, c.in.b, 0x11, 0, 0, 0, 0};
        uint8_t y[2] = {}, uv[2] = {};
        QimrImage s{QIMR_PAF_RGBA8888_2, 2, 1, {src}, {8}};
        QimrImage d{QIMR_PAF_LPI422H, 2, 1, {y, uv}, {2, 2}};
        ASSERT_EQ(mcvColorRGBA8888toLPI422Hu8(&s, &d), 0);
        EXPECT_EQ(y[0], c.q5.y);
        EXPECT_EQ(uv[0], c.q5.u);
        EXPECT_EQ(uv[1], c.q5.v);
    }
}

// The sweeps below compare the members with ref_yuv alone. Checking it against the literal table
// keeps a mistake in the formulas from turning into the expected result.
TEST(RgbToYuv, RefTableMatchesWorkedColours) {
    for (const ColourCase& c : kColours) {
        const Yuv a = ref_yuv(c.in);
        EXPECT_EQ(a.y, c.q3.y);
        EXPECT_EQ(a.u, c.q3.u);
        EXPECT_EQ(a.v, c.q3.v);
        if (c.q5.y < 0) continue;
        const Yuv b = ref_yuv(c.in, true);
        EXPECT_EQ(b.u, c.q5.u);
        EXPECT_EQ(b.v, c.q5.v);
    }
}

// ---- Every raw YUV member against the reference -----------------------------------------------

using RawFn = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

struct RawCase {
    const char* name;
    RawFn fn;
    // Smallest width and height the member accepts. The sweep skips sizes below them, and the
    // refusal test calls with one less than each.
    int minW, minH;
    // Exact output size for w x h. It must match the layout that ref writes, as both buffers are
    // allocated from it.
    std::function<size_t(int, int)> bytes;
    // Writes the member's output for a w x h image into out (which holds the sentinel).
    std::function<void(const RgbImage&, uint8_t*)> ref;
};

int ceil2(int v) { return (v + 1) / 2; }

// order names the four bytes of a pair: 'Y' is the luma of the even column, 'y' that of the odd
// one, 'U' is U and anything else is V. Chroma comes from the even column alone, without
// averaging.
void ref_packed422(const RgbImage& img, uint8_t* out, const char* order) {
    for (int y = 0; y < img.h; ++y)
        for (int i = 0; i < img.w / 2; ++i) {
            const Yuv c = ref_yuv(img.at(2 * i, y));
            const int y1 = ref_yuv(img.at(2 * i + 1, y)).y;
            // Rows are 2 * w bytes apart even when w is odd. At w = 15 the 7 pairs fill 28 of 30
            // bytes, and the last two keep the sentinel: column 14 is not converted at all.
            uint8_t* d = out + size_t(y) * 2 * img.w + 4 * i;
            for (int k = 0; k < 4; ++k) {
                const char ch = order[k];
                d[k] = uint8_t(ch == 'Y' ? c.y : ch == 'y' ? y1 : ch == 'U' ? c.u : c.v);
            }
        }
}

void ref_luma(const RgbImage& img, uint8_t* out) {
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) out[size_t(y) * img.w + x] = uint8_t(ref_yuv(img.at(x, y)).y);
}

void ref_semi(const RgbImage& img, uint8_t* out, bool vFirst) {
    ref_luma(img, out);
    uint8_t* c = out + size_t(img.w) * img.h;
    // Chroma rows round up, pairs per row round down. A height of 5 gives 3 chroma rows, the last
    // from image row 4; a width of 15 gives 7 pairs, and the 15th byte of each chroma row stays as
    // it was.
    for (int k = 0; k < ceil2(img.h); ++k)
        for (int i = 0; i < img.w / 2; ++i) {
            const Yuv p = ref_yuv(img.at(2 * i, 2 * k));
            c[size_t(k) * img.w + 2 * i] = uint8_t(vFirst ? p.v : p.u);
            c[size_t(k) * img.w + 2 * i + 1] = uint8_t(vFirst ? p.u : p.v);
        }
}

// Each entry joins a member to its size limits, output size and reference, so a new member needs
// only an entry here to be covered by the sweep and the refusal test.
const std::vector<RawCase>& raw_cases() {
    static const std::vector<RawCase> cases = {
        {"YUV420", mcvColorRGB888toYUV420u8, 2, 2,
         [](int w, int h) { return size_t(w) * h + 2 * size_t(ceil2(w)) * ceil2(h); },
         [](const RgbImage& img, uint8_t* out) {
             ref_luma(img, out);
             // Unlike the semi-planar and 4:2:2 outputs, this one rounds the chroma width up. At w
             // = 15 a chroma row has 8 samples, the last taken from column 14, which has no
             // right-hand neighbour.
             const int cw = ceil2(img.w), ch = ceil2(img.h);
             uint8_t* u = out + size_t(img.w) * img.h;
             uint8_t* v = u + size_t(cw) * ch;
             for (int k = 0; k < ch; ++k)
                 for (int i = 0; i < cw; ++i) {
                     const Yuv p = ref_yuv(img.at(2 * i, 2 * k));
                     u[size_t(k) * cw + i] = uint8_t(p.u);
                     v[size_t(k) * cw + i] = uint8_t(p.v);
                 }
         }},
        {"NV21", mcvColorRGB888toNV21u8, 2, 2, [](int w, int h) { return size_t(w) * h + size_t(w) * ceil2(h); },
         [](const RgbImage& img, uint8_t* out) { ref_semi(img, out, true); }},
        {"NV12", mcvColorRGB888toNV12u8, 2, 2, [](int w, int h) { return size_t(w) * h + size_t(w) * ceil2(h); },
         [](const RgbImage& img, uint8_t* out) { ref_semi(img, out, false); }},
        {"YUYV", mcvColorRGB888toYUYVu8, 2, 1, [](int w, int h) { return size_t(2) * w * h; },
         [](const RgbImage& img, uint8_t* out) { ref_packed422(img, out, "YUyV"); }},
        {"YVYU", mcvColorRGB888toYVYUu8, 2, 1, [](int w, int h) { return size_t(2) * w * h; },
         [](const RgbImage& img, uint8_t* out) { ref_packed422(img, out, "YVyU"); }},
        {"UYVY", mcvColorRGB888toUYVYu8, 2, 1, [](int w, int h) { return size_t(2) * w * h; },
         [](const RgbImage& img, uint8_t* out) { ref_packed422(img, out, "UYVy"); }},
        {"VYUY", mcvColorRGB888toVYUYu8, 2, 1, [](int w, int h) { return size_t(2) * w * h; },
         [](const RgbImage& img, uint8_t* out) { ref_packed422(img, out, "VYUy"); }},
        {"I422H", mcvColorRGB888toI422Hu8, 2, 1, [](int w, int h) { return size_t(w) * h + 2 * size_t(w / 2) * h; },
         [](const RgbImage& img, uint8_t* out) {
             ref_luma(img, out);
             // Here the chroma width rounds down while the height is not halved: a 15x3 image has
             // two planes of 7 x 3 bytes after its 45 luma bytes.
             const int cw = img.w / 2;
             uint8_t* u = out + size_t(img.w) * img.h;
             uint8_t* v = u + size_t(cw) * img.h;
             for (int y = 0; y < img.h; ++y)
                 for (int i = 0; i < cw; ++i) {
                     const Yuv p = ref_yuv(img.at(2 * i, y));
                     u[size_t(y) * cw + i] = uint8_t(p.u);
                     v[size_t(y) * cw + i] = uint8_t(p.v);
                 }
         }},
        {"YV24", mcvColorRGB888toYV24u8, 1, 1, [](int w, int h) { return size_t(3) * w * h; },
         [](const RgbImage& img, uint8_t* out) {
             // No subsampling: three full planes of n bytes in the order Y, U, V, which is why
             // sizes down to 1x1 are accepted.
             const size_t n = size_t(img.w) * img.h;
             for (size_t i = 0; i < n; ++i) {
                 const Yuv p = ref_yuv(img.px[i]);
                 out[i] = uint8_t(p.y);
                 out[n + i] = uint8_t(p.u);
                 out[2 * n + i] = uint8_t(p.v);
             }
         }},
    };
    return cases;
}

TEST(RgbToYuv, RawMembersMatchReferenceAcrossWidthsAndOddHeights) {
    for (const RawCase& c : raw_cases()) {
        // The widths run over 16 and 32 with neighbours on both sides, so code that works in
        // blocks is tried with full blocks, with leftovers and with less than a block of 16.
        for (int w = 14; w <= 33; ++w) {
            for (int h : {1, 2, 3, 5, 6}) {
                if (w < c.minW || h < c.minH) continue;
                SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
                const RgbImage img = random_rgb(w, h, uint32_t(w * 131 + h));
                const std::vector<uint8_t> src = pack(img, "BGR", 3 * w);
                // want is copied from out before the member runs, so both start with the same
                // pattern. A byte that the reference leaves alone must then be left alone by the
                // member too.
                std::vector<uint8_t> out = sentinel(c.bytes(w, h)), want = out;
                ASSERT_EQ(c.fn(src.data(), out.data(), w, h), 0);
                c.ref(img, want.data());
                ASSERT_EQ(out, want);
            }
        }
    }
}

TEST(RgbToYuv, RawMembersRefuseSizesBelowTheirMinimumAndNullBuffers) {
    uint8_t src[64] = {}, dst[64];
    for (const RawCase& c : raw_cases()) {
        SCOPED_TRACE(c.name);
        std::memset(dst, 0x77, sizeof dst);
        // One side at a time is too small while the other is 2, which each member accepts, so a
        // missing check on either side shows up. For a minimum of 1 this passes a size of 0.
        EXPECT_EQ(c.fn(src, dst, c.minW - 1, 2), MCV_ERR_PARAM);
        EXPECT_EQ(c.fn(src, dst, 2, c.minH - 1), MCV_ERR_PARAM);
        EXPECT_EQ(c.fn(nullptr, dst, 4, 4), MCV_ERR_NULL);
        EXPECT_EQ(c.fn(src, nullptr, 4, 4), MCV_ERR_NULL);
        EXPECT_EQ(c.fn(nullptr, dst, 0, 0), MCV_ERR_NULL);  // the null check comes first
        // Looks at the buffer after all five refused calls: a refusal must come before the first
        // write.
        for (uint8_t b : dst) ASSERT_EQ(b, 0x77);
    }
    // One row is enough for the 4:2:2 outputs, not for 4:2:0.
    EXPECT_EQ(mcvColorRGB888toYUYVu8(src, dst, 4, 1), 0);
    EXPECT_EQ(mcvColorRGB888toYUV420u8(src, dst, 4, 1), MCV_ERR_PARAM);
}

TEST(RgbToYuv, ChromaOfA2x2BlockIsItsTopLeftPixel) {
    // Four different pixels (B, G, R order); only the top-left one's colour reaches the chroma.
    const uint8_t src[12] = {0, 0, 255, 0, 255, 0, /* row 1 */ 255, 0, 0, 50, 60, 70};
    // Four luma bytes, then one chroma pair. NV21 stores V before U, and YUV420 has the U plane
    // before the V plane, hence the swapped expectations at indexes 4 and 5.
    uint8_t nv21[6] = {}, yuv420[6] = {};
    ASSERT_EQ(mcvColorRGB888toNV21u8(src, nv21, 2, 2), 0);
    ASSERT_EQ(mcvColorRGB888toYUV420u8(src, yuv420, 2, 2), 0);
    EXPECT_EQ(nv21[4], 255);  // V of pure red, clamped
    EXPECT_EQ(nv21[5], 90);
    EXPECT_EQ(yuv420[4], 90);
    EXPECT_EQ(yuv420[5], 255);
    EXPECT_EQ(nv21[0], 75);
    EXPECT_EQ(nv21[1], 151);
    EXPECT_EQ(nv21[2], 27);
}

// Eighteen pixels are nine pairs, two pixels more than a block of 16, so the last pair falls
// outside such a block. The order is spelled out here rather than taken from ref_packed422.
TEST(RgbToYuv, VyuyWritesEveryPairOfAnEighteenPixelRowInOrder) {
    const RgbImage img = random_rgb(18, 1, 99);
    const std::vector<uint8_t> src = pack(img, "BGR", 54);
    std::vector<uint8_t> out(36, 0);
    ASSERT_EQ(mcvColorRGB888toVYUYu8(src.data(), out.data(), 18, 1), 0);
    for (int i = 0; i < 9; ++i) {
        const Yuv p = ref_yuv(img.at(2 * i, 0));
        EXPECT_EQ(out[4 * i], p.v) << i;
        EXPECT_EQ(out[4 * i + 1], p.y) << i;
        EXPECT_EQ(out[4 * i + 2], p.u) << i;
        EXPECT_EQ(out[4 * i + 3], ref_yuv(img.at(2 * i + 1, 0)).y) << i;
    }
}

// An odd height's last chroma row belongs to the U plane: the V plane starts after ceil(h/2) rows.
TEST(RgbToYuv, Yuv420OfOddHeightKeepsThePlanesApart) {
    const int w = 4, h = 3;
    const RgbImage img = random_rgb(w, h, 5);
    const std::vector<uint8_t> src = pack(img, "BGR", 3 * w);
    std::vector<uint8_t> out(size_t(w) * h + 2 * 2 * 2, 0);  // exact size: ASan sees any overrun
    ASSERT_EQ(mcvColorRGB888toYUV420u8(src.data(), out.data(), w, h), 0);
    // For 4x3 the luma takes bytes 0 to 11, U 12 to 15 and V 16 to 19. If the chroma height were
    // rounded down to 1, V would start at byte 14 and overwrite u[2].
    const uint8_t* u = out.data() + 12;
    const uint8_t* v = u + 4;
    EXPECT_EQ(u[2], ref_yuv(img.at(0, 2)).u);  // last chroma row, from image row 2
    EXPECT_EQ(v[0], ref_yuv(img.at(0, 0)).v);  // V's first row is intact
    EXPECT_EQ(v[3], ref_yuv(img.at(2, 2)).v);
}

TEST(RgbToYuv, RepackingMembersMatchReference) {
    struct Case {
        const char* name;
        RawFn fn;
        // minSide limits width and height alike; outBpp is the number of bytes per output pixel.
        int minSide, outBpp;
        std::function<void(const uint8_t* p, uint8_t* d)> ref;  // one pixel
    };
    // Packs 5, 6 and 5 bits with hi on top and stores the low byte first, whatever the byte order
    // of the machine. The low bits of each component are cut off, not rounded.
    auto w565 = [](uint8_t* d, int hi, int mid, int lo) {
        const int v = ((hi >> 3) << 11) | ((mid >> 2) << 5) | (lo >> 3);
        d[0] = uint8_t(v & 0xFF);
        d[1] = uint8_t(v >> 8);
    };
    // The 565 entries hold w565 by reference, so this table must stay in the function where the
    // lambda lives. Each reference goes by byte position: p[0] is the first byte in memory,
    // whichever colour the member's name puts there.
    const Case cases[] = {
        {"RGB888toRGB565", mcvColorRGB888toRGB565u8, 1, 2, [&](const uint8_t* p, uint8_t* d) { w565(d, p[2], p[1], p[0]); }},
        {"RGB888toBGR565", mcvColorRGB888toBGR565u8, 2, 2, [&](const uint8_t* p, uint8_t* d) { w565(d, p[0], p[1], p[2]); }},
        {"BGR888toRGB565", mcvColorBGR888toRGB565u8, 2, 2, [&](const uint8_t* p, uint8_t* d) { w565(d, p[0], p[1], p[2]); }},
        {"RGB888toBGR888", mcvColorRGB888toBGR888u8, 1, 3,
         [](const uint8_t* p, uint8_t* d) { d[0] = p[2], d[1] = p[1], d[2] = p[0]; }},
        {"BGR888toARGB8888", mcvColorBGR888toARGB8888u8, 1, 4,
         [](const uint8_t* p, uint8_t* d) { d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255; }},
    };
    for (const Case& c : cases) {
        for (int w : {1, 2, 14, 17, 32}) {
            for (int h : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
                const RgbImage img = random_rgb(w, h, uint32_t(w + 7 * h));
                const std::vector<uint8_t> src = pack(img, "BGR", 3 * w);
                std::vector<uint8_t> out = sentinel(size_t(c.outBpp) * w * h), want = out;
                // Two of the members take nothing below 2x2, so a width or height of 1 must be
                // refused with the output left as it was.
                if (w < c.minSide || h < c.minSide) {
                    EXPECT_EQ(c.fn(src.data(), out.data(), w, h), MCV_ERR_PARAM);
                    EXPECT_EQ(out, want);
                    continue;
                }
                ASSERT_EQ(c.fn(src.data(), out.data(), w, h), 0);
                for (int i = 0; i < w * h; ++i) c.ref(&src[3 * size_t(i)], &want[size_t(c.outBpp) * i]);
                ASSERT_EQ(out, want);
            }
        }
        EXPECT_EQ(c.fn(nullptr, nullptr, 4, 4), MCV_ERR_NULL);
    }
    // Traced through the packing: 255 >> 3 = 31 gives 0xF800, 128 >> 2 = 32 gives 0x0400 and 8 >>
    // 3 = 1 gives 0x0001, together 0xFC01.
    const uint8_t px[3] = {8, 128, 255};  // B, G, R
    uint8_t d[2];
    ASSERT_EQ(mcvColorRGB888toRGB565u8(px, d, 1, 1), 0);
    EXPECT_EQ(d[0] | (d[1] << 8), 0xFC01);
}

// ---- Descriptor members -----------------------------------------------------------------------

using DescFn = int32_t (*)(const QimrImage*, QimrImage*);

// Planes of a destination in separate exact-size blocks: rows-1 pitches plus one row.
struct Planes {
    std::vector<uint8_t> p[3];
    int pitch[3] = {0, 0, 0};
    void make(int k, int rows, int pitch_, int rowBytes) {
        pitch[k] = pitch_;
        // With 3 rows of 16 bytes at a pitch of 19 the block has 2 * 19 + 16 = 54 bytes. No
        // padding follows the last row, so writing a full pitch there leaves the block.
        p[k] = sentinel(rows > 0 ? size_t(rows - 1) * pitch_ + rowBytes : 0);
    }
    // The descriptor points into this object's vectors, so the Planes must outlive it and make
    // must not be called again in between. Planes that were never made become null pointers.
    QimrImage image(uint32_t fmt, int w, int h) {
        QimrImage img{fmt, w, h, {}, {}};
        for (int k = 0; k < 3; ++k) {
            img.ppu8Plane[k] = p[k].empty() ? nullptr : p[k].data();
            img.pi32Pitch[k] = pitch[k];
        }
        return img;
    }
};

struct DescCase {
    const char* name;
    DescFn fn;
    uint32_t srcFmt, dstFmt;
    const char* order;  // source memory order
    bool pitched;       // source and destination pitches honoured (padded in the test)
    // Allocates the planes the member writes, at their exact sizes. It runs once for the output
    // and once for the expected planes, so both start out equal.
    std::function<void(Planes&, int w, int h, bool pitched)> layout;
    std::function<void(const RgbImage&, Planes&)> ref;
};

// Offsets come from the image width and not from d.pitch, because the 4:2:0 members are expected
// to write tight rows whatever pitch the descriptor gives.
void ref_420_desc(const RgbImage& img, Planes& d, int kind /* 0 NV21, 1 NV12, 2 I420 */) {
    const int w = img.w, h = img.h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.p[0][size_t(y) * w + x] = uint8_t(ref_yuv(img.at(x, y)).y);
    for (int k = 0; k < ceil2(h); ++k)
        for (int i = 0; i < w / 2; ++i) {
            const Yuv c = ref_yuv(img.at(2 * i, 2 * k));
            if (kind == 2) {
                d.p[1][size_t(k) * (w / 2) + i] = uint8_t(c.u);
                d.p[2][size_t(k) * (w / 2) + i] = uint8_t(c.v);
            } else {
                d.p[1][size_t(k) * w + 2 * i] = uint8_t(kind == 0 ? c.v : c.u);
                d.p[1][size_t(k) * w + 2 * i + 1] = uint8_t(kind == 0 ? c.u : c.v);
            }
        }
}

// Chroma is halved across but not down: each image row has its own row of U, V pairs. Offsets use
// the pitches of the planes, which serves both the tight and the padded layout.
void ref_lpi_desc(const RgbImage& img, Planes& d, bool q5) {
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) d.p[0][size_t(y) * d.pitch[0] + x] = uint8_t(ref_yuv(img.at(x, y), q5).y);
        for (int i = 0; i < img.w / 2; ++i) {
            const Yuv c = ref_yuv(img.at(2 * i, y), q5);
            d.p[1][size_t(y) * d.pitch[1] + 2 * i] = uint8_t(c.u);
            d.p[1][size_t(y) * d.pitch[1] + 2 * i + 1] = uint8_t(c.v);
        }
    }
}

const std::vector<DescCase>& desc_cases() {
    auto semi = [](Planes& d, int w, int h, bool) {
        d.make(0, h, w, w);
        d.make(1, ceil2(h), w, w);
    };
    // The sources lie in memory as B, G, R, A except in the last entry, which starts with R. That
    // entry is also the only one that honours pitches and uses the second chroma scale; its luma
    // and chroma pitches differ, so neither can stand in for the other.
    static const std::vector<DescCase> cases = {
        {"RGBA8888toNV21", mcvColorRGBA8888toNV21u8, QIMR_PAF_RGBA8888, QIMR_PAF_NV21, "BGRA", false, semi,
         [](const RgbImage& img, Planes& d) { ref_420_desc(img, d, 0); }},
        {"RGBA8888toNV12", mcvColorRGBA8888toNV12u8, QIMR_PAF_RGBA8888, QIMR_PAF_NV12, "BGRA", false, semi,
         [](const RgbImage& img, Planes& d) { ref_420_desc(img, d, 1); }},
        {"RGBA8888toI420", mcvColorRGBA8888toI420u8, QIMR_PAF_RGBA8888, QIMR_PAF_I420, "BGRA", false,
         [](Planes& d, int w, int h, bool) {
             d.make(0, h, w, w);
             d.make(1, ceil2(h), w / 2, w / 2);
             d.make(2, ceil2(h), w / 2, w / 2);
         },
         [](const RgbImage& img, Planes& d) { ref_420_desc(img, d, 2); }},
        {"BGRA8888toLPI422H", mcvColorBGRA8888toLPI422Hu8, QIMR_PAF_BGRA8888, QIMR_PAF_LPI422H, "BGRA", false,
         [](Planes& d, int w, int h, bool) {
             d.make(0, h, w, w);
             d.make(1, h, w, w);
         },
         [](const RgbImage& img, Planes& d) { ref_lpi_desc(img, d, false); }},
        {"RGBA8888toLPI422H", mcvColorRGBA8888toLPI422Hu8, QIMR_PAF_RGBA8888_2, QIMR_PAF_LPI422H, "RGBA", true,
         [](Planes& d, int w, int h, bool) {
             d.make(0, h, w + 3, w);
             d.make(1, h, w + 5, w);
         },
         [](const RgbImage& img, Planes& d) { ref_lpi_desc(img, d, true); }},
    };
    return cases;
}

TEST(RgbToYuv, DescriptorMembersMatchReferenceAcrossWidthsAndOddHeights) {
    for (const DescCase& c : desc_cases()) {
        for (int w = 14; w <= 33; ++w) {
            for (int h : {1, 2, 3, 5, 7}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
                const RgbImage img = random_rgb(w, h, uint32_t(w * 17 + h));
                // Packed members get a pitch that is wrong on purpose: they must not read it.
                const int srcPitch = c.pitched ? 4 * w + 8 : 4 * w + 12;
                // For members that ignore pitches the pixels are packed tight while the descriptor
                // claims 12 bytes more per row. Following the descriptor would read shifted pixels
                // from the second row on.
                std::vector<uint8_t> srcBuf = pack(img, c.order, c.pitched ? srcPitch : 4 * w);
                QimrImage src{c.srcFmt, w, h, {srcBuf.data()}, {srcPitch}};
                Planes out, want;
                c.layout(out, w, h, c.pitched);
                c.layout(want, w, h, c.pitched);
                QimrImage dst = out.image(c.dstFmt, w, h);
                // Only the descriptor is changed; the planes keep their true pitch for the
                // reference. A member that used the altered value would shift its rows or run past
                // the exact-size block.
                if (!c.pitched)
                    for (int k = 0; k < 3; ++k) dst.pi32Pitch[k] += 9;
                ASSERT_EQ(c.fn(&src, &dst), 0);
                c.ref(img, want);
                // Whole blocks are compared, so padding between rows counts too. Planes that the
                // format does not use are empty on both sides and compare equal.
                for (int k = 0; k < 3; ++k) ASSERT_EQ(out.p[k], want.p[k]) << "plane " << k;
            }
        }
    }
}

TEST(RgbToYuv, DescriptorMembersCheckNullFormatAndSizesBeforeWriting) {
    for (const DescCase& c : desc_cases()) {
        SCOPED_TRACE(c.name);
        const int w = 16, h = 6;
        const RgbImage img = random_rgb(w, h, 3);
        std::vector<uint8_t> srcBuf = pack(img, c.order, 4 * w);
        QimrImage src{c.srcFmt, w, h, {srcBuf.data()}, {4 * w}};
        Planes out;
        c.layout(out, w, h, c.pitched);
        // A deep copy of the prefilled planes. dst points into out, so any write by a member shows
        // up as a difference from this copy.
        const Planes untouched = out;
        auto unchanged = [&] {
            for (int k = 0; k < 3; ++k)
                if (out.p[k] != untouched.p[k]) return false;
            return true;
        };
        QimrImage dst = out.image(c.dstFmt, w, h);

        EXPECT_EQ(c.fn(nullptr, &dst), MCV_ERR_NULL);
        QimrImage wrongSrc = src;
        wrongSrc.u32PixelFormat = c.dstFmt;
        // The call has two faults, a wrong source format and a null destination. The null result
        // proves which check runs first.
        EXPECT_EQ(c.fn(&wrongSrc, nullptr), MCV_ERR_NULL);  // null before formats
        EXPECT_EQ(c.fn(&wrongSrc, &dst), MCV_ERR_PARAM);
        QimrImage wrongDst = dst;
        wrongDst.u32PixelFormat = c.srcFmt;
        EXPECT_EQ(c.fn(&src, &wrongDst), MCV_ERR_PARAM);
        // A destination smaller than the source is refused (it would be overrun).
        QimrImage shortDst = dst;
        shortDst.i32Height = h - 1;
        EXPECT_EQ(c.fn(&src, &shortDst), MCV_ERR_PARAM);
        QimrImage narrowDst = dst;
        // The width is reduced by a whole pair, 16 to 14, so it stays even and the refusal can
        // only be about being narrower than the source.
        narrowDst.i32Width = w - 2;
        EXPECT_EQ(c.fn(&src, &narrowDst), MCV_ERR_PARAM);
        // A source height of 0 converts nothing and succeeds.
        QimrImage empty = src;
        empty.i32Height = 0;
        EXPECT_EQ(c.fn(&empty, &dst), 0);
        // Covers the refused calls and the empty one together, as all of them were given the same
        // planes.
        EXPECT_TRUE(unchanged());
    }
}

TEST(RgbToYuv, AlphaByteOfTheSourceHasNoEffect) {
    const int w = 16, h = 4;
    RgbImage a = random_rgb(w, h, 21), b = a;
    // Both images have the same colours, and inverting turns over all eight bits of each alpha. If
    // alpha entered the luma or chroma sums, or were taken for a colour byte, the two outputs
    // would differ.
    for (auto& p : b.px) p.a = uint8_t(~p.a);
    std::vector<uint8_t> sa = pack(a, "BGRA", 4 * w), sb = pack(b, "BGRA", 4 * w);
    std::vector<uint8_t> ya(size_t(w) * h), yb(ya.size()), ca(size_t(w) * h / 2), cb(ca.size());
    QimrImage srcA{QIMR_PAF_RGBA8888, w, h, {sa.data()}, {4 * w}};
    QimrImage srcB{QIMR_PAF_RGBA8888, w, h, {sb.data()}, {4 * w}};
    QimrImage dstA{QIMR_PAF_NV21, w, h, {ya.data(), ca.data()}, {w, w}};
    QimrImage dstB{QIMR_PAF_NV21, w, h, {yb.data(), cb.data()}, {w, w}};
    ASSERT_EQ(mcvColorRGBA8888toNV21u8(&srcA, &dstA), 0);
    ASSERT_EQ(mcvColorRGBA8888toNV21u8(&srcB, &dstB), 0);
    EXPECT_EQ(ya, yb);
    EXPECT_EQ(ca, cb);
}

}  // namespace
