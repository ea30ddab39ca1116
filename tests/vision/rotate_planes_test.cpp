// Rotations by 90, 180 and 270 against a reference that pulls each destination element from the
// source (the inverse of the moves), on planes with padded pitches.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

// Fills each destination before the rotation and also the reference's own padding, so comparing
// whole buffers catches a byte written into the gap between rows as well as a wrong pixel.
constexpr uint8_t kSentinel = 0xCD;

// Rows are stored top to bottom, pitch bytes apart. The constructor takes the padding, not the
// pitch: w 3 with pad 3 gives pitch 6, so at(2, 1) is byte 8. Nothing checks the coordinates.
struct Plane {
    int32_t w, h, pitch;  // w in bytes
    std::vector<uint8_t> bytes;
    Plane(int32_t w_, int32_t h_, int32_t pad, uint8_t fill)
        : w(w_), h(h_), pitch(w_ + pad), bytes(size_t(w_ + pad) * size_t(h_), fill) {}
    uint8_t* at(int32_t x, int32_t y) { return &bytes[size_t(y) * pitch + size_t(x)]; }
};

// The whole buffer is handed to the generator, row padding included, and a given seed repeats the
// same plane.
Plane random_plane(int32_t w, int32_t h, int32_t pad, uint32_t seed) {
    Plane p(w, h, pad, 0);
    std::mt19937 gen(seed);
    zvt_test::fill_high_bytes(gen, p.bytes);
    return p;
}

// Destination (pair) element (c, r) pulls source element (x, y); elements are e bytes wide.
Plane ref_rotate(int32_t angle, Plane& s, int32_t e, int32_t pad) {
    // Widths are held in bytes, so dividing by e gives the element columns that the mapping below
    // works in.
    const int32_t sw = s.w / e, sh = s.h;
    const bool quarter = angle != 180;
    const int32_t dw = quarter ? sh : sw, dh = quarter ? sw : sh;
    Plane d(dw * e, dh, pad, kSentinel);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            int32_t x = 0, y = 0;
            if (angle == 90) {
                // For a 3 x 2 source the destination is 2 x 3, and its element (0, 0) pulls (0,
                // 1), the bottom-left of the source.
                x = r;
                y = sh - 1 - c;
            } else if (angle == 180) {
                x = sw - 1 - c;
                y = sh - 1 - r;
            } else {
                // With the same 3 x 2 source, (0, 0) pulls (2, 0), the top-right.
                x = sw - 1 - r;
                y = c;
            }
            // Bytes inside an element keep their order; only whole elements move.
            for (int32_t b = 0; b < e; ++b) *d.at(c * e + b, r) = *s.at(x * e + b, y);
        }
    return d;
}

void rotate(bool uv, int32_t angle, const Plane& s, Plane& d) {
    // Both entry points get widths in bytes, so a row of 3 UV pairs is passed as 6.
    if (uv)
        mcvRotateUVRestrictAngle(angle, s.bytes.data(), s.pitch, s.w, s.h, d.bytes.data(), d.pitch,
                                 d.w, d.h);
    else
        mcvRotateYRestrictAngle(angle, s.bytes.data(), s.pitch, s.w, s.h, d.bytes.data(), d.pitch,
                                d.w, d.h);
}

TEST(RotatePlanes, MatchTheReferenceForEveryAngleAndSize) {
    const struct {
        int32_t w, h;  // in elements
    } sizes[] = {{1, 1}, {3, 2}, {1, 7}, {9, 1}, {16, 16}, {17, 5}, {6, 33}};
    for (bool uv : {false, true}) {
        const int32_t e = uv ? 2 : 1;
        for (int32_t angle : {90, 180, 270}) {
            for (const auto& sz : sizes) {
                SCOPED_TRACE(testing::Message()
                             << (uv ? "UV " : "Y ") << angle << " " << sz.w << "x" << sz.h);
                // Padding of 3 here against 5 in the destination makes the pitches differ at 180,
                // so using one for the other shows up.
                Plane s = random_plane(sz.w * e, sz.h, 3, uint32_t(sz.w * 17 + sz.h + angle));
                Plane expected = ref_rotate(angle, s, e, 5);
                Plane d(expected.w, expected.h, 5, kSentinel);
                rotate(uv, angle, s, d);
                EXPECT_EQ(d.bytes, expected.bytes);  // the pitch padding included
            }
        }
    }
}

TEST(RotatePlanes, WorkedExamples) {
    // 180 on a 3 x 2 plane: the top-left source pixel lands at the bottom-right.
    Plane s(3, 2, 0, 0);
    s.bytes = {1, 2, 3, 4, 5, 6};
    Plane d(3, 2, 0, kSentinel);
    rotate(false, 180, s, d);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
    // 90 clockwise: the first source row becomes the last destination column.
    Plane q(2, 3, 0, kSentinel);
    rotate(false, 90, s, q);
    EXPECT_EQ(q.bytes, (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
    // UV by 90 keeps each pair's byte order: pairs (V0 U0)(V1 U1) over (V2 U2)(V3 U3).
    Plane uv(4, 2, 0, 0);
    uv.bytes = {10, 11, 20, 21, 30, 31, 40, 41};
    Plane uvd(4, 2, 0, kSentinel);
    rotate(true, 90, uv, uvd);
    EXPECT_EQ(uvd.bytes, (std::vector<uint8_t>{30, 31, 10, 11, 40, 41, 20, 21}));
}

TEST(RotatePlanes, FourQuarterTurnsGiveTheSourceBack) {
    Plane s = random_plane(11, 7, 0, 21);
    // Shapes alternate with each quarter turn. No plane is padded, since padding would not survive
    // the comparison with the source.
    Plane a(7, 11, 0, 0), b(11, 7, 0, 0), c(7, 11, 0, 0), d(11, 7, 0, 0);
    rotate(false, 90, s, a);
    rotate(false, 90, a, b);
    rotate(false, 90, b, c);
    rotate(false, 90, c, d);
    EXPECT_EQ(d.bytes, s.bytes);
    Plane half(11, 7, 0, 0);
    rotate(false, 180, s, half);
    // b holds two quarter turns, which must equal one half turn.
    EXPECT_EQ(half.bytes, b.bytes);
    rotate(false, 270, s, c);
    // c now holds the direct 270, so the third quarter turn is made again from b into a.
    rotate(false, 90, b, a);
    EXPECT_EQ(c.bytes, a.bytes);
}

TEST(RotatePlanes, BadArgumentsWriteNothing) {
    Plane s = random_plane(8, 4, 0, 1);
    // Large enough for the 8 x 4 source at any valid angle, leaving the angle as the only bad
    // argument in the first loop.
    Plane d(8, 8, 0, kSentinel);
    const std::vector<uint8_t> untouched = d.bytes;
    for (bool uv : {false, true}) {
        for (int32_t angle : {0, 45, -90, 360}) {
            rotate(uv, angle, s, d);
            EXPECT_EQ(d.bytes, untouched) << angle;
        }
        auto call = [&](const uint8_t* src, uint8_t* dst, int32_t angle, int32_t sw, int32_t sh,
                        int32_t dw, int32_t dh) {
            if (uv)
                mcvRotateUVRestrictAngle(angle, src, 8, sw, sh, dst, 8, dw, dh);
            else
                mcvRotateYRestrictAngle(angle, src, 8, sw, sh, dst, 8, dw, dh);
        };
        call(nullptr, d.bytes.data(), 90, 8, 4, 4, 8);
        call(s.bytes.data(), nullptr, 90, 8, 4, 4, 8);
        // Destinations too small for the rotated source.
        call(s.bytes.data(), d.bytes.data(), 90, 8, 4, uv ? 7 : 3, 8);
        call(s.bytes.data(), d.bytes.data(), 270, 8, 4, uv ? 8 : 4, uv ? 3 : 7);
        call(s.bytes.data(), d.bytes.data(), 180, 8, 4, 6, 4);
        call(s.bytes.data(), d.bytes.data(), 180, 0, 4, 8, 4);
        EXPECT_EQ(d.bytes, untouched);
    }
}

}  // namespace
