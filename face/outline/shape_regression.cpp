// Cascaded shape regression: the stage product (16-bit coefficients, Q20 features, 64-bit sums),
// the point update, the weighted similarity fit onto the mean shape, the per-axis alignment of a
// start shape and the temporal smoothing of points between frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"

namespace {

// 64-bit integer sums that wrap (defined) instead of overflowing for coordinates far outside an
// image; within any image they are the plain sums.
struct Acc {
    uint64_t v = 0;
    void add(int64_t a) { v += uint64_t(a); }
    int64_t get() const { return int64_t(v); }
};

// Multiplying as unsigned gives the same low 64 bits as a signed product, but with defined
// wrapping.
int64_t mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// The half is added in double because a float from 2^23 upwards has no bits left for it.
int64_t to_int(float v, bool round) {
    return round ? zvt::saturate_cast<int64_t>(double(v) + 0.5) : zvt::saturate_cast<int64_t>(v);
}

// One point of avg2pnts: distances dx, dy (already in the count's units), blend weight base.
void smooth_point(const float* P, const float* N, float* out, float dx, float dy, float T, float t, double base) {
    // When either distance reaches T the point moved too far to smooth, and out keeps what it
    // held, so the caller must have put a usable point there.
    if (!(T > dx && T > dy)) return;
    // The weight of the previous point falls with distance. For T = 9, t is 3: with base 1 a
    // distance of 0 keeps the old value, 3 gives it 0.8, and just under 6 about 0.6. From 6 up to
    // 9 on either axis both points count half.
    if (dx < 2 * t && dy < 2 * t) {
        const float wx = float(double(dx) * -0.2 / double(t) + base);
        const float wy = float(double(dy) * -0.2 / double(t) + base);
        out[0] = wx * P[0] + (1 - wx) * N[0];
        out[1] = wy * P[1] + (1 - wy) * N[1];
    } else {
        out[0] = (P[0] + N[0]) * 0.5f;
        out[1] = (P[1] + N[1]) * 0.5f;
    }
}

// |truncated difference|, kept within i32 (the difference of far-apart points saturates).
int32_t abs_diff(float p, float n) {
    // Held in 64 bits because the negative of the smallest 32-bit value does not fit in 32; the
    // next line limits it to INT32_MAX.
    const int64_t d = zvt::sat_i32(p - n);
    return int32_t(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
}

}  // namespace

extern "C" {

// Computes C = A * B on row-major data, A being rows x K and B being K x N. C must not overlap the
// inputs. A product stays within 2^46, so 64 bits hold over 100000 terms, far more than the 4353
// columns of a stage.
void Gemm(const int16_t* A, const int32_t* B, int64_t* C, int32_t rows, int32_t K, int32_t N) {
    if (!A || !B || !C || rows <= 0) return;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < N; ++c) {
            int64_t sum = 0;
            for (int32_t k = 0; k < K; ++k)
                sum += int64_t(A[size_t(r) * size_t(K) + size_t(k)]) * int64_t(B[size_t(k) * size_t(N) + size_t(c)]);
            C[size_t(r) * size_t(N) + size_t(c)] = sum;
        }
}

// Multiplies a stage matrix by a feature column. For n = 34 that is 68 rows of 4353 coefficients,
// giving an x and a y sum per landmark.
void cal_offsets(const int16_t* pi16Stage, const int32_t* pi32Feature, int64_t* pi64Out, int32_t n) {
    if (!pi16Stage || !pi32Feature || !pi64Out || n <= 0) return;
    Gemm(pi16Stage, pi32Feature, pi64Out, 2 * n, 128 * n + 1, 1);
}

// Runs one product described by a task record. Gemm writes nothing but C, so tasks may share A and
// B as long as their C ranges are separate.
void cal_off_parallel(void* pArg) {
    if (!pArg) return;
    const FotGemmTask* t = static_cast<const FotGemmTask*>(pArg);
    Gemm(t->A, t->B, t->C, t->i32Rows, t->i32K, t->i32N);
}

// Offsets are subtracted, so a positive one moves a point towards smaller coordinates. Both arrays
// hold n interleaved x, y pairs in the same unit.
int32_t update_points(float* pts, const float* off, int32_t n) {
    if (!pts || !off || n < 1) return 0;
    for (int32_t i = 0; i < 2 * n; ++i) pts[i] -= off[i];
    return 1;
}

// Least-squares similarity taking Q to P: x = a*u - b*v + tx and y = b*u + a*v + ty, stored in prm
// as a, b, tx, ty. Taking (0,0), (10,0) to (5,5), (25,5) gives 2, 0, 5, 5. The index last is
// included, and points with a zero flag are skipped.
void GetAffine4Param_fot(const float* P, const float* Q, const float* wts, const int32_t* flags, float* prm,
                         int32_t first, int32_t last) {
    if (!prm) return;
    prm[0] = prm[1] = prm[2] = prm[3] = 0.0f;
    if (!P || !Q || last < first) return;
    // Coordinates are rounded when wts and flags are both given or both null, and converted
    // directly when just one is given.
    const bool round = (wts != nullptr) == (flags != nullptr);
    Acc W, Sx, Sy, Su, Sv, Suu, A1, B1;
    for (int32_t i = first; i <= last; ++i) {
        if (flags && flags[i] == 0) continue;
        // Weights become integers as well, so fractions in wts are lost.
        const int64_t w = wts ? zvt::saturate_cast<int64_t>(wts[i]) : 1;
        const int64_t x = to_int(P[2 * i], round), y = to_int(P[2 * i + 1], round);
        const int64_t u = to_int(Q[2 * i], round), v = to_int(Q[2 * i + 1], round);
        W.add(w);
        Sx.add(mul(w, x));
        Sy.add(mul(w, y));
        Su.add(mul(w, u));
        Sv.add(mul(w, v));
        Suu.add(mul(w, int64_t(uint64_t(mul(u, u)) + uint64_t(mul(v, v)))));
        A1.add(mul(w, int64_t(uint64_t(mul(u, x)) + uint64_t(mul(v, y)))));
        B1.add(mul(w, int64_t(uint64_t(mul(u, y)) - uint64_t(mul(v, x)))));
    }
    auto sub = [](int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); };
    auto add = [](int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); };
    // This determinant measures the spread of the Q points. In the example above it is 2 * 100 -
    // 10 * 10 = 100.
    const int64_t D = sub(sub(mul(W.get(), Suu.get()), mul(Su.get(), Su.get())), mul(Sv.get(), Sv.get()));
    const float fD = float(D);
    // With no counted point, or with the counted Q points coinciding, there is no solution and prm
    // stays at four zeros.
    if (zvt::saturate_cast<int64_t>(fD) == 0) return;
    const int64_t na = sub(sub(mul(W.get(), A1.get()), mul(Su.get(), Sx.get())), mul(Sv.get(), Sy.get()));
    const int64_t nb = sub(add(mul(W.get(), B1.get()), mul(Sx.get(), Sv.get())), mul(Sy.get(), Su.get()));
    const int64_t ntx = sub(add(mul(Sx.get(), Suu.get()), mul(Sv.get(), B1.get())), mul(Su.get(), A1.get()));
    const int64_t nty = sub(sub(mul(Sy.get(), Suu.get()), mul(Sv.get(), A1.get())), mul(Su.get(), B1.get()));
    prm[0] = float(na) / fD;
    prm[1] = float(nb) / fD;
    prm[2] = float(ntx) / fD;
    prm[3] = float(nty) / fD;
}

// Fits a scale and an offset on each axis separately by weighted least squares, with flags as
// weights, and moves S in place. Returns 1 without changes when an argument is null, n is below 4
// or the weights sum to zero.
int32_t affine_pnts_xy(float* S, const float* T, int32_t n, const int32_t* flags) {
    if (!S || !T || !flags || n <= 3) return 1;
    int64_t W = 0;
    float sx_s = 0, sx_t = 0, sxx = 0, sxt = 0, sy_s = 0, sy_t = 0, syy = 0, syt = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (flags[i] == 0) continue;
        const float w = float(flags[i]);
        const float xs = S[2 * i], ys = S[2 * i + 1], xt = T[2 * i], yt = T[2 * i + 1];
        W += flags[i];
        sx_s += w * xs;
        sx_t += w * xt;
        sxx += w * xs * xs;
        sxt += w * xs * xt;
        sy_s += w * ys;
        sy_t += w * yt;
        syy += w * ys * ys;
        syt += w * ys * yt;
    }
    if (W == 0) return 1;
    const float fW = float(W);
    // For x values 0, 10, 20, 30 against 5, 10, 15, 20 the scale is 0.5 and the offset 5.
    const float sx = (fW * sxt - sx_s * sx_t) / (fW * sxx - sx_s * sx_s);
    const float ox = (sx_t - sx * sx_s) / fW;
    const float sy = (fW * syt - sy_s * sy_t) / (fW * syy - sy_s * sy_s);
    const float oy = (sy_t - sy * sy_s) / fW;
    for (int32_t i = 0; i < n; ++i) {
        if (flags[i] == 0) continue;
        // An axis is changed only when its scale is below 1; otherwise its offset is dropped too,
        // so S is not enlarged or merely shifted.
        if (sx < 1.0f) S[2 * i] = sx * S[2 * i] + ox;
        if (sy < 1.0f) S[2 * i + 1] = sy * S[2 * i + 1] + oy;
    }
    return 0;
}

// The point count n selects the layout, and an unlisted count changes nothing. Distances are
// scaled per point group before smooth_point: a smaller one means stronger smoothing, a larger one
// lets the point follow the new frame sooner.
int32_t avg2pnts(const float* P, const float* N, int32_t n, float* out, float T, int32_t code) {
    if (!P || !N || !out) return 0;
    const float t = T / 3.0f;
    auto pt = [&](int32_t i, float dx, float dy, double base) {
        smooth_point(P + 2 * i, N + 2 * i, out + 2 * i, dx, dy, T, t, base);
    };
    switch (n) {
        case 37:
            // Just the first three of the 37 points are smoothed; the others in out are not
            // written.
            for (int32_t i = 0; i < 3; ++i)
                pt(i, float(abs_diff(P[2 * i], N[2 * i]) >> 1), float(abs_diff(P[2 * i + 1], N[2 * i + 1]) >> 1), 1.0);
            break;
        case 76:
            for (int32_t i = 0; i < 76; ++i) {
                int32_t dx = abs_diff(P[2 * i], N[2 * i]), dy = abs_diff(P[2 * i + 1], N[2 * i + 1]);
                // With T = 9, a shift of 10 in both axes counts as 5 for the first 20 points and
                // is smoothed, but stays 10 from point 44 on and is left alone.
                if (i < 20) {
                    dx >>= 1;
                    dy >>= 1;
                } else if (i < 44) {
                    dy *= 2;
                }
                pt(i, float(dx), float(dy), 1.0);
            }
            break;
        case 21: {
            float mx = 0, my = 0;
            for (int32_t i = 0; i < 21; ++i) {
                mx += P[2 * i] - N[2 * i];
                my += P[2 * i + 1] - N[2 * i + 1];
            }
            const bool small = mx / 21.0f < t && my / 21.0f < t;
            for (int32_t i = 0; i < 21; ++i) {
                int32_t dx = abs_diff(P[2 * i], N[2 * i]), dy = abs_diff(P[2 * i + 1], N[2 * i + 1]);
                // The first five points get a third of their distance, in integer division, when
                // the mean of P minus N is below t on both axes.
                if (i < 5) {
                    if (small) {
                        dx /= 3;
                        dy /= 3;
                    }
                } else if (i < 13) {
                    dy *= 2;
                }
                pt(i, float(dx), float(dy), 1.0);
            }
            break;
        }
        case 16:
            for (int32_t i = 0; i < 16; ++i) {
                int32_t dx = abs_diff(P[2 * i], N[2 * i]), dy = abs_diff(P[2 * i + 1], N[2 * i + 1]);
                if (i < 8) {
                    dx *= 2;
                    dy *= 2;
                }
                // Base 0.9 lets a tenth of the new position through even for a point that did not
                // move.
                pt(i, float(dx), float(dy), 0.9);
            }
            break;
        case 24:
            for (int32_t i = 0; i < 24; ++i) {
                float dx = float(abs_diff(P[2 * i], N[2 * i])), dy = float(abs_diff(P[2 * i + 1], N[2 * i + 1]));
                if (i < 8) {
                    // The axis that counts triple depends on code: y for 1 and 4, x otherwise.
                    // With T = 9 a y shift of 3 then reaches 9 and leaves the point unsmoothed on
                    // both axes.
                    const bool upright = code == 1 || code == 4;
                    dx *= upright ? 1.25f : 3.0f;
                    dy *= upright ? 3.0f : 1.25f;
                }
                pt(i, dx, dy, 1.0);
            }
            break;
        default: break;
    }
    return 0;
}

}  // extern "C"
