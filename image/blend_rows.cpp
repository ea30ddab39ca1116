// Row kernels of the linear blend and the chroma-pair averaging rows of the semi-planar blend.
// The word paths average four bytes at once without carries between them; every path writes
// the same bytes as the byte loop.
#include "image/blend_rows.h"

#include <cstdint>
#include <cstring>

#include "zvt_image.h"

namespace zvt::img {

void ramp_row_q22(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, uint32_t w1,
                  uint32_t w2) {
    constexpr uint32_t kHalf = kOneQ22 >> 1;
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        for (int32_t k = 0; k < 4; ++k) out[x + k] = uint8_t((w1 * a[x + k] + w2 * b[x + k] + kHalf) >> 22);
    for (; x < n; ++x) out[x] = uint8_t((w1 * a[x] + w2 * b[x] + kHalf) >> 22);
}

void ramp_row_q23(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, const uint32_t* t) {
    ramp_row_q23_head(a, b, out, n, n, t);
}

void ramp_row_q23_head(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t count, int32_t w,
                       const uint32_t* t) {
    constexpr uint32_t kHalf = kOneQ23 >> 1;
    for (int32_t x = 0; x < count; ++x) out[x] = uint8_t((t[x] * b[x] + t[w - 1 - x] * a[x] + kHalf) >> 23);
}

void mean_row(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n) {
    for (int32_t x = 0; x < n; ++x) out[x] = uint8_t((a[x] + b[x]) >> 1);
}

}  // namespace zvt::img

namespace {

// Four byte-wise floor means: the common bits plus half of the differing ones, with the lowest
// bit of each byte masked so nothing carries into the byte below.
inline uint32_t mean_bytes4(uint32_t x, uint32_t y) { return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1); }

inline void mean_words(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t words) {
    for (int32_t i = 0; i < words; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + 4 * i, 4);
        std::memcpy(&y, b + 4 * i, 4);
        const uint32_t m = mean_bytes4(x, y);
        std::memcpy(out + 4 * i, &m, 4);
    }
}

}  // namespace

int32_t CalcCommonAlign4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint32_t* lead,
                         int32_t /*unused*/, int32_t pitchA, int32_t pitchB) {
    if ((pitchA & 3) || (pitchB & 3)) return 0;
    const uintptr_t ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b),
                    uc = reinterpret_cast<uintptr_t>(c);
    const uint32_t l = uint32_t((4 - (ua & 3)) & 3);
    if (((ub + l) & 3) || ((uc + l) & 3)) return 0;
    if (lead) *lead = l;
    return 1;
}

void AverageUVRow_Opt(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t pairs,
                      int32_t rows, int32_t pitch1, int32_t pitch2, int32_t dstPitch) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* a = src1 + ptrdiff_t(r) * pitch1;
        const uint8_t* b = src2 + ptrdiff_t(r) * pitch2;
        uint8_t* out = dst + ptrdiff_t(r) * dstPitch;
        const int32_t words = pairs / 2;  // two pairs per word
        mean_words(a, b, out, words);
        if (pairs & 1) zvt::img::mean_row(a + 4 * words, b + 4 * words, out + 4 * words, 2);
    }
}

void AverageUVRow_Unaligned(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t pairs,
                            int32_t rows, int32_t pitch1, int32_t pitch2, int32_t dstPitch) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* a = src1 + ptrdiff_t(r) * pitch1;
        const uint8_t* b = src2 + ptrdiff_t(r) * pitch2;
        uint8_t* out = dst + ptrdiff_t(r) * dstPitch;
        // Pairs byte by byte up to source 1's next word, then words, then a last pair.
        int32_t head = int32_t(((4 - (reinterpret_cast<uintptr_t>(a) & 3)) & 3) / 2);
        if (head > pairs) head = pairs;
        zvt::img::mean_row(a, b, out, 2 * head);
        const int32_t rest = pairs - head, words = rest / 2, done = 2 * head + 4 * words;
        mean_words(a + 2 * head, b + 2 * head, out + 2 * head, words);
        if (rest & 1) zvt::img::mean_row(a + done, b + done, out + done, 2);
    }
}

void AverageUVRow(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t pairs, int32_t rows,
                  int32_t pitch1, int32_t pitch2, int32_t dstPitch) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* a = src1 + ptrdiff_t(r) * pitch1;
        const uint8_t* b = src2 + ptrdiff_t(r) * pitch2;
        uint8_t* out = dst + ptrdiff_t(r) * dstPitch;
        int32_t p = 0;
        for (; p + 2 <= pairs; p += 2) zvt::img::mean_row(a + 2 * p, b + 2 * p, out + 2 * p, 4);
        if (p < pairs) zvt::img::mean_row(a + 2 * p, b + 2 * p, out + 2 * p, 2);
    }
}
