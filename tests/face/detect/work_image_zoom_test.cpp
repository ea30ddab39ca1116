// Work-image zoom: luma and chroma mask of every drawn format, unsupported formats, the level
// rescale, the verification patch zoom at the borders, and the uncalled resizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "face/detect/face_engine_records.h"
#include "zvt_face_detect.h"

namespace {

// Drives the face detector's zoom routines on small synthetic images and compares single output
// bytes with values worked out from the sampling rule. Engine owns the buffers and image headers;
// a test calls input() to size the source and lay out its planes, then paints luma or chroma, then
// zooms. The last argument of ZoomFDAndToGray_YUV422 picks the stage: 1 draws the work image and
// chroma mask from the source, 0 draws level 0 from the work image. Destinations start at a filler
// value, so bytes outside the drawn area can be checked as untouched. The later tests call the
// patch zoom and the resizers directly on local buffers.
constexpr int32_t kN = 64;

// The engine record points at this object's own headers, and the headers at its own vectors. A
// copied or moved Engine would still point into the old object, so the tests build it in place.
struct Engine {
    // 0xEE is the "not written" marker. The ramps and mask values compared here stay clear of it,
    // so a leftover marker byte shows up as a mismatch.
    std::vector<uint8_t> work = std::vector<uint8_t>(kN * kN, 0xEE);
    std::vector<uint8_t> mask = std::vector<uint8_t>(32 * 32, 0xEE);
    std::vector<uint8_t> level = std::vector<uint8_t>(kN * kN, 0xEE);
    qzImage iwork{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, nullptr};
    qzImage imask{QZ_IMAGE_TAG, 32, 32, QZ_DEPTH_8U, 1, 32, nullptr};
    qzImage ilevel{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, nullptr};
    QimrImage src{};
    HVX_Engine e{};
    std::vector<std::vector<uint8_t>> planes;
    Engine() {
        iwork.pu8Data = work.data();
        imask.pu8Data = mask.data();
        ilevel.pu8Data = level.data();
        e.pWorkImage = &iwork;
        e.pSearchMask = &imask;
        e.apLevelImage[0] = &ilevel;
        e.pSrcImage = &src;
    }
    // An input of w x h in the format; plane bytes filled with the given values.
    void input(uint32_t format, int32_t w, int32_t h, float ratio, int32_t ww, int32_t wh) {
        src.u32PixelFormat = format;
        src.i32Width = w;
        src.i32Height = h;
        e.u32SrcFormat = format;
        e.fZoomRatio = ratio;
        e.i32WorkWidth = ww;
        e.i32WorkHeight = wh;
        // The mask has one byte per 2 x 2 block of work pixels: a 20 x 14 work image gives 10 x 7.
        // Its pitch stays 32, so a work image wider or taller than 64 needs other buffers.
        imask.i32Width = ww / 2;
        imask.i32Height = wh / 2;
        struct Plane {
            int32_t pitch, rows;
        };
        // Pitches are in bytes with no padding. Halves are integer divisions, so the subsampled
        // formats expect even sizes, which the tests here use.
        std::vector<Plane> layout;
        switch (format) {
            case QIMR_PAF_BGR888: layout = {{3 * w, h}}; break;
            case QIMR_PAF_YUYV: layout = {{2 * w, h}}; break;
            case QIMR_PAF_I420: layout = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}}; break;
            case QIMR_PAF_I422H: layout = {{w, h}, {w / 2, h}, {w / 2, h}}; break;
            case QIMR_PAF_NV12:
            case QIMR_PAF_NV21: layout = {{w, h}, {w, h / 2}}; break;
            case QIMR_PAF_LPI422H: layout = {{w, h}, {w, h}}; break;
            default: layout = {{w, h}}; break;
        }
        planes.clear();
        for (size_t i = 0; i < layout.size(); ++i) {
            // The bytes start at zero. If the outer vector grows, the inner vectors are moved and
            // keep their heap blocks, so plane pointers stored on earlier rounds stay valid.
            planes.emplace_back(size_t(layout[i].pitch) * size_t(layout[i].rows));
            src.ppu8Plane[i] = planes.back().data();
            src.pi32Pitch[i] = layout[i].pitch;
        }
    }
    // Chroma bytes of the layout: u and v everywhere.
    void chroma(uint8_t u, uint8_t v) {
        switch (src.u32PixelFormat) {
            case QIMR_PAF_I420:
            case QIMR_PAF_I422H:
                std::fill(planes[1].begin(), planes[1].end(), u);
                std::fill(planes[2].begin(), planes[2].end(), v);
                break;
            case QIMR_PAF_NV12:
            case QIMR_PAF_LPI422H:
            case QIMR_PAF_NV21: {
                // NV21 stores v before u in each pair; NV12 and LPI422H store u first.
                const bool vu = src.u32PixelFormat == QIMR_PAF_NV21;
                for (size_t i = 0; i < planes[1].size(); i += 2) {
                    planes[1][i] = vu ? v : u;
                    planes[1][i + 1] = vu ? u : v;
                }
                break;
            }
            case QIMR_PAF_YUYV:
                // Four bytes hold two pixels as luma, u, luma, v, so one chroma pair serves both
                // pixels and the luma bytes are left alone.
                for (size_t i = 0; i < planes[0].size(); i += 4) {
                    planes[0][i + 1] = u;
                    planes[0][i + 3] = v;
                }
                break;
            // Gray has no chroma to fill, so a loop over formats can call this without a special
            // case.
            default: break;
        }
    }
    void luma_ramp() {
        const int32_t w = src.i32Width;
        for (int32_t y = 0; y < src.i32Height; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The slopes differ, 3 per column and 5 per row, so swapped axes give a wrong
                // value. At 20 x 14 the largest value is 3 * 19 + 5 * 13 = 122, so the ramp does
                // not wrap; a wrap would upset interpolated results.
                const uint8_t v = uint8_t(3 * x + 5 * y);
                if (src.u32PixelFormat == QIMR_PAF_YUYV) {
                    planes[0][size_t(y) * size_t(2 * w) + size_t(2 * x)] = v;
                } else {
                    planes[0][size_t(y) * size_t(src.pi32Pitch[0]) + size_t(x)] = v;
                }
            }
    }
    // Kept blocks hold 1 and rejected ones 0, so the sum counts kept blocks. One unwritten byte
    // adds 238, more than the largest count expected here (70), so a full count also proves that
    // each mask byte was written.
    int32_t mask_sum() const {
        int32_t n = 0;
        for (int32_t y = 0; y < imask.i32Height; ++y)
            for (int32_t x = 0; x < imask.i32Width; ++x) n += mask[size_t(y) * 32 + size_t(x)];
        return n;
    }
};

TEST(InputZoom, RatioOneCopiesTheLumaOfEveryFormat) {
    for (uint32_t f : {QIMR_PAF_I420, QIMR_PAF_I422H, QIMR_PAF_NV12, QIMR_PAF_NV21, QIMR_PAF_LPI422H, QIMR_PAF_YUYV,
                       QIMR_PAF_GRAY}) {
        Engine E;
        E.input(f, 20, 14, 1.0f, 20, 14);
        E.luma_ramp();
        E.chroma(128, 128);
        ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_NONE) << std::hex << f;
        for (int32_t y = 0; y < 14; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                // In YUYV input the last column of even rows is expected to repeat its left
                // neighbour: at row 0, column 19 gives 3 * 18 = 54 instead of 57. Odd rows give
                // the true value.
                const int32_t expect_x = (f == QIMR_PAF_YUYV && !(y & 1) && x == 19) ? 18 : x;
                ASSERT_EQ(E.work[size_t(y) * kN + size_t(x)], uint8_t(3 * expect_x + 5 * y))
                    << std::hex << f << std::dec << " at " << x << "," << y;
            }
        EXPECT_EQ(E.work[20], 0xEE);  // beyond the work content nothing is written
        EXPECT_EQ(E.mask_sum(), 10 * 7) << std::hex << f;
    }
}

TEST(InputZoom, TrackImageAtRatioTwoAveragesPixelPairs) {
    // The capture engine's face check: 320x180 NV21 track images into a 160x90 work image.
    Engine E;
    // The 160 x 90 image does not fit Engine's 64 x 64 buffers, so the engine record is pointed at
    // local ones.
    std::vector<uint8_t> work(160 * 90, 0xEE), mask(80 * 45, 0xEE);
    qzImage iwork{QZ_IMAGE_TAG, 160, 90, QZ_DEPTH_8U, 1, 160, work.data()};
    qzImage imask{QZ_IMAGE_TAG, 80, 45, QZ_DEPTH_8U, 1, 80, mask.data()};
    E.e.pWorkImage = &iwork;
    E.e.pSearchMask = &imask;
    E.input(QIMR_PAF_NV21, 320, 180, 2.0f, 160, 90);
    // input() sizes Engine's own mask header, not this local one, so the local size is set here.
    imask.i32Width = 80;
    imask.i32Height = 45;
    uint32_t state = 12345;
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run. Noise, unlike
    // a ramp, exposes a tap taken from the wrong pixel.
    for (auto& p : E.planes[0]) p = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    E.chroma(128, 128);
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_NONE);
    const std::vector<uint8_t>& y = E.planes[0];
    for (int32_t j = 0; j < 90; ++j)
        for (int32_t i = 0; i < 160; ++i) {
            // Position 2i + 0.5: half-way between the pixels of each pair, in both directions.
            const size_t a = size_t(2 * j) * 320 + size_t(2 * i);
            // Truncation happens after each direction, not once at the end. Pairs (0, 1) and (1,
            // 2) give 0 and 1, then 0, while a single average of the four would give 1.
            const int32_t top = (y[a] + y[a + 1]) >> 1, bottom = (y[a + 320] + y[a + 321]) >> 1;
            ASSERT_EQ(work[size_t(j) * 160 + size_t(i)], uint8_t((top + bottom) >> 1)) << i << "," << j;
        }
    for (uint8_t m : mask) ASSERT_EQ(m, 1);
}

TEST(InputZoom, ChromaWedgeAndPlaneOrder) {
    // The two extreme colours are mirror images with opposite results, so a format read with u and
    // v swapped fails both of its cases. Neutral chroma counts as kept.
    struct Case {
        uint32_t format;
        uint8_t u, v;
        bool kept;
    } cases[] = {
        {QIMR_PAF_NV12, 255, 0, false}, {QIMR_PAF_NV21, 255, 0, false}, {QIMR_PAF_I420, 255, 0, false},
        {QIMR_PAF_I422H, 255, 0, false}, {QIMR_PAF_LPI422H, 255, 0, false}, {QIMR_PAF_YUYV, 255, 0, false},
        {QIMR_PAF_NV12, 0, 255, true},  {QIMR_PAF_NV21, 0, 255, true},  {QIMR_PAF_I420, 0, 255, true},
        {QIMR_PAF_I422H, 0, 255, true}, {QIMR_PAF_LPI422H, 0, 255, true}, {QIMR_PAF_YUYV, 0, 255, true},
        {QIMR_PAF_NV21, 128, 128, true},
    };
    for (const Case& c : cases) {
        Engine E;
        // At ratio 1.5 a 24 x 16 input gives 16 columns and 10 whole rows, hence 8 x 5 mask
        // blocks.
        E.input(c.format, 24, 16, 1.5f, 16, 10);
        E.chroma(c.u, c.v);
        ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_NONE);
        EXPECT_EQ(E.mask_sum(), c.kept ? 8 * 5 : 0) << std::hex << c.format << " u " << int(c.u);
    }
}

TEST(InputZoom, BgrLumaAndChroma) {
    struct Case {
        uint8_t c0, c1, c2, luma;
        // Bytes are blue, green, red. With weights 0.114, 0.587 and 0.299, full red gives 76.2,
        // green 149.7 and blue 29.1, each truncated. Equal channels keep their value and have
        // neutral chroma, so gray is kept.
        bool kept;
    } cases[] = {{0, 0, 255, 76, true}, {255, 0, 0, 29, false}, {0, 255, 0, 149, false}, {90, 90, 90, 90, true}};
    for (const Case& c : cases) {
        Engine E;
        E.input(QIMR_PAF_BGR888, 12, 8, 1.0f, 12, 8);
        for (size_t i = 0; i < E.planes[0].size(); i += 3) {
            E.planes[0][i] = c.c0;
            E.planes[0][i + 1] = c.c1;
            E.planes[0][i + 2] = c.c2;
        }
        ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_NONE);
        EXPECT_EQ(E.work[kN + 3], c.luma);
        EXPECT_EQ(E.mask_sum(), c.kept ? 6 * 4 : 0) << int(c.c0) << "," << int(c.c1) << "," << int(c.c2);
    }
}

TEST(InputZoom, LastSamplesStandForPositionsPastTheInput) {
    Engine E;
    // The work image is deliberately larger than the input covers: column 11 samples 11 * 1.25 +
    // 0.125 = 13.875, while the last source column is 9.
    E.input(QIMR_PAF_NV21, 10, 10, 1.25f, 12, 12);
    E.luma_ramp();
    E.chroma(128, 128);
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_NONE);
    // Column 8 samples 10.125: the last column; rows likewise.
    for (int32_t i = 8; i < 12; ++i) {
        // Row 0 samples 0.125, which adds 5 * 0.125 = 0.6 to the 27 and is truncated away; column
        // 0 likewise adds 0.4 to the 45.
        EXPECT_EQ(E.work[size_t(i)], uint8_t(3 * 9)) << i;
        EXPECT_EQ(E.work[size_t(i) * kN], uint8_t(5 * 9)) << i;
    }
    // Column 1 samples 1.5625: 3 * 1.5625 = 4.6875, truncated.
    EXPECT_EQ(E.work[1], 4);
}

TEST(InputZoom, OtherFormatsDrawNothingAndSaySo) {
    Engine E;
    E.input(QIMR_PAF_VYUY, 20, 14, 1.0f, 20, 14);
    EXPECT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_UNSUPPORTED_FORMAT);
    // The unsupported format must be refused before any drawing, so both buffers still hold only
    // the marker.
    for (uint8_t v : E.work) ASSERT_EQ(v, 0xEE);
    for (uint8_t v : E.mask) ASSERT_EQ(v, 0xEE);
    E.input(QIMR_PAF_NV21, 20, 14, 1.0f, 20, 14);
    // A supported format with a missing chroma plane is a parameter error, distinct from the
    // unsupported format above.
    E.src.ppu8Plane[1] = nullptr;
    EXPECT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 1), MERR_INVALID_PARAM);
    EXPECT_EQ(ZoomFDAndToGray_YUV422(nullptr, nullptr, 1), MERR_INVALID_PARAM);
}

TEST(LevelRescale, SampleRuleOverTheWholeWorkImage) {
    Engine E;
    for (int32_t y = 0; y < kN; ++y)
        for (int32_t x = 0; x < kN; ++x) E.work[size_t(y) * kN + size_t(x)] = uint8_t(2 * x + y);
    // Scale 1 is a plain copy, so the checks sit on the last drawn byte and on the first bytes
    // past the width and the height.
    E.e.fLevelScale = 1.0f;
    E.e.i32LevelWidth = 30;
    E.e.i32LevelHeight = 20;
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 0), MERR_NONE);
    EXPECT_EQ(E.level[size_t(19) * kN + 29], uint8_t(2 * 29 + 19));
    EXPECT_EQ(E.level[size_t(19) * kN + 30], 0xEE);
    EXPECT_EQ(E.level[size_t(20) * kN], 0xEE);
    E.e.fLevelScale = 2.0f;  // samples at 2i + 0.5
    E.e.i32LevelWidth = 32;
    E.e.i32LevelHeight = 32;
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&E.e, nullptr, 0), MERR_NONE);
    // Column 5 samples 10.5 and row 3 samples 6.5: 21 + 6.5 = 27.5, stored as 27. The corner below
    // gives 125 + 62.5 = 187.5, stored as 187.
    EXPECT_EQ(E.level[size_t(3) * kN + 5], uint8_t((2 * 10.5 + 6.5)));
    EXPECT_EQ(E.level[size_t(31) * kN + 31], uint8_t(2 * 62.5 + 62.5));
}

TEST(PatchZoom, PartsBeyondTheSourceRepeatItsEdgeAndTapsStayInside) {
    // The source is exactly its content, so a tap past it would show under the address sanitizer.
    const int32_t sw = 37, sh = 29;
    std::vector<uint8_t> src(size_t(sw) * sh);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x) src[size_t(y) * sw + size_t(x)] = uint8_t(x + 2 * y);
    std::vector<uint8_t> patch(50 * 50, 0xEE);
    // The last two arguments are the source point that lands at the patch centre (25, 25). Patch
    // column x therefore reads source column x - 22, and patch row y reads source row y - 11.
    ZoomFDYUV420Y_bilinear_rect(patch.data(), 50, src.data(), sw, sw, sh, 50, 50, 1.0f, 3, 14);
    // At scale 1 the patch is the source shifted by (left, top) = (3 - 25, 14 - 25); columns left of
    // the source repeat its column 0 and rows below it its last row, so nothing of what the patch
    // held before (a face of an earlier picture) is left.
    EXPECT_EQ(patch[size_t(20) * 50 + 30], uint8_t((30 - 22) + 2 * (20 - 11)));
    for (int32_t x = 0; x <= 22; ++x) EXPECT_EQ(patch[size_t(20) * 50 + size_t(x)], uint8_t(2 * (20 - 11))) << x;
    // Row 45 would read source row 34, past the last row 28, so the value is 8 + 2 * 28 = 64.
    EXPECT_EQ(patch[size_t(45) * 50 + 30], uint8_t((30 - 22) + 2 * (sh - 1)));
    // Source values reach only 36 + 2 * 28 = 92, so no drawn byte can be mistaken for the marker.
    EXPECT_EQ(std::count(patch.begin(), patch.end(), uint8_t(0xEE)), 0);
    // Centres on the first and last columns and rows push the patch over the source's borders. At
    // scale 2.2 it spans 110 source pixels, more than the whole source in both directions.
    for (float scale : {1.0f, 1.3f, 2.2f})
        for (int32_t cx : {0, 18, 36})
            for (int32_t cy : {0, 28}) {
                std::fill(patch.begin(), patch.end(), uint8_t(0xEE));
                ZoomFDYUV420Y_bilinear_rect(patch.data(), 50, src.data(), sw, sw, sh, 50, 50, scale, cx, cy);
                EXPECT_EQ(std::count(patch.begin(), patch.end(), uint8_t(0xEE)), 0) << scale << " " << cx << " " << cy;
            }
    // With a one-pixel source, both taps in both directions must fall on the same byte.
    std::vector<uint8_t> one(1, 77);
    std::fill(patch.begin(), patch.end(), 0);
    ZoomFDYUV420Y_bilinear_rect(patch.data(), 50, one.data(), 1, 1, 1, 4, 4, 0.25f, 0, 0);
    EXPECT_EQ(patch[0], 77);
    EXPECT_EQ(patch[50 * 3 + 3], 77);
}

TEST(UncalledResizers, NearestNeighbourWidthsAndNulls) {
    std::vector<uint8_t> src(64 * 64);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 64 + i / 64);
    std::vector<uint8_t> dst(16 * 8, 0xEE);
    // The step is fixed point with 1024 as one, so 2048 skips every other pixel and row.
    NNResize_fixZoomLevel(dst.data(), 16, 6, 5, src.data(), 64, 2048);  // step 2
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(dst[size_t(j) * 16 + size_t(i)], uint8_t(2 * i + 2 * j));
    EXPECT_EQ(dst[6], 0xEE);  // the width only, not rounded up to four
    // The results of these calls are not compared: the test only needs null pointers and empty or
    // negative sizes to return without a crash.
    NNResize_fixZoomLevel(nullptr, 16, 6, 5, src.data(), 64, 2048);
    NNResize_fixZoomLevel(dst.data(), 16, 0, 5, src.data(), 64, 2048);
    NNResize_fixZoomLevel(dst.data(), 16, 6, -1, nullptr, 64, 2048);

    std::vector<uint8_t> yuyv(32 * 2 * 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            yuyv[size_t(y) * 64 + size_t(2 * x)] = uint8_t(x + 40 * y);
            // Chroma is constant along a row and differs by plane, so an output value names both:
            // 102 is u from row 2, 202 is v from row 2.
            yuyv[size_t(y) * 64 + size_t(2 * x) + 1] = uint8_t((x & 1) ? 200 + y : 100 + y);
        }
    std::vector<uint8_t> Y(16 * 4, 0xEE), U(8 * 2, 0xEE), V(8 * 2, 0xEE);
    ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), 64, 2048, 16, yuyv.data(), 7, 4);
    EXPECT_EQ(Y[3], uint8_t(6));   // luma 2i
    EXPECT_EQ(Y[4], 0xEE);         // width 7 rounds down to 4
    EXPECT_EQ(Y[16 + 1], uint8_t(2 + 80));
    EXPECT_EQ(U[0], uint8_t(100 + 2));  // odd row 1 reads source row 2
    EXPECT_EQ(V[1], uint8_t(200 + 2));
    EXPECT_EQ(U[2], 0xEE);
    // The chroma pitch is half the luma pitch, so index 8 starts the second chroma row. It comes
    // from output row 3, which reads source row 6.
    EXPECT_EQ(U[8], uint8_t(100 + 6));
    ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), 64, 2048, 16, yuyv.data(), 3, 4);  // below 4: nothing
}

TEST(UncalledResizers, AreaAverageAndCopy) {
    const int32_t sw = 16, sh = 12;
    std::vector<uint8_t> src(size_t(sw) * sh);
    // 251 is prime and there are only 192 bytes, so all of them differ and a shifted box or copy
    // cannot match by chance.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 37) % 251);
    std::vector<int32_t> sum(size_t(sw + 1) * (sh + 1));
    qzImage isrc{QZ_IMAGE_TAG, sw, sh, QZ_DEPTH_8U, 1, sw, src.data()};
    // The integral image has one extra row and column, and its pitch is in bytes: 4 * 17 = 68. It
    // must be filled before the resizers, which take it as input.
    qzImage isum{QZ_IMAGE_TAG, sw + 1, sh + 1, QZ_DEPTH_32S, 1, 4 * (sw + 1), reinterpret_cast<uint8_t*>(sum.data())};
    fpqz_qzIntegral(&isrc, &isum, nullptr);
    std::vector<uint8_t> out(size_t(sw) * sh, 0xEE);
    // The header describes 8 x 6 pixels but keeps the 16-byte pitch of the shared output buffer,
    // so output rows are indexed with sw.
    qzImage idst{QZ_IMAGE_TAG, 8, 6, QZ_DEPTH_8U, 1, sw, out.data()};
    std::vector<int32_t> table(2 * 8 + 2);
    qzResize_area(table.data(), &isrc, &idst, &isum, sw, sh, 8, 6);
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t c = 0; c < 8; ++c) {
            // 16 x 12 to 8 x 6 makes each output pixel the average of a 2 x 2 box, with the
            // remainder dropped.
            const int32_t box = src[size_t(2 * r) * sw + size_t(2 * c)] + src[size_t(2 * r) * sw + size_t(2 * c + 1)] +
                                src[size_t(2 * r + 1) * sw + size_t(2 * c)] +
                                src[size_t(2 * r + 1) * sw + size_t(2 * c + 1)];
            EXPECT_EQ(out[size_t(r) * sw + size_t(c)], uint8_t(box / 4)) << c << "," << r;
        }
    // Scale 1 copies.
    qzImage same{QZ_IMAGE_TAG, sw, sh, QZ_DEPTH_8U, 1, sw, out.data()};
    qzResize_area(table.data(), &isrc, &same, &isum, sw, sh, sw, sh);
    EXPECT_EQ(out, src);
    std::fill(out.begin(), out.end(), 0xEE);
    std::vector<int32_t> table2(2 * 16 + 2);
    qzResize_area_rect(table2.data(), &isrc, &same, &isum, sw, sh, 8, 6, 1.0f, 8, 6);
    // An 8 x 6 cut centred on (8, 6) starts at column 8 - 4 = 4 and row 6 - 3 = 3.
    EXPECT_EQ(out[0], src[size_t(3) * sw + 4]);
    qzResize_area_rect(table2.data(), &isrc, &same, &isum, sw, sh, 4, 4, 2.0f, 8, 6);
    // At scale 2 the 4 x 4 output covers 8 x 8 source pixels starting at column 4, row 2, so
    // output pixel (1, 1) averages columns 6 and 7 of rows 4 and 5.
    EXPECT_EQ(out[size_t(1) * sw + 1], uint8_t((src[size_t(4) * sw + 6] + src[size_t(4) * sw + 7] +
                                                src[size_t(5) * sw + 6] + src[size_t(5) * sw + 7]) / 4));
    // A missing table and a zero width only have to return; the output is not looked at
    // afterwards.
    qzResize_area(nullptr, &isrc, &idst, &isum, sw, sh, 8, 6);
    qzResize_area(table.data(), &isrc, &idst, &isum, sw, sh, 0, 6);
}

}  // namespace
