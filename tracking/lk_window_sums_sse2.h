// x86 forms of the flow's window-sum rows. The products need a signed 32x32->64 multiply, which
// x86 has from SSE4.1 on (the SSE2 baseline keeps the plain rows): 4 columns a step, the last
// one to three in a masked step (rows under 4 plainly); AVX2 windows take 8 columns a step. Integer sums do not depend on the order,
// so the values are the plain ones exactly.
#ifndef ZVT_TRACKING_LK_WINDOW_SUMS_SSE2_H
#define ZVT_TRACKING_LK_WINDOW_SUMS_SSE2_H

#include <immintrin.h>

#include <cstdint>

namespace zvt::lk::x86 {

// x86 has no arithmetic shift of 64-bit lanes: with the sign bit flipped the lane is p + 2^63
// unsigned, whose logical shift is floor(p / 2^14) + 2^49; the row takes the 2^49s off at the end.
constexpr uint64_t kBias = uint64_t(1) << 49;
// For p = -1 the flipped lane is 2^63 - 1, which shifts to 2^49 - 1; taking off 2^49 leaves -1,
// the floor of -1 / 2^14. Each call adds one bias per 64-bit lane, which callers must count.
inline __m128i biased_q14(__m128i p) {
    return _mm_srli_epi64(_mm_xor_si128(p, _mm_set1_epi64x(INT64_MIN)), 14);
}

// Added as unsigned so that a sum still holding its biases may wrap: the later subtraction is
// modulo 2^64 too, and the true sum comes back.
inline int64_t lanes_sum(__m128i v) {
    return int64_t(uint64_t(_mm_cvtsi128_si64(v)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v))));
}

// Unaligned, because rows start at any int32_t and the tail step loads from n - 4.
inline __m128i load_row4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The last 1 to 3 columns of a row of 4 or more: its last 4 columns loaded, the lanes of columns
// already summed zeroed (their products add 0, or the bias alone, which the row takes off as well).
inline __m128i keep_last(int32_t left) {
    // A sliding view into the table: left = 1 reads {0, 0, 0, -1} and left = 3 reads {0, -1, -1,
    // -1}. left must be 0 to 4 to stay inside it; 4 keeps all the lanes.
    static constexpr int32_t kMask[8] = {0, 0, 0, 0, -1, -1, -1, -1};
    return load_row4(kMask + left);
}

// With n = 7 the loop sums columns 0 to 3, then the tail step loads columns 3 to 6 with column 3
// zeroed, so no column counts twice. That makes 8 lanes, and xy gives back 8 * 2^49.
__attribute__((target("sse4.1"))) inline StructureSums structure_row_sse41(const int32_t* ix, const int32_t* iy,
                                                                            int32_t n) {
    __m128i xx = _mm_setzero_si128(), xy = _mm_setzero_si128(), yy = _mm_setzero_si128();
    // Counts the biased products in xy, the zeroed tail lanes included, since a product of 0 still
    // carries its bias.
    int32_t lanes = 0;
    // The multiply reads just the low signed 32 bits of each 64-bit lane, so four columns take two
    // multiplies; whatever the shift leaves in the upper halves is ignored.
    auto step = [&](__m128i a0, __m128i b0) __attribute__((target("sse4.1"))) {
        // Columns 0 and 2 in the low halves of the 64-bit lanes, then 1 and 3 moved there.
        const __m128i a1 = _mm_srli_epi64(a0, 32), b1 = _mm_srli_epi64(b0, 32);
        // Squares are never negative: the logical shift is the arithmetic one.
        xx = _mm_add_epi64(xx, _mm_add_epi64(_mm_srli_epi64(_mm_mul_epi32(a0, a0), 14),
                                             _mm_srli_epi64(_mm_mul_epi32(a1, a1), 14)));
        yy = _mm_add_epi64(yy, _mm_add_epi64(_mm_srli_epi64(_mm_mul_epi32(b0, b0), 14),
                                             _mm_srli_epi64(_mm_mul_epi32(b1, b1), 14)));
        xy = _mm_add_epi64(xy, _mm_add_epi64(biased_q14(_mm_mul_epi32(a0, b0)), biased_q14(_mm_mul_epi32(a1, b1))));
        lanes += 4;
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) step(load_row4(ix + k), load_row4(iy + k));
    // Under 4 columns a load from n - 4 would start before the row, so those rows fall through to
    // the plain loop.
    if (k < n && n >= 4) {
        const __m128i keep = keep_last(n - k);
        step(_mm_and_si128(keep, load_row4(ix + n - 4)), _mm_and_si128(keep, load_row4(iy + n - 4)));
        k = n;
    }
    // Only xy has a bias to take off. The arithmetic is unsigned because 16384 lanes of 2^49
    // already reach 2^63, past the signed range.
    StructureSums s{lanes_sum(xx), int64_t(uint64_t(lanes_sum(xy)) - uint64_t(lanes) * kBias), lanes_sum(yy)};
    // Runs only for n < 4, where the vector sums and lanes are still 0; otherwise k has reached n.
    for (; k < n; ++k) {
        s.xx += q14_product(ix[k], ix[k]);
        s.xy += q14_product(ix[k], iy[k]);
        s.yy += q14_product(iy[k], iy[k]);
    }
    return s;
}

// Same column split as structure_row_sse41, but the sign of d * Ix and d * Iy is open, so both
// sums go through the bias.
__attribute__((target("sse4.1"))) inline MismatchSums mismatch_row_sse41(const int32_t* i, const int32_t* j,
                                                                          const int32_t* ix, const int32_t* iy,
                                                                          int32_t n) {
    __m128i sx = _mm_setzero_si128(), sy = _mm_setzero_si128();
    int32_t lanes = 0;
    auto step = [&](__m128i d0, __m128i a0, __m128i b0) __attribute__((target("sse4.1"))) {
        const __m128i d1 = _mm_srli_epi64(d0, 32), a1 = _mm_srli_epi64(a0, 32), b1 = _mm_srli_epi64(b0, 32);
        sx = _mm_add_epi64(sx, _mm_add_epi64(biased_q14(_mm_mul_epi32(d0, a0)), biased_q14(_mm_mul_epi32(d1, a1))));
        sy = _mm_add_epi64(sy, _mm_add_epi64(biased_q14(_mm_mul_epi32(d0, b0)), biased_q14(_mm_mul_epi32(d1, b1))));
        lanes += 4;
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) step(_mm_sub_epi32(load_row4(i + k), load_row4(j + k)), load_row4(ix + k), load_row4(iy + k));
    if (k < n && n >= 4) {
        const __m128i d = _mm_sub_epi32(load_row4(i + n - 4), load_row4(j + n - 4));
        // Zeroing the difference alone is enough, as it is a factor of both products; the
        // derivatives can stay unmasked.
        step(_mm_and_si128(keep_last(n - k), d), load_row4(ix + n - 4), load_row4(iy + n - 4));
        k = n;
    }
    // Each step puts four biased products into each sum, so one bias value fits both.
    const uint64_t bias = uint64_t(lanes) * kBias;
    MismatchSums s{int64_t(uint64_t(lanes_sum(sx)) - bias), int64_t(uint64_t(lanes_sum(sy)) - bias)};
    for (; k < n; ++k) {
        const int32_t d = i[k] - j[k];
        s.x += q14_product(d, ix[k]);
        s.y += q14_product(d, iy[k]);
    }
    return s;
}

// Whole windows: the row step inlined, the tail mask and the bias set once per window, and each
// row's lanes folded in one vector (rows under 4 columns plainly).
__attribute__((target("sse4.1"))) inline StructureWindow structure_window_sse41(const int32_t* ix, const int32_t* iy,
                                                                               int32_t stride, int32_t n,
                                                                               int32_t rows) {
    // Must come before the tail setup: the loads from n - 4 below need at least 4 columns.
    if (n < 4) return structure_window_c(ix, iy, stride, n, rows);
    // For n = 10, full is 8 and left is 2; the tail step then loads columns 6 to 9 and keeps 8 and
    // 9.
    const int32_t full = n & ~3, left = n - full;
    // With no tail the argument 4 just keeps the table read in range; the mask is then not used.
    const __m128i keep = keep_last(left > 0 ? left : 4);
    // Lanes per row, the same for each row: n = 10 gives 8 + 4 = 12 biases.
    const uint64_t bias = uint64_t(full + (left > 0 ? 4 : 0)) * kBias;
    StructureWindow w{0.0f, 0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, ix += stride, iy += stride) {
        // The accumulators restart on each row because add_row rounds to float per row; carrying
        // integers across rows would change the float result against the plain window.
        __m128i xx = _mm_setzero_si128(), xy = _mm_setzero_si128(), yy = _mm_setzero_si128();
        auto step = [&](__m128i a0, __m128i b0) __attribute__((target("sse4.1"))) {
            const __m128i a1 = _mm_srli_epi64(a0, 32), b1 = _mm_srli_epi64(b0, 32);
            xx = _mm_add_epi64(xx, _mm_add_epi64(_mm_srli_epi64(_mm_mul_epi32(a0, a0), 14),
                                                 _mm_srli_epi64(_mm_mul_epi32(a1, a1), 14)));
            yy = _mm_add_epi64(yy, _mm_add_epi64(_mm_srli_epi64(_mm_mul_epi32(b0, b0), 14),
                                                 _mm_srli_epi64(_mm_mul_epi32(b1, b1), 14)));
            xy = _mm_add_epi64(xy, _mm_add_epi64(biased_q14(_mm_mul_epi32(a0, b0)), biased_q14(_mm_mul_epi32(a1, b1))));
        };
        for (int32_t k = 0; k < full; k += 4) step(load_row4(ix + k), load_row4(iy + k));
        if (left > 0) step(_mm_and_si128(keep, load_row4(ix + n - 4)), _mm_and_si128(keep, load_row4(iy + n - 4)));
        // Adds (xx0, yy0) to (xx1, yy1), leaving the row's xx in the low lane and its yy in the
        // high one. Neither holds a bias.
        const __m128i squares = _mm_add_epi64(_mm_unpacklo_epi64(xx, yy), _mm_unpackhi_epi64(xx, yy));
        add_row(&w, StructureSums{_mm_cvtsi128_si64(squares), int64_t(uint64_t(lanes_sum(xy)) - bias),
                                  _mm_extract_epi64(squares, 1)});
    }
    return w;
}

// Takes the structure window's column split and per-row float step; all four inputs advance by the
// same stride, counted in elements.
__attribute__((target("sse4.1"))) inline MismatchWindow mismatch_window_sse41(const int32_t* i, const int32_t* j,
                                                                             const int32_t* ix, const int32_t* iy,
                                                                             int32_t stride, int32_t n,
                                                                             int32_t rows) {
    if (n < 4) return mismatch_window_c(i, j, ix, iy, stride, n, rows);
    const int32_t full = n & ~3, left = n - full;
    const __m128i keep = keep_last(left > 0 ? left : 4);
    // A vector here, since both sums are biased and are corrected in one subtraction.
    const __m128i bias = _mm_set1_epi64x(int64_t(uint64_t(full + (left > 0 ? 4 : 0)) * kBias));
    MismatchWindow w{0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, i += stride, j += stride, ix += stride, iy += stride) {
        __m128i sx = _mm_setzero_si128(), sy = _mm_setzero_si128();
        auto step = [&](__m128i d0, __m128i a0, __m128i b0) __attribute__((target("sse4.1"))) {
            const __m128i d1 = _mm_srli_epi64(d0, 32), a1 = _mm_srli_epi64(a0, 32), b1 = _mm_srli_epi64(b0, 32);
            sx = _mm_add_epi64(sx, _mm_add_epi64(biased_q14(_mm_mul_epi32(d0, a0)), biased_q14(_mm_mul_epi32(d1, a1))));
            sy = _mm_add_epi64(sy, _mm_add_epi64(biased_q14(_mm_mul_epi32(d0, b0)), biased_q14(_mm_mul_epi32(d1, b1))));
        };
        for (int32_t k = 0; k < full; k += 4) {
            step(_mm_sub_epi32(load_row4(i + k), load_row4(j + k)), load_row4(ix + k), load_row4(iy + k));
        }
        if (left > 0) {
            const __m128i d = _mm_sub_epi32(load_row4(i + n - 4), load_row4(j + n - 4));
            // As in the row form, masking d clears both products of a column already summed.
            step(_mm_and_si128(keep, d), load_row4(ix + n - 4), load_row4(iy + n - 4));
        }
        // Both sums in one vector, the biases taken off together.
        const __m128i s = _mm_sub_epi64(_mm_add_epi64(_mm_unpacklo_epi64(sx, sy), _mm_unpackhi_epi64(sx, sy)), bias);
        add_row(&w, MismatchSums{_mm_cvtsi128_si64(s), _mm_extract_epi64(s, 1)});
    }
    return w;
}

// AVX2: 8 columns a step, the last 1 to 7 in one masked step over the row's last 8 columns (rows
// under 8 columns go to the SSE4.1 form).
__attribute__((target("avx2"))) inline __m256i load_row8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Adds lanes 0 + 2 and 1 + 3. Biases pass through unchanged in number, so they can be taken off
// after the fold.
__attribute__((target("avx2"))) inline __m128i fold_halves(__m256i v) {
    return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// AVX2 has no arithmetic 64-bit shift either; the bias per lane is the same 2^49, so kBias serves
// both widths.
__attribute__((target("avx2"))) inline __m256i biased_q14_avx2(__m256i p) {
    return _mm256_srli_epi64(_mm256_xor_si256(p, _mm256_set1_epi64x(INT64_MIN)), 14);
}

// left = 3 reads five zeros and then three -1. The range is 0 to 8, with 8 keeping every lane.
__attribute__((target("avx2"))) inline __m256i keep_last8(int32_t left) {
    static constexpr int32_t kMask[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    return load_row8(kMask + left);
}

// With n = 13 each row takes columns 0 to 7, then a tail step over columns 5 to 12 with 5 to 7
// zeroed. The integer row sums match the narrower forms, and rows are still added in float one by
// one, so the choice of processor does not alter the result.
__attribute__((target("avx2"))) inline StructureWindow structure_window_avx2(const int32_t* ix, const int32_t* iy,
                                                                            int32_t stride, int32_t n, int32_t rows) {
    // The SSE4.1 form in turn hands rows under 4 columns to the plain one, so small windows of
    // each width are covered.
    if (n < 8) return structure_window_sse41(ix, iy, stride, n, rows);
    const int32_t full = n & ~7, left = n - full;
    const __m256i keep = keep_last8(left > 0 ? left : 8);
    // Counts whole steps, not columns: n = 13 gives 16 biases, 2^53 in all.
    const uint64_t bias = uint64_t(full + (left > 0 ? 8 : 0)) * kBias;
    StructureWindow w{0.0f, 0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, ix += stride, iy += stride) {
        __m256i xx = _mm256_setzero_si256(), xy = _mm256_setzero_si256(), yy = _mm256_setzero_si256();
        auto step = [&](__m256i a0, __m256i b0) __attribute__((target("avx2"))) {
            // The shift works inside each 64-bit lane, bringing columns 1, 3, 5 and 7 to where the
            // multiply reads.
            const __m256i a1 = _mm256_srli_epi64(a0, 32), b1 = _mm256_srli_epi64(b0, 32);
            xx = _mm256_add_epi64(xx, _mm256_add_epi64(_mm256_srli_epi64(_mm256_mul_epi32(a0, a0), 14),
                                                       _mm256_srli_epi64(_mm256_mul_epi32(a1, a1), 14)));
            yy = _mm256_add_epi64(yy, _mm256_add_epi64(_mm256_srli_epi64(_mm256_mul_epi32(b0, b0), 14),
                                                       _mm256_srli_epi64(_mm256_mul_epi32(b1, b1), 14)));
            xy = _mm256_add_epi64(xy, _mm256_add_epi64(biased_q14_avx2(_mm256_mul_epi32(a0, b0)),
                                                       biased_q14_avx2(_mm256_mul_epi32(a1, b1))));
        };
        for (int32_t k = 0; k < full; k += 8) step(load_row8(ix + k), load_row8(iy + k));
        if (left > 0) {
            step(_mm256_and_si256(keep, load_row8(ix + n - 8)), _mm256_and_si256(keep, load_row8(iy + n - 8)));
        }
        // Four lanes become two, then the unpack and add below put the xx total low and the yy
        // total high.
        const __m128i x2 = fold_halves(xx), y2 = fold_halves(yy);
        const __m128i squares = _mm_add_epi64(_mm_unpacklo_epi64(x2, y2), _mm_unpackhi_epi64(x2, y2));
        // xy is folded apart from the squares because it alone needs the bias removed.
        add_row(&w, StructureSums{_mm_cvtsi128_si64(squares), int64_t(uint64_t(lanes_sum(fold_halves(xy))) - bias),
                                  _mm_extract_epi64(squares, 1)});
    }
    return w;
}

// The differences I - J are formed in 32-bit lanes and widened only by the multiply, as in the
// plain row, where d is an int32_t.
__attribute__((target("avx2"))) inline MismatchWindow mismatch_window_avx2(const int32_t* i, const int32_t* j,
                                                                          const int32_t* ix, const int32_t* iy,
                                                                          int32_t stride, int32_t n, int32_t rows) {
    if (n < 8) return mismatch_window_sse41(i, j, ix, iy, stride, n, rows);
    const int32_t full = n & ~7, left = n - full;
    // An argument of 8 when nothing is left keeps the table read in bounds; the tail step is then
    // skipped.
    const __m256i keep = keep_last8(left > 0 ? left : 8);
    // Two 64-bit lanes suffice, since it is subtracted after the 256-bit sums have been folded.
    const __m128i bias = _mm_set1_epi64x(int64_t(uint64_t(full + (left > 0 ? 8 : 0)) * kBias));
    MismatchWindow w{0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, i += stride, j += stride, ix += stride, iy += stride) {
        __m256i sx = _mm256_setzero_si256(), sy = _mm256_setzero_si256();
        auto step = [&](__m256i d0, __m256i a0, __m256i b0) __attribute__((target("avx2"))) {
            const __m256i d1 = _mm256_srli_epi64(d0, 32), a1 = _mm256_srli_epi64(a0, 32),
                          b1 = _mm256_srli_epi64(b0, 32);
            sx = _mm256_add_epi64(sx, _mm256_add_epi64(biased_q14_avx2(_mm256_mul_epi32(d0, a0)),
                                                       biased_q14_avx2(_mm256_mul_epi32(d1, a1))));
            sy = _mm256_add_epi64(sy, _mm256_add_epi64(biased_q14_avx2(_mm256_mul_epi32(d0, b0)),
                                                       biased_q14_avx2(_mm256_mul_epi32(d1, b1))));
        };
        for (int32_t k = 0; k < full; k += 8) {
            step(_mm256_sub_epi32(load_row8(i + k), load_row8(j + k)), load_row8(ix + k), load_row8(iy + k));
        }
        // Skipped when n is a multiple of 8; running it then would add biases that the count above
        // leaves out.
        if (left > 0) {
            const __m256i d = _mm256_sub_epi32(load_row8(i + n - 8), load_row8(j + n - 8));
            step(_mm256_and_si256(keep, d), load_row8(ix + n - 8), load_row8(iy + n - 8));
        }
        const __m128i x2 = fold_halves(sx), y2 = fold_halves(sy);
        // The low lane ends as the x sum and the high lane as the y sum, the order in which
        // MismatchSums is filled.
        const __m128i s = _mm_sub_epi64(_mm_add_epi64(_mm_unpacklo_epi64(x2, y2), _mm_unpackhi_epi64(x2, y2)), bias);
        add_row(&w, MismatchSums{_mm_cvtsi128_si64(s), _mm_extract_epi64(s, 1)});
    }
    return w;
}

}  // namespace zvt::lk::x86

#endif
