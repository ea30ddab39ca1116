/*
 * Tests the conversion of BGR888, both 565 layouts and I420 to bytes in H, S, L order. ref_hsl
 * does the arithmetic with 16-bit reciprocals and floor division, and its results are fixed by a
 * table of worked cases before the converters are compared with it. I420 pixels go through
 * ref_i420_bgr first, and 565 words are widened to bytes. The width sweeps fill the expected
 * buffer from a copy of the sentinel-filled output, so padding and skipped columns are compared
 * along with the pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zvt_vision.h"

namespace {

// ---- Reference from the formulas --------------------------------------------------------------

int64_t floor_div(int64_t a, int64_t b) {
    // C++ division truncates towards zero, so an inexact negative quotient is one too high: -7 / 2
    // is -3, and this returns -4.
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
uint8_t clamp8(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// 65536 / n in whole numbers, capped at 65535 for n = 1; n = 0 also gives 65535 instead of
// dividing by zero. The cap shows in (0, 0, 1), where saturation is 65535 * 255 / 65536 = 254, not
// 255.
int64_t recip(int n) { return n < 2 ? 65535 : 65536 / n; }

struct Hsl {
    uint8_t h, s, l;
    bool operator==(const Hsl&) const = default;
};

Hsl ref_hsl(int b, int g, int r) {
    int mx, mn, base, d;
    // The order of the tests settles ties: red equal to blue counts as red, while red equal to
    // green, or green equal to blue, counts as green. Each branch sets the hue base 0, 85 or 170
    // and the difference that moves away from it.
    if (r > g && r >= b) {
        mx = r, mn = std::min(g, b), base = 0, d = b - g;
    } else if (g >= b) {
        mx = g, mn = std::min(r, b), base = 85, d = r - b;
    } else {
        mx = b, mn = std::min(r, g), base = 170, d = g - r;
    }
    const uint8_t l = uint8_t((mx + mn + 1) / 2);
    // Greys have no hue, so they get the fixed value 170. Leaving here also means delta and den
    // are at least 1 below.
    if (mx == mn) return {170, 0, l};
    const int delta = mx - mn;
    // Saturation is relative to the nearer end of the lightness range. For (254, 254, 255) l is
    // 255, so den = 510 - 509 = 1.
    const int den = l < 128 ? mx + mn : 510 - mx - mn;
    const int64_t s = recip(den) * (255 * delta + den / 2) / 65536;
    // The floor matters when d is negative. For B, G, R = (255, 0, 254), d = -254 and the quotient
    // -41.3 becomes -42, giving hue 170 + 42 = 212; truncation would give 211.
    const int64_t hq = floor_div(recip(delta) * (42 * d + delta / 2), 65536);
    // Hue is clamped, not wrapped: (255, 0, 255) would be 0 - 42 and becomes 0.
    return {clamp8(base - hq), clamp8(s), l};
}

// q14 with a single rounding.
void ref_i420_bgr(int y, int u, int v, int* bgr) {
    const int du = u - 128, dv = v - 128;
    // Adding 8192, half of 16384, before the floor rounds to nearest. With u = v = 128 all three
    // channels equal y. Results outside 0..255 are clamped.
    bgr[0] = clamp8(floor_div(16384 * y + 29049 * du + 8192, 16384));
    bgr[1] = clamp8(floor_div(16384 * y - 5636 * du - 11698 * dv + 8192, 16384));
    bgr[2] = clamp8(floor_div(16384 * y + 22987 * dv + 8192, 16384));
}

// Small xorshift generator. The state must not start at 0, because it would stay 0 for ever.
struct Rng {
    uint32_t s;
    uint8_t next() {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return uint8_t(s >> 7);
    }
    // Half the time a value from a small set, so that ties between channels are frequent.
    uint8_t channel() {
        static const uint8_t kTies[] = {0, 1, 127, 128, 254, 255};
        const uint8_t a = next();
        return (a & 1) ? kTies[next() % 6] : next();
    }
};

constexpr uint8_t kSentinel = 0xEE;

// pitch is in bytes, three per pixel.
Hsl at(const std::vector<uint8_t>& d, int pitch, int x, int r) {
    const uint8_t* p = &d[size_t(r) * pitch + size_t(x) * 3];
    return {p[0], p[1], p[2]};
}

// ---- Worked examples ---------------------------------------------------------------------------

struct Case {
    uint8_t b, g, r;
    Hsl hsl;
};
// Fields are B, G, R and then the expected H, S, L. For (10, 20, 30), recip(20) = 3276 and 3276 *
// -410 / 65536 floors to -21, so hue is 21; saturation is 1638 * 5120 / 65536 = 127.
const Case kCases[] = {
    {100, 100, 100, {170, 0, 100}}, {0, 0, 255, {0, 255, 128}},     {0, 255, 0, {85, 255, 128}},
    {255, 0, 0, {170, 255, 128}},   {0, 255, 255, {43, 255, 128}},   {255, 0, 255, {0, 255, 128}},
    {255, 0, 254, {212, 255, 128}}, {0, 0, 1, {0, 254, 1}},          {254, 254, 255, {0, 254, 255}},
    {255, 255, 254, {127, 254, 255}}, {10, 20, 30, {21, 127, 20}},   {30, 20, 10, {149, 127, 20}},
    {0, 0, 0, {170, 0, 0}},         {255, 255, 255, {170, 0, 255}},
};

TEST(Hsl, ReferenceGivesTheWorkedExamples) {
    for (const Case& c : kCases)
        EXPECT_EQ(ref_hsl(c.b, c.g, c.r), c.hsl) << int(c.b) << "," << int(c.g) << "," << int(c.r);
}

TEST(Hsl, Bgr888GivesTheWorkedExamples) {
    // One case per column, three identical rows; 14 columns take one bulk step and a tail.
    constexpr int w = int(sizeof kCases / sizeof kCases[0]), h = 3;
    std::vector<uint8_t> src(size_t(3) * w * h), dst(src.size());
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &src[(size_t(r) * w + x) * 3];
            p[0] = kCases[x].b, p[1] = kCases[x].g, p[2] = kCases[x].r;
        }
    // Height comes before width here and in the 565 converters, but the I420 converter takes width
    // first. Pitches are in bytes.
    ASSERT_EQ(mcvColorBGR888toHSL888u8(src.data(), dst.data(), h, w, 3 * w, 3 * w), 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) EXPECT_EQ(at(dst, 3 * w, x, r), kCases[x].hsl) << "case " << x;
}

TEST(Hsl, The565ConvertersWidenByShiftingAndSwapRedAndBlue) {
    struct W {
        uint16_t word;
        Hsl bgr565, rgb565;
    };
    // Plain shifts leave the low bits zero, so 0xFFFF widens to (248, 252, 248) and not to white.
    // Green leads by 4, hence hue 85, lightness 250 and saturation 6553 * 1025 / 65536 = 102. In
    // 0xF800 the high field is 248: red for BGR565 with hue 0, blue for RGB565 with hue 170.
    const W words[] = {
        {0xFFFF, {85, 102, 250}, {85, 102, 250}},
        {0xF800, {0, 255, 124}, {170, 255, 124}},
        {0x0000, {170, 0, 0}, {170, 0, 0}},
    };
    for (const W& c : words) {
        std::vector<uint16_t> src(9, c.word);
        std::vector<uint8_t> d1(27), d2(27);
        // The source pitch of 6 is in bytes although the pointer is to 16-bit words.
        ASSERT_EQ(mcvColorBGR565toHSL888u8(src.data(), d1.data(), 3, 3, 6, 9), 0);
        ASSERT_EQ(mcvColorRGB565toHSL888u8(src.data(), d2.data(), 3, 3, 6, 9), 0);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(at(d1, 9, i % 3, i / 3), c.bgr565) << std::hex << c.word;
            EXPECT_EQ(at(d2, 9, i % 3, i / 3), c.rgb565) << std::hex << c.word;
        }
    }
}

TEST(Hsl, I420NeutralGreyGivesHue170SaturationZero) {
    const int w = 20, h = 5;
    // Five luma rows need three chroma rows, the last one serving a single row.
    std::vector<uint8_t> y(size_t(w) * h, 128), u(size_t(w / 2) * 3, 128), v = u;
    std::vector<uint8_t> dst(size_t(3) * w * h);
    ASSERT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), v.data(), w, h, dst.data(), w, w / 2, 3 * w), 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) EXPECT_EQ(at(dst, 3 * w, x, r), (Hsl{170, 0, 128}));
}

// ---- Agreement with the reference --------------------------------------------------------------

TEST(Hsl, PerPixelRuleMatchesTheReferenceOverWholeChannelPlanes) {
    // Every (B, G) pair for a handful of red values, the tie and clamp edges included.
    const int w = 256, h = 256;
    std::vector<uint8_t> src(size_t(3) * w * h), dst(src.size());
    // Column is B and row is G, so each pass covers all 65536 pairs for one red value.
    for (int red : {0, 1, 85, 128, 200, 254, 255}) {
        for (int g = 0; g < h; ++g)
            for (int b = 0; b < w; ++b) {
                uint8_t* p = &src[(size_t(g) * w + b) * 3];
                p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(red);
            }
        ASSERT_EQ(mcvColorBGR888toHSL888u8(src.data(), dst.data(), h, w, 3 * w, 3 * w), 0);
        for (int g = 0; g < h; ++g)
            for (int b = 0; b < w; ++b)
                ASSERT_EQ(at(dst, 3 * w, b, g), ref_hsl(b, g, red)) << b << "," << g << "," << red;
    }
}

TEST(Hsl, Bgr888MatchesTheReferenceAtEveryWidthFrom3To33) {
    uint32_t seed = 11;
    for (int w = 3; w <= 33; ++w)
        for (int h : {3, 4, 5}) {
            Rng rng{seed++};
            // Source and destination pitches differ, so mixing them up would show.
            const int sp = 3 * w + 2, dp = 3 * w + 5;
            // The source ends right after its last pixel, so reading padding after the final row
            // would run off the buffer.
            std::vector<uint8_t> src(size_t(h - 1) * sp + 3 * w), dst(size_t(h) * dp, kSentinel);
            for (auto& c : src) c = rng.channel();
            // Starting from the sentinel keeps the row padding in the comparison.
            std::vector<uint8_t> want = dst;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &src[size_t(r) * sp + size_t(x) * 3];
                    const Hsl e = ref_hsl(p[0], p[1], p[2]);
                    uint8_t* q = &want[size_t(r) * dp + size_t(x) * 3];
                    q[0] = e.h, q[1] = e.s, q[2] = e.l;
                }
            ASSERT_EQ(mcvColorBGR888toHSL888u8(src.data(), dst.data(), h, w, sp, dp), 0);
            ASSERT_EQ(dst, want) << w << "x" << h;
        }
}

TEST(Hsl, The565ConvertersMatchTheReferenceAtEveryWidthFrom3To33) {
    uint32_t seed = 77;
    for (bool redHigh : {true, false})
        for (int w = 3; w <= 33; ++w)
            for (int h : {3, 5}) {
                Rng rng{seed++};
                // An odd source pitch: rows need not be 16-bit aligned.
                const int sp = 2 * w + 3, dp = 3 * w + 1;
                std::vector<uint8_t> raw(size_t(h - 1) * sp + 2 * w + 1);
                for (auto& c : raw) c = rng.next();
                // Starting one byte in, together with the odd pitch, makes the row addresses
                // alternate between odd and even.
                const uint8_t* s8 = raw.data() + 1;
                std::vector<uint8_t> dst(size_t(h) * dp, kSentinel), want = dst;
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = s8 + size_t(r) * sp + size_t(x) * 2;
                        // Words are assembled from single bytes, low byte first, so the reference
                        // needs no alignment.
                        const unsigned word = p[0] | (p[1] << 8);
                        const int hi = int((word >> 11) << 3), mid = int(((word >> 5) & 63) << 2),
                                  lo = int((word & 31) << 3);
                        // ref_hsl takes blue first: the low field for BGR565, the high field for
                        // RGB565.
                        const Hsl e = redHigh ? ref_hsl(lo, mid, hi) : ref_hsl(hi, mid, lo);
                        uint8_t* q = &want[size_t(r) * dp + size_t(x) * 3];
                        q[0] = e.h, q[1] = e.s, q[2] = e.l;
                    }
                const auto* src = reinterpret_cast<const uint16_t*>(s8);
                const int32_t rc = redHigh ? mcvColorBGR565toHSL888u8(src, dst.data(), h, w, sp, dp)
                                           : mcvColorRGB565toHSL888u8(src, dst.data(), h, w, sp, dp);
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(dst, want) << (redHigh ? "BGR565 " : "RGB565 ") << w << "x" << h;
            }
}

TEST(Hsl, I420MatchesTheReferenceIncludingOddSizes) {
    // Chroma planes hold w/2 samples a row and ceil(h/2) rows in exact blocks. An odd last row takes
    // chroma row h/2; an odd last column is left as it was.
    uint32_t seed = 300;
    for (int w = 3; w <= 33; ++w)
        for (int h : {3, 4, 5, 7}) {
            Rng rng{seed++};
            // All three pitches differ from their row widths. For w = 7, h = 5 there are 3 chroma
            // samples a row and 3 chroma rows.
            const int yp = w + 3, cw = w / 2, cp = cw + 2, ch = (h + 1) / 2, dp = 3 * w + 4;
            std::vector<uint8_t> y(size_t(h - 1) * yp + w), u(size_t(ch - 1) * cp + cw), v(u.size());
            for (auto* p : {&y, &u, &v})
                for (auto& c : *p) c = rng.next();
            std::vector<uint8_t> dst(size_t(h) * dp, kSentinel), want = dst;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w / 2 * 2; ++x) {
                    int bgr[3];
                    ref_i420_bgr(y[size_t(r) * yp + x], u[size_t(r / 2) * cp + x / 2],
                                 v[size_t(r / 2) * cp + x / 2], bgr);
                    const Hsl e = ref_hsl(bgr[0], bgr[1], bgr[2]);
                    uint8_t* q = &want[size_t(r) * dp + size_t(x) * 3];
                    q[0] = e.h, q[1] = e.s, q[2] = e.l;
                }
            ASSERT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), v.data(), w, h, dst.data(), yp, cp, dp), 0);
            ASSERT_EQ(dst, want) << w << "x" << h;
        }
}

// ---- Errors ------------------------------------------------------------------------------------

TEST(Hsl, NullBuffersAndSizesBelowThreeAreRefusedWithNothingWritten) {
    std::vector<uint8_t> src(64, 100), y(16, 128), u(4, 128), v(4, 128);
    std::vector<uint16_t> s16(16, 0xFFFF);
    std::vector<uint8_t> dst(64, kSentinel);
    uint8_t* d = dst.data();
    EXPECT_EQ(mcvColorBGR888toHSL888u8(nullptr, d, 3, 3, 9, 9), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorBGR888toHSL888u8(src.data(), nullptr, 3, 3, 9, 9), MCV_ERR_NULL);
    // Height 2, then width 2: either one below 3 is refused with the parameter code, not the null
    // code.
    EXPECT_EQ(mcvColorBGR888toHSL888u8(src.data(), d, 2, 3, 9, 9), MCV_ERR_PARAM);
    EXPECT_EQ(mcvColorBGR888toHSL888u8(src.data(), d, 3, 2, 9, 9), MCV_ERR_PARAM);
    // The two 565 converters share one signature, so one loop covers both.
    for (auto* f : {mcvColorBGR565toHSL888u8, mcvColorRGB565toHSL888u8}) {
        EXPECT_EQ(f(nullptr, d, 3, 3, 6, 9), MCV_ERR_NULL);
        EXPECT_EQ(f(s16.data(), nullptr, 3, 3, 6, 9), MCV_ERR_NULL);
        EXPECT_EQ(f(s16.data(), d, 2, 3, 6, 9), MCV_ERR_PARAM);
        EXPECT_EQ(f(s16.data(), d, 3, 2, 6, 9), MCV_ERR_PARAM);
    }
    EXPECT_EQ(mcvColorI420toHSL888u8(nullptr, u.data(), v.data(), 4, 4, d, 4, 2, 12), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorI420toHSL888u8(y.data(), nullptr, v.data(), 4, 4, d, 4, 2, 12), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), nullptr, 4, 4, d, 4, 2, 12), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), v.data(), 4, 4, nullptr, 4, 2, 12), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), v.data(), 2, 4, d, 4, 2, 12), MCV_ERR_PARAM);
    EXPECT_EQ(mcvColorI420toHSL888u8(y.data(), u.data(), v.data(), 4, 2, d, 4, 2, 12), MCV_ERR_PARAM);
    for (uint8_t b : dst) ASSERT_EQ(b, kSentinel);
}

}  // namespace
