// The NEON RGB-to-YUV row kernels against their plain references: every width around the
// 16-pixel step, the three source layouts and both chroma scales, with saturated colours that
// drive the chroma clamps, each row ending at a guard page.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/test_images.h"
#include "vision/colour_rgba_nv21_neon.h"
#include "vision/rgb_to_yuv_rows.h"

namespace {

#if defined(__ARM_NEON)

using zvt::rgb_yuv::InLayout;
using zvt::rgb_yuv::RgbIn;
using zvt::rgb_yuv::Scale;
namespace plain = zvt::rgb_yuv;
namespace neon = zvt::rgb_yuv::neon;

// Random pixels with runs of pure red, blue, green, black and white: the extremes of b - y and
// r - y, where V and U saturate.
template <RgbIn kIn> std::vector<uint8_t> test_row(int32_t w, uint32_t seed) {
    using L = InLayout<kIn>;
    std::vector<uint8_t> row = zvt_test::random_bytes(size_t(w) * L::kBpp, seed);
    static const uint8_t kExtremes[5][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}, {255, 255, 255}};
    for (int32_t x = 0; x < w; ++x) {
        if ((x / 3) % 2 == 0) continue;
        const uint8_t* rgb = kExtremes[(x / 6 + seed) % 5];
        uint8_t* p = row.data() + size_t(x) * L::kBpp;
        p[L::kR] = rgb[0];
        p[L::kG] = rgb[1];
        p[L::kB] = rgb[2];
    }
    return row;
}

// The vector rows read the source and write every output in buffers that end at a guard page.
template <RgbIn kIn, Scale kS> void check_layout(uint32_t seed) {
    using zvt_test::GuardedBuffer;
    for (int32_t w = 1; w <= 70; ++w) {
        SCOPED_TRACE(::testing::Message() << "width " << w);
        const GuardedBuffer<uint8_t> src(test_row<kIn>(w, seed + uint32_t(w)));
        GuardedBuffer<uint8_t> got(static_cast<size_t>(w));
        std::vector<uint8_t> want(static_cast<size_t>(w));
        neon::luma_row<kIn>(src.data(), got.data(), w);
        plain::luma_row<kIn>(src.data(), want.data(), w);
        ASSERT_EQ(got.vec(), want);

        // Luma and chroma pairs from one pass, V first and U first.
        const size_t pairBytes = 2 * size_t(w / 2);
        GuardedBuffer<uint8_t> gotVu(pairBytes);
        std::vector<uint8_t> wantVu(pairBytes);
        for (bool vFirst : {true, false}) {
            if (vFirst) {
                neon::luma_chroma_pairs_row<kIn, kS, true>(src.data(), got.data(), gotVu.data(), w);
                plain::luma_chroma_pairs_row<kIn, kS, true>(src.data(), want.data(), wantVu.data(), w);
            } else {
                neon::luma_chroma_pairs_row<kIn, kS, false>(src.data(), got.data(), gotVu.data(), w);
                plain::luma_chroma_pairs_row<kIn, kS, false>(src.data(), want.data(), wantVu.data(), w);
            }
            ASSERT_EQ(got.vec(), want) << vFirst;
            ASSERT_EQ(gotVu.vec(), wantVu) << vFirst;
        }

        // Planar rows take w / 2 samples, or ceil(w / 2) (the raw planar 4:2:0 output).
        for (int32_t n : {w / 2, (w + 1) / 2}) {
            const size_t len = size_t(n);
            GuardedBuffer<uint8_t> gu(len), gv(len);
            std::vector<uint8_t> wu(len), wv(len);
            neon::chroma_planar_row<kIn, kS>(src.data(), gu.data(), gv.data(), n);
            plain::chroma_planar_row<kIn, kS>(src.data(), wu.data(), wv.data(), n);
            ASSERT_EQ(gu.vec(), wu) << n << " samples";
            ASSERT_EQ(gv.vec(), wv) << n << " samples";
        }
    }
}

TEST(ColourRgbaNv21Neon, RowKernelsMatchThePlainReferenceForEveryLayoutAndScale) {
    check_layout<RgbIn::kBGRX, Scale::kQ3>(100);
    check_layout<RgbIn::kRGBX, Scale::kQ5>(200);
    check_layout<RgbIn::kBGR, Scale::kQ3>(300);
    check_layout<RgbIn::kRGBX, Scale::kQ3>(400);
    check_layout<RgbIn::kBGRX, Scale::kQ5>(500);
}

// Each channel through all 256 levels beside a ramp and its complement: the (b - y) and (r - y)
// range end to end, both scales.
TEST(ColourRgbaNv21Neon, ChromaOfEveryPrimaryLevelMatchesThePlainReference) {
    constexpr int32_t w = 32;
    for (int c = 0; c < 3; ++c) {
        for (int level = 0; level < 256; ++level) {
            std::vector<uint8_t> src(size_t(w) * 4, 0);
            for (int32_t x = 0; x < w; ++x) {
                src[size_t(x) * 4 + size_t(c)] = uint8_t(level);
                src[size_t(x) * 4 + size_t((c + 1) % 3)] = uint8_t(x * 8);
                src[size_t(x) * 4 + size_t((c + 2) % 3)] = uint8_t(x % 4 == 0 ? 255 - level : 0);
            }
            std::vector<uint8_t> gotY(w), wantY(w), got(w), want(w);
            neon::luma_chroma_pairs_row<RgbIn::kBGRX, Scale::kQ3, true>(src.data(), gotY.data(), got.data(), w);
            plain::luma_chroma_pairs_row<RgbIn::kBGRX, Scale::kQ3, true>(src.data(), wantY.data(), want.data(), w);
            ASSERT_EQ(got, want) << "channel " << c << " level " << level;
            ASSERT_EQ(gotY, wantY) << "channel " << c << " level " << level;
            neon::luma_chroma_pairs_row<RgbIn::kRGBX, Scale::kQ5, false>(src.data(), gotY.data(), got.data(), w);
            plain::luma_chroma_pairs_row<RgbIn::kRGBX, Scale::kQ5, false>(src.data(), wantY.data(), want.data(), w);
            ASSERT_EQ(got, want) << "q5 channel " << c << " level " << level;
            neon::chroma_planar_row<RgbIn::kBGRX, Scale::kQ5>(src.data(), gotY.data(), got.data(), w / 2);
            plain::chroma_planar_row<RgbIn::kBGRX, Scale::kQ5>(src.data(), wantY.data(), want.data(), w / 2);
            ASSERT_EQ(got, want) << "planar channel " << c << " level " << level;
            ASSERT_EQ(gotY, wantY) << "planar channel " << c << " level " << level;
        }
    }
}

#else

TEST(ColourRgbaNv21Neon, RowKernelsMatchThePlainReferenceForEveryLayoutAndScale) {
    GTEST_SKIP() << "no NEON in this build";
}

#endif

}  // namespace
