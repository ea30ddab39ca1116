// The level integral's vector form against its plain rows: widths around the four-column step,
// odd heights, bright sources whose 16-bit sums wrap, with and without square sums, every buffer
// ending at a guard page (the running rows behind row h are the last bytes written).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "face/detect/level_rows.h"
#include "tests/support/guarded_buffer.h"

namespace {

struct Out {
    std::vector<uint8_t> sum, sq;
};

using Fn = void (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint32_t*, int32_t, int32_t, int32_t);

Out integral(Fn fn, const uint8_t* src, int32_t pitch, int32_t w, int32_t h, bool with_sq) {
    // Pitches past the row, in 8-byte units as the engine's (the running rows are 32- and 64-bit).
    const int32_t sum_pitch = (2 * (w + 1) + 13) & ~7, sq_pitch = (4 * (w + 1) + 11) & ~7;
    // The 32-bit running row sits behind row h of the sums, the 64-bit one behind row h of the squares.
    const size_t sum_bytes = size_t(h + 1) * size_t(sum_pitch) + 4 * size_t(w + 1);
    const size_t sq_bytes = size_t(h + 1) * size_t(sq_pitch) + 8 * size_t(w + 1);
    zvt_test::GuardedBuffer<uint8_t> sum(sum_bytes), sq(sq_bytes);
    std::memset(sum.data(), 0x5A, sum_bytes);
    std::memset(sq.data(), 0xC3, sq_bytes);
    fn(src, pitch, reinterpret_cast<uint16_t*>(sum.data()), sum_pitch,
       with_sq ? reinterpret_cast<uint32_t*>(sq.data()) : nullptr, sq_pitch, w, h);
    return {sum.vec(), sq.vec()};
}

TEST(LevelRows, VectorIntegralGivesThePlainEntries) {
    std::mt19937 gen(5);
    const int32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 31, 32, 33, 35, 160, 511};
    const int32_t heights[] = {1, 2, 3, 7, 40};
    for (int32_t w : widths)
        for (int32_t h : heights)
            for (int32_t bright = 0; bright < 2; ++bright) {
                if (h == 40 && w < 160 && bright == 0) continue;
                SCOPED_TRACE(testing::Message() << w << "x" << h << (bright ? " bright" : ""));
                const int32_t pitch = w + int32_t(gen() % 3);
                zvt_test::GuardedBuffer<uint8_t> src(size_t(pitch) * size_t(h - 1) + size_t(w));
                for (size_t i = 0; i < size_t(pitch) * size_t(h - 1) + size_t(w); ++i)
                    src.data()[i] = bright ? uint8_t(200 + gen() % 56) : uint8_t(gen());
                for (bool with_sq : {false, true}) {
                    const Out a = integral(zvt_face::level_integral_sparse, src.data(), pitch, w, h, with_sq);
                    const Out b = integral(zvt_face::level_integral_sparse_plain, src.data(), pitch, w, h, with_sq);
                    EXPECT_EQ(a.sum, b.sum) << "sums" << (with_sq ? " with squares" : "");
                    EXPECT_EQ(a.sq, b.sq) << "squares";
                }
            }
}

}  // namespace
