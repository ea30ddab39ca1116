// Test images for the colour front ends: a descriptor of any converter format with every plane in
// its own exact-size block and padded rows, and the 32 converter ids with their direct calls.
#ifndef ZVT_TESTS_VISION_COLOUR_TEST_IMAGES_H
#define ZVT_TESTS_VISION_COLOUR_TEST_IMAGES_H

#include <cstdint>
#include <functional>
#include <vector>

#include "zvt_vision.h"

namespace colour_test {

// Half of v rounded up, for v of zero or more: 7 rows of luma need 4 rows of chroma.
inline int ceil2(int v) { return (v + 1) / 2; }

// The byte count covers pixel data only; TestImage adds the row padding.
struct PlaneShape {
    int rows, bytes;
};

// Rows and row bytes of each plane of a w x h image of `format`; an empty list for others.
inline std::vector<PlaneShape> shapes(uint32_t format, int w, int h) {
    // For 18 x 7, NV21 gives {7, 18} and {4, 18}, as a chroma row holds 9 two-byte pairs, while
    // I420 gives {7, 18} and twice {4, 9}. I422H halves the chroma width and keeps the rows; I422V
    // does the reverse. Halved rows round up but w / 2 rounds down, so an odd width loses its last
    // chroma column in the planar formats.
    switch (format) {
        case QIMR_PAF_RGB888:
        case QIMR_PAF_BGR888: return {{h, 3 * w}};
        case QIMR_PAF_RGBA8888:
        case QIMR_PAF_BGRA8888:
        case QIMR_PAF_RGBA8888_2: return {{h, 4 * w}};
        case QIMR_PAF_YUYV: return {{h, 2 * w}};
        case QIMR_PAF_NV21:
        case QIMR_PAF_NV12: return {{h, w}, {ceil2(h), w}};
        case QIMR_PAF_LPI422H: return {{h, w}, {h, w}};
        case QIMR_PAF_I420: return {{h, w}, {ceil2(h), w / 2}, {ceil2(h), w / 2}};
        case QIMR_PAF_I422H: return {{h, w}, {h, w / 2}, {h, w / 2}};
        case QIMR_PAF_I422V: return {{h, w}, {ceil2(h), w}, {ceil2(h), w}};
        case QIMR_PAF_I444: return {{h, w}, {h, w}, {h, w}};
        default: return {};
    }
}

// Every plane padded by a few bytes a row (different per plane), so that converters honouring a
// pitch and converters taking packed rows read different bytes, and a band cut with the wrong
// row step shows.
struct TestImage {
    // The plane pointers in img point into these vectors. Resizing one after construction would
    // leave its pointer dangling.
    std::vector<uint8_t> planes[3];
    QimrImage img{};

    // With random false the seed has no effect: two images of the same format and size then start
    // out with identical bytes.
    TestImage(uint32_t format, int w, int h, bool random, uint32_t seed) {
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        const std::vector<PlaneShape> s = shapes(format, w, h);
        // The generator below can never leave a state of 0, and the + 1 keeps seed 0 from starting
        // there. The state carries on from one plane to the next, so planes do not repeat the same
        // sequence.
        uint32_t state = seed * 2654435761u + 1u;
        for (size_t k = 0; k < s.size(); ++k) {
            // For I420 at 18 x 7 the pitches are 18 + 3 = 21, 9 + 5 = 14 and 9 + 7 = 16.
            const int pitch = s[k].bytes + 3 + 2 * int(k);
            // The last row gets no padding, so the block ends with the last pixel byte: 6 * 21 +
            // 18 = 144 bytes for that luma plane. A converter that runs past the final row leaves
            // the allocation instead of landing in spare bytes.
            const size_t n = s[k].rows > 0 ? size_t(s[k].rows - 1) * pitch + s[k].bytes : 0;
            planes[k].resize(n);
            for (size_t i = 0; i < n; ++i) {
                if (random) {
                    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                    planes[k][i] = uint8_t(state >> 8);
                } else {
                    // A pattern that varies by position and plane, wrapping at 256: plane 0 starts
                    // 5, 16, 27 and plane 1 starts at 12.
                    planes[k][i] = uint8_t(i * 11 + 7 * k + 5);
                }
            }
            img.ppu8Plane[k] = planes[k].data();
            img.pi32Pitch[k] = pitch;
        }
    }
    // Copying img alone would leave the pointers on the planes of the other image, so they are set
    // again here to this object's own blocks. A write through the copy then cannot change the
    // original.
    TestImage(const TestImage& o) : img(o.img) {
        for (int k = 0; k < 3; ++k) {
            planes[k] = o.planes[k];
            img.ppu8Plane[k] = planes[k].empty() ? nullptr : planes[k].data();
        }
    }
    // A default assignment would copy the plane pointers without setting them again, leaving img
    // tied to the other object's memory.
    TestImage& operator=(const TestImage&) = delete;
    // Compares whole blocks, row padding included, so a stray write between rows counts as a
    // difference. The descriptor fields are not compared.
    bool same_bytes(const TestImage& o) const {
        for (int k = 0; k < 3; ++k)
            if (planes[k] != o.planes[k]) return false;
        return true;
    }
};

using Direct = std::function<int32_t(const QimrImage*, QimrImage*, uint8_t)>;

// The alpha flag tells whether the converter takes the alpha byte; where it is false, direct drops
// that argument.
struct IdCase {
    int32_t id;
    uint32_t src, dst;
    Direct direct;
    bool alpha;
};

// Each macro expands to two initialisers, the direct call and the alpha flag, and so fills the
// last two fields of IdCase together. The lambdas capture nothing.
#define COLOUR_TEST_PLAIN(fn) [](const QimrImage* s, QimrImage* d, uint8_t) { return fn(s, d); }, false
#define COLOUR_TEST_ALPHA(fn) [](const QimrImage* s, QimrImage* d, uint8_t a) { return fn(s, d, a); }, true

// Built on the first call and shared afterwards, so the returned reference stays valid between
// calls. Entries stand in id order, which makes an entry's index equal to its id.
inline const std::vector<IdCase>& id_cases() {
    static const std::vector<IdCase> cases = {
        {0, QIMR_PAF_NV21, QIMR_PAF_RGBA8888, COLOUR_TEST_ALPHA(mcvColorNV21toRGBA8888u8)},
        {1, QIMR_PAF_NV21, QIMR_PAF_RGB888, COLOUR_TEST_PLAIN(mcvColorNV21toRGB888u8)},
        {2, QIMR_PAF_NV21, QIMR_PAF_BGR888, COLOUR_TEST_PLAIN(mcvColorNV21toBGR888u8)},
        {3, QIMR_PAF_NV21, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorNV21toI420u8)},
        {4, QIMR_PAF_NV12, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorNV12toI420u8)},
        {5, QIMR_PAF_NV12, QIMR_PAF_RGBA8888, COLOUR_TEST_ALPHA(mcvColorNV12toRGBA8888u8)},
        {6, QIMR_PAF_I420, QIMR_PAF_RGBA8888, COLOUR_TEST_ALPHA(mcvColorI420toRGBA8888u8)},
        {7, QIMR_PAF_I420, QIMR_PAF_RGB888, COLOUR_TEST_PLAIN(mcvColorI420toRGB888u8)},
        {8, QIMR_PAF_I420, QIMR_PAF_NV21, COLOUR_TEST_PLAIN(mcvColorI420toNV21u8)},
        {9, QIMR_PAF_I420, QIMR_PAF_YUYV, COLOUR_TEST_PLAIN(mcvColorI420toYUYVu8)},
        {10, QIMR_PAF_RGBA8888, QIMR_PAF_NV21, COLOUR_TEST_PLAIN(mcvColorRGBA8888toNV21u8)},
        {11, QIMR_PAF_RGBA8888, QIMR_PAF_NV12, COLOUR_TEST_PLAIN(mcvColorRGBA8888toNV12u8)},
        {12, QIMR_PAF_RGBA8888, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorRGBA8888toI420u8)},
        {13, QIMR_PAF_I422H, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorI422HtoI420u8)},
        {14, QIMR_PAF_I422H, QIMR_PAF_NV21, COLOUR_TEST_PLAIN(mcvColorI422HtoNV21u8)},
        {15, QIMR_PAF_I422H, QIMR_PAF_NV12, COLOUR_TEST_PLAIN(mcvColorI422HtoNV12u8)},
        {16, QIMR_PAF_I422H, QIMR_PAF_YUYV, COLOUR_TEST_PLAIN(mcvColorI422HtoYUYVu8)},
        {17, QIMR_PAF_I422H, QIMR_PAF_LPI422H, COLOUR_TEST_PLAIN(mcvColorI422HtoLPI422Hu8)},
        {18, QIMR_PAF_I422V, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorI422VtoI420u8)},
        {19, QIMR_PAF_I422V, QIMR_PAF_NV21, COLOUR_TEST_PLAIN(mcvColorI422VtoNV21u8)},
        {20, QIMR_PAF_I422V, QIMR_PAF_NV12, COLOUR_TEST_PLAIN(mcvColorI422VtoNV12u8)},
        {21, QIMR_PAF_I422V, QIMR_PAF_YUYV, COLOUR_TEST_PLAIN(mcvColorI422VtoYUYVu8)},
        {22, QIMR_PAF_I422V, QIMR_PAF_LPI422H, COLOUR_TEST_PLAIN(mcvColorI422VtoLPI422Hu8)},
        {23, QIMR_PAF_I444, QIMR_PAF_I420, COLOUR_TEST_PLAIN(mcvColorI444toI420u8)},
        {24, QIMR_PAF_I444, QIMR_PAF_NV21, COLOUR_TEST_PLAIN(mcvColorI444toNV21u8)},
        {25, QIMR_PAF_I444, QIMR_PAF_NV12, COLOUR_TEST_PLAIN(mcvColorI444toNV12u8)},
        {26, QIMR_PAF_I444, QIMR_PAF_YUYV, COLOUR_TEST_PLAIN(mcvColorI444toYUYVu8)},
        {27, QIMR_PAF_I444, QIMR_PAF_LPI422H, COLOUR_TEST_PLAIN(mcvColorI444toLPI422Hu8)},
        {28, QIMR_PAF_BGRA8888, QIMR_PAF_LPI422H, COLOUR_TEST_PLAIN(mcvColorBGRA8888toLPI422Hu8)},
        {29, QIMR_PAF_LPI422H, QIMR_PAF_BGRA8888, COLOUR_TEST_ALPHA(mcvColorLPI422HtoBGRA8888u8)},
        {30, QIMR_PAF_RGBA8888_2, QIMR_PAF_LPI422H, COLOUR_TEST_PLAIN(mcvColorRGBA8888toLPI422Hu8)},
        {31, QIMR_PAF_LPI422H, QIMR_PAF_RGBA8888_2, COLOUR_TEST_ALPHA(mcvColorLPI422HtoRGBA8888u8)},
    };
    return cases;
}

#undef COLOUR_TEST_PLAIN
#undef COLOUR_TEST_ALPHA

}  // namespace colour_test

#endif
