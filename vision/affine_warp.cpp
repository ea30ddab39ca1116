// Affine warps: each destination pixel is mapped back into the source through the inverse of
// the caller's forward 2x3 matrix and sampled bilinearly in q11 (2048 = one pixel); pixels
// that land outside the source are 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/fixed_point.h"
#include "platform/pixel_rows.h"
#include "zvt_vision.h"

namespace {

constexpr int32_t kOne = 2048;  // q11

// q11 inverse map: source position of destination (j, i) = (X0 + i*Bq + j*Aq, Y0 + i*Eq + j*Dq).
struct InverseQ11 {
    int32_t Aq, Bq, Dq, Eq, X0, Y0;
};

// trunc(2048 * v); false when the q11 value does not fit 32 bits (or is NaN).
bool to_q11(float v, int32_t* out) {
    const float q = 2048.0f * v;
    if (!(q >= -2147483648.0f && q < 2147483648.0f)) return false;
    *out = zvt::sat_i32(q);
    return true;
}

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// One coordinate c0 + i*ci + j*cj over i < h, j < w: every product and partial sum the row loop
// forms must fit 32 bits. The map is linear, so the extremes sit at the corners.
bool positions_fit(int32_t c0, int32_t ci, int32_t cj, int32_t w, int32_t h) {
    const int64_t di = int64_t(h - 1) * ci, dj = int64_t(w - 1) * cj;
    return fits_i32(di) && fits_i32(dj) && fits_i32(c0 + di) && fits_i32(c0 + dj) && fits_i32(c0 + di + dj);
}

// Checks the matrix and fills the q11 constants; false gives -2.
bool invert(const float m[6], int32_t dstWidth, int32_t dstHeight, InverseQ11* q) {
    const float det = m[0] * m[4] - m[1] * m[3];
    float A = 0, B = 0, D = 0, E = 0;  // a singular matrix maps everything onto (0, 0)
    if (det != 0.0f) {
        const double inv = 1.0 / double(det);
        A = float(double(m[4]) * inv);
        B = float(-double(m[1]) * inv);
        D = float(-double(m[3]) * inv);
        E = float(double(m[0]) * inv);
    }
    const float x0 = -(m[5] * B) - A * m[2];
    const float y0 = -(m[5] * E) - D * m[2];
    return to_q11(A, &q->Aq) && to_q11(B, &q->Bq) && to_q11(D, &q->Dq) && to_q11(E, &q->Eq) &&
           to_q11(x0, &q->X0) && to_q11(y0, &q->Y0) && positions_fit(q->X0, q->Bq, q->Aq, dstWidth, dstHeight) &&
           positions_fit(q->Y0, q->Eq, q->Dq, dstWidth, dstHeight);
}

// Bilinear sample in q11 of two source rows at byte offsets c0 (left) and c1 (right).
inline uint8_t sample(const uint8_t* r0, const uint8_t* r1, int32_t c0, int32_t c1, int32_t fx, int32_t fy) {
    const int32_t top = (fx * r0[c1] + (kOne - fx) * r0[c0]) >> 11;
    const int32_t bottom = (fx * r1[c1] + (kOne - fx) * r1[c0]) >> 11;
    return uint8_t((fy * bottom + (kOne - fy) * top) >> 11);
}

// Where one destination pixel samples: integer source pixel, its clamped neighbours, fractions.
struct Tap {
    int32_t ix, iy, ix1, iy1, fx, fy;
};

int32_t check_sizes(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    return (std::min(srcWidth, srcHeight) <= 4 || std::min(dstWidth, dstHeight) <= 4) ? MCV_ERR_PARAM : MCV_OK;
}

// The checks every member makes after its null checks: sizes, then the matrix into q.
int32_t prepare(const float m[6], int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                InverseQ11* q) {
    if (int32_t rc = check_sizes(srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    return invert(m, dstWidth, dstHeight, q) ? MCV_OK : MCV_ERR_PARAM;
}

// Walks the destination; pixel(i, j, tap) is called for inside pixels, outside(i, j) for the rest.
// The constants were checked by invert(), so every position below fits 32 bits.
template <typename Inside, typename Outside>
void walk(const InverseQ11& q, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
          Inside pixel, Outside outside) {
    for (int32_t i = 0; i < dstHeight; ++i) {
        const int32_t rowX = q.X0 + i * q.Bq, rowY = q.Y0 + i * q.Eq;
        for (int32_t j = 0; j < dstWidth; ++j) {
            const int32_t sx = rowX + j * q.Aq, sy = rowY + j * q.Dq;
            const int32_t ix = sx >> 11, iy = sy >> 11;  // floor
            if (uint32_t(ix) >= uint32_t(srcWidth) || uint32_t(iy) >= uint32_t(srcHeight)) {
                outside(i, j);
                continue;
            }
            pixel(i, j, Tap{ix, iy, std::min(ix + 1, srcWidth - 1), std::min(iy + 1, srcHeight - 1), sx & (kOne - 1),
                            sy & (kOne - 1)});
        }
    }
}

using zvt::row_at;

// The two 4:2:0 members lay one chroma sample over each 2x2 block: odd sides have none for
// their last row or column.
int32_t check_even_sides(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    return ((srcWidth | srcHeight | dstWidth | dstHeight) & 1) ? MCV_ERR_PARAM : MCV_OK;
}

// Packed pixels of `Bytes` independent channels (one plane or 4-byte pixels).
template <int Bytes>
int32_t warp_packed(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                    int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, const float m[6]) {
    if (!src || !dst || !m) return MCV_ERR_NULL;
    InverseQ11 q;
    if (int32_t rc = prepare(m, srcWidth, srcHeight, dstWidth, dstHeight, &q)) return rc;
    walk(
        q, srcWidth, srcHeight, dstWidth, dstHeight,
        [&](int32_t i, int32_t j, const Tap& t) {
            const uint8_t* r0 = row_at(src, t.iy, srcPitch);
            const uint8_t* r1 = row_at(src, t.iy1, srcPitch);
            uint8_t* out = row_at(dst, i, dstPitch) + ptrdiff_t(j) * Bytes;
            for (int b = 0; b < Bytes; ++b) out[b] = sample(r0, r1, t.ix * Bytes + b, t.ix1 * Bytes + b, t.fx, t.fy);
        },
        [&](int32_t i, int32_t j) {
            uint8_t* out = row_at(dst, i, dstPitch) + ptrdiff_t(j) * Bytes;
            for (int b = 0; b < Bytes; ++b) out[b] = 0;
        });
    return MCV_OK;
}

}  // namespace

int32_t mcvWarpAffineSingleComponentu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                                       const float m[6]) {
    return warp_packed<1>(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, m);
}

int32_t mcvWarpAffineRGBA8888u8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                                const float m[6]) {
    return warp_packed<4>(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, m);
}

// Chroma is sampled at even destination rows and columns with the luma pixel's fractions.
int32_t mcvWarpAffineNV21u8(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcVU, int32_t srcPitchVU,
                            int32_t srcWidth, int32_t srcHeight, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstVU,
                            int32_t dstPitchVU, int32_t dstWidth, int32_t dstHeight, const float m[6]) {
    if (!srcY || !srcVU || !dstY || !dstVU || !m) return MCV_ERR_NULL;
    if (int32_t rc = check_sizes(srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    if (int32_t rc = check_even_sides(srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    InverseQ11 q;
    if (int32_t rc = prepare(m, srcWidth, srcHeight, dstWidth, dstHeight, &q)) return rc;
    walk(
        q, srcWidth, srcHeight, dstWidth, dstHeight,
        [&](int32_t i, int32_t j, const Tap& t) {
            row_at(dstY, i, dstPitchY)[j] =
                sample(row_at(srcY, t.iy, srcPitchY), row_at(srcY, t.iy1, srcPitchY), t.ix, t.ix1, t.fx, t.fy);
            if ((i | j) & 1) return;
            const uint8_t* c0 = row_at(srcVU, t.iy >> 1, srcPitchVU);
            const uint8_t* c1 = row_at(srcVU, t.iy1 >> 1, srcPitchVU);
            uint8_t* out = row_at(dstVU, i >> 1, dstPitchVU) + j;
            for (int b = 0; b < 2; ++b) out[b] = sample(c0, c1, (t.ix & ~1) + b, (t.ix1 & ~1) + b, t.fx, t.fy);
        },
        [&](int32_t i, int32_t j) {
            row_at(dstY, i, dstPitchY)[j] = 0;
            if ((i | j) & 1) return;
            uint8_t* out = row_at(dstVU, i >> 1, dstPitchVU) + j;
            out[0] = out[1] = 0;
        });
    return MCV_OK;
}

int32_t mcvWarpAffineI420u8(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                            const uint8_t* srcV, int32_t srcPitchV, int32_t srcWidth, int32_t srcHeight,
                            uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV,
                            int32_t dstPitchV, int32_t dstWidth, int32_t dstHeight, const float m[6]) {
    if (!srcY || !srcU || !srcV || !dstY || !dstU || !dstV || !m) return MCV_ERR_NULL;
    if (int32_t rc = check_sizes(srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    if (int32_t rc = check_even_sides(srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    InverseQ11 q;
    if (int32_t rc = prepare(m, srcWidth, srcHeight, dstWidth, dstHeight, &q)) return rc;
    walk(
        q, srcWidth, srcHeight, dstWidth, dstHeight,
        [&](int32_t i, int32_t j, const Tap& t) {
            row_at(dstY, i, dstPitchY)[j] =
                sample(row_at(srcY, t.iy, srcPitchY), row_at(srcY, t.iy1, srcPitchY), t.ix, t.ix1, t.fx, t.fy);
            if ((i | j) & 1) return;
            const int32_t c0 = t.ix >> 1, c1 = t.ix1 >> 1, r0 = t.iy >> 1, r1 = t.iy1 >> 1;
            row_at(dstU, i >> 1, dstPitchU)[j >> 1] =
                sample(row_at(srcU, r0, srcPitchU), row_at(srcU, r1, srcPitchU), c0, c1, t.fx, t.fy);
            row_at(dstV, i >> 1, dstPitchV)[j >> 1] =
                sample(row_at(srcV, r0, srcPitchV), row_at(srcV, r1, srcPitchV), c0, c1, t.fx, t.fy);
        },
        [&](int32_t i, int32_t j) {
            row_at(dstY, i, dstPitchY)[j] = 0;
            if ((i | j) & 1) return;
            row_at(dstU, i >> 1, dstPitchU)[j >> 1] = 0;
            row_at(dstV, i >> 1, dstPitchV)[j >> 1] = 0;
        });
    return MCV_OK;
}
