// Four-pixel groups of an NV12/NV21 projection line. The vector forms divide, check and convert the
// four rays side by side and blend the four luma samples in one pass; the source reads and the
// stores stay per pixel, in pixel order, so a later pixel's chroma pair overwrites an earlier one
// exactly as the plain loop does.
#include "StitchEngine/ZVT/cylinder_projection_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/fixed_point.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zvt::stitch {
namespace {

constexpr float kQuotientLimitF = 1073741824.0f;  // 2^30

inline bool lane_quotient_ok(float q) { return std::isfinite(q) && std::fabs(q) <= kQuotientLimitF; }

inline int16_t weight_at(const ProjLine& L, int32_t dx, int32_t dy) {
    const int32_t row = std::min(dy >> 1, L.mh - 1);
    const int32_t col = std::min(dx >> 1, L.mw - 1);
    return L.wmap[std::ptrdiff_t(row) * L.mw + col];
}

#if defined(__ARM_NEON) || defined(__SSE2__)
// The line's planes and pitches as values: byte stores through the record's pointers could alias
// the record itself, which would make every field be read again after each pixel.
struct LineView {
    const uint8_t* s0;
    const uint8_t* s1;
    std::ptrdiff_t sp;
    uint8_t* d0;
    uint8_t* d1;
    std::ptrdiff_t dp;
    uint8_t* mask;
    std::ptrdiff_t mp;
    int32_t dx0, dy0;
};

inline LineView view_of(const ProjLine& L) {
    return LineView{L.s0, L.s1, L.sp, L.d0, L.d1, L.dp, L.mask, L.mp, L.dx0, L.dy0};
}

// Source offsets of the live lanes (bit j of `live`): luma (so) and chroma pair (co); 0 for the
// others, whose reads below then stay inside the frame.
inline void source_offsets(const LineView V, unsigned live, const int32_t* x0, const int32_t* y0, std::ptrdiff_t* so,
                           std::ptrdiff_t* co) {
    for (int j = 0; j < 4; ++j) {
        const bool on = (live >> j) & 1u;
        so[j] = on ? std::ptrdiff_t(y0[j]) * V.sp + x0[j] : 0;
        co[j] = on ? std::ptrdiff_t(y0[j] >> 1) * V.sp + (x0[j] & ~1) : 0;
    }
}

#if defined(__ARM_NEON)
// Each lane's four source bytes in one word: p00, p01, p10, p11 from the low byte up (two
// two-byte reads: the pair of a row is adjacent).
inline void gather_words(const LineView V, const std::ptrdiff_t* so, uint32_t* w) {
    for (int j = 0; j < 4; ++j) {
        const uint8_t* p = V.s0 + so[j];
        uint16_t top, bottom;
        std::memcpy(&top, p, 2);
        std::memcpy(&bottom, p + V.sp, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        top = uint16_t(top << 8 | top >> 8);
        bottom = uint16_t(bottom << 8 | bottom >> 8);
#endif
        w[j] = uint32_t(top) | uint32_t(bottom) << 16;
    }
}
#endif

// The destination side of a line, walked group by group. Vert: the line runs along a destination
// row (pixel i at dx0 + i), else down a column (dy0 + i), where each pixel moves the luma and mask
// pointers one row and the chroma pointer one row every other pixel.
template <bool Vert>
class LaneWriter {
public:
    explicit LaneWriter(const LineView& V) : s1_(V.s1) {
        dp_ = V.dp;
        mp_ = V.mp;
        if constexpr (Vert) {
            l_ = V.d0 + std::ptrdiff_t(V.dy0) * V.dp;
            c_ = V.d1 + std::ptrdiff_t(V.dy0 >> 1) * V.dp;
            m_ = V.mask + std::ptrdiff_t(V.dy0) * V.mp;
            x_ = V.dx0;
        } else {
            l_ = V.d0 + std::ptrdiff_t(V.dy0) * V.dp + V.dx0;
            c_ = V.d1 + std::ptrdiff_t(V.dy0 >> 1) * V.dp + (V.dx0 & ~1);
            m_ = V.mask + std::ptrdiff_t(V.dy0) * V.mp + (V.dx0 >> 3);
            bit_ = uint8_t(1u << (V.dx0 & 7));
            odd_ = (V.dy0 & 1) != 0;
            for (int j = 0; j < 4; ++j) cj_[j] = std::ptrdiff_t(((V.dy0 & 1) + j) >> 1) * V.dp;
        }
    }

    // Stores of the live lanes of the current group, in pixel order, then moves to the next group.
    // co: chroma pair offsets of the lanes in the source (32- or 64-bit).
    template <class Off>
    inline void store(unsigned live, const uint8_t* luma, const Off* co) {
        if (live == 0xFu) {
            store_all(luma, co);
            next();
            return;
        }
        for (int j = 0; j < 4; ++j) {
            if (!((live >> j) & 1u)) continue;
            const uint8_t* c = s1_ + co[j];
            uint8_t* o;
            if constexpr (Vert) {
                const int32_t dx = x_ + j;
                l_[dx] = luma[j];
                o = c_ + (dx & ~1);
                m_[dx >> 3] |= uint8_t(1u << (dx & 7));
            } else {
                l_[j * dp_] = luma[j];
                o = c_ + cj_[j];
                m_[j * mp_] |= bit_;
            }
            o[0] = c[0];
            o[1] = c[1];
        }
        next();
    }
    // All four lanes live: only the last pixel's store to each chroma pair survives, and along a row
    // the four luma bytes and mask bits go at once.
    template <class Off>
    inline void store_all(const uint8_t* luma, const Off* co) {
        if constexpr (Vert) {
            const int32_t dx = x_;
            std::memcpy(l_ + dx, luma, 4);
            const uint32_t bits = 0xFu << (dx & 7);
            uint8_t* mb = m_ + (dx >> 3);
            mb[0] |= uint8_t(bits);
            if (bits >> 8) mb[1] |= uint8_t(bits >> 8);
            uint8_t* o = c_ + (dx & ~1);
            if (dx & 1) {
                std::memcpy(o, s1_ + co[0], 2);
                std::memcpy(o + 2, s1_ + co[2], 2);
                std::memcpy(o + 4, s1_ + co[3], 2);
            } else {
                std::memcpy(o, s1_ + co[1], 2);
                std::memcpy(o + 2, s1_ + co[3], 2);
            }
        } else {
            for (int j = 0; j < 4; ++j) {
                l_[j * dp_] = luma[j];
                m_[j * mp_] |= bit_;
            }
            // Pixels j and j + 1 share a chroma row when (dy0 & 1) + j is even: from an odd row
            // pixel 0 has a row to itself, 1 and 2 share the next (2 last) and 3 starts the third;
            // from an even row 0 and 1 share one (1 last), 2 and 3 the next.
            if (odd_) {
                std::memcpy(c_, s1_ + co[0], 2);
                std::memcpy(c_ + dp_, s1_ + co[2], 2);
                std::memcpy(c_ + 2 * dp_, s1_ + co[3], 2);
            } else {
                std::memcpy(c_, s1_ + co[1], 2);
                std::memcpy(c_ + dp_, s1_ + co[3], 2);
            }
        }
    }
    inline void next() {
        if constexpr (Vert) {
            x_ += 4;
        } else {
            l_ += 4 * dp_;
            c_ += 2 * dp_;
            m_ += 4 * mp_;
        }
    }

private:
    const uint8_t* s1_;
    std::ptrdiff_t dp_, mp_;
    uint8_t* l_;
    uint8_t* c_;
    uint8_t* m_;
    int32_t x_ = 0;
    uint8_t bit_ = 0;
    bool odd_ = false;
    std::ptrdiff_t cj_[4] = {};
};

inline void lane_weights(const ProjLine& L, int64_t gi, int32_t* w) {
    for (int j = 0; j < 4; ++j) {
        const int32_t i = int32_t(gi * 4 + j);
        w[j] = weight_at(L, L.dx0 + i * L.ddx, L.dy0 + i * L.ddy);
    }
}

// Adding more than a byte's range saturates the same way as the exact offset.
inline int32_t clipped_offset(int32_t offset) { return std::clamp(offset, -256, 256); }
#endif

}  // namespace

void project_nv_groups_plain(const ProjLine& L, const ProjLanes& m0, const ProjLanes* g0, int64_t groups) {
    ProjLanes m = m0, g{};
    if (g0) g = *g0;
    for (int64_t gi = 0; gi < groups; ++gi) {
        float qx[4], qy[4], gx[4] = {}, gy[4] = {};
        for (int j = 0; j < 4; ++j) {
            qx[j] = m.nx[j] / m.nz[j];
            qy[j] = m.ny[j] / m.nz[j];
        }
        if (g0)
            for (int j = 0; j < 4; ++j) {
                gx[j] = g.nx[j] / g.nz[j];
                gy[j] = g.ny[j] / g.nz[j];
            }
        for (int j = 0; j < 4; ++j) {
            const int32_t i = int32_t(gi * 4 + j);
            const int32_t dx = L.dx0 + i * L.ddx, dy = L.dy0 + i * L.ddy;
            if (!(m.nz[j] < 0.0f)) continue;
            float bx = qx[j], by = qy[j];
            if (g0) {
                if (!(g.nz[j] < 0.0f)) continue;
                const float t = float(weight_at(L, dx, dy)) / float(L.norm);
                const float ta = t * bx, tb = (1.0f - t) * gx[j];
                const float tc = t * by, td = (1.0f - t) * gy[j];
                bx = ta + tb;
                by = tc + td;
            }
            if (!lane_quotient_ok(bx) || !lane_quotient_ok(by)) continue;
            put_nv_pixel(L, dx, dy, int64_t(L.cx) - zvt::sat_i32(bx), int64_t(L.cy) - zvt::sat_i32(by));
        }
        for (int j = 0; j < 4; ++j) {
            m.nx[j] += m.sx;
            m.ny[j] += m.sy;
            m.nz[j] += m.sz;
        }
        if (g0)
            for (int j = 0; j < 4; ++j) {
                g.nx[j] += g.sx;
                g.ny[j] += g.sy;
                g.nz[j] += g.sz;
            }
    }
}

#if defined(__ARM_NEON)

namespace {

// ARMv7 has no vector division; the lane quotients are the scalar ones.
inline float32x4_t div4(float32x4_t a, float32x4_t b) {
#if defined(__aarch64__)
    return vdivq_f32(a, b);
#else
    float x[4], y[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int j = 0; j < 4; ++j) x[j] /= y[j];
    return vld1q_f32(x);
#endif
}

inline int32x4_t wrap_sub(int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_u32(vsubq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}

// a + b c, wrapping in dropped lanes.
inline int32x4_t mla_wrap(int32x4_t a, int32x4_t b, int32x4_t c) {
    return vreinterpretq_s32_u32(
        vmlaq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b), vreinterpretq_u32_s32(c)));
}

inline uint32x4_t quotient_ok(float32x4_t q) { return vcleq_f32(vabsq_f32(q), vdupq_n_f32(kQuotientLimitF)); }


template <bool Vert>
void groups_vector(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    const LineView V = view_of(L);
    float32x4_t nx = vld1q_f32(m.nx), ny = vld1q_f32(m.ny), nz = vld1q_f32(m.nz);
    const float32x4_t snx = vdupq_n_f32(m.sx), sny = vdupq_n_f32(m.sy), snz = vdupq_n_f32(m.sz);
    float32x4_t gnx = vdupq_n_f32(0.0f), gny = gnx, gnz = gnx, sgx = gnx, sgy = gnx, sgz = gnx;
    if (g) {
        gnx = vld1q_f32(g->nx);
        gny = vld1q_f32(g->ny);
        gnz = vld1q_f32(g->nz);
        sgx = vdupq_n_f32(g->sx);
        sgy = vdupq_n_f32(g->sy);
        sgz = vdupq_n_f32(g->sz);
    }
    const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
    const int32x4_t cx = vdupq_n_s32(L.cx), cy = vdupq_n_s32(L.cy);
    const int32x4_t zi = vdupq_n_s32(0), xmax = vdupq_n_s32(L.W - 2), ymax = vdupq_n_s32(L.H - 2);
    const int32x4_t k256 = vdupq_n_s32(256), off = vdupq_n_s32(clipped_offset(L.offset));
    const float normf = float(L.norm);
    const bool offsets32 = int64_t(L.H) * L.sp < (int64_t(1) << 31);
    const int32x4_t spv = vdupq_n_s32(L.sp), even = vdupq_n_s32(~1);
    LaneWriter<Vert> out(V);
    for (int64_t gi = 0; gi < groups; ++gi) {
        float32x4_t bx = div4(nx, nz), by = div4(ny, nz);
        uint32x4_t valid = vcltq_f32(nz, zero);
        if (g) {
            const float32x4_t gx = div4(gnx, gnz), gy = div4(gny, gnz);
            valid = vandq_u32(valid, vcltq_f32(gnz, zero));
            int32_t w[4];
            lane_weights(L, gi, w);
            const float32x4_t t = div4(vcvtq_f32_s32(vld1q_s32(w)), vdupq_n_f32(normf));
            const float32x4_t u = vsubq_f32(one, t);
            bx = vaddq_f32(vmulq_f32(t, bx), vmulq_f32(u, gx));
            by = vaddq_f32(vmulq_f32(t, by), vmulq_f32(u, gy));
        }
        valid = vandq_u32(valid, vandq_u32(quotient_ok(bx), quotient_ok(by)));
        // Lanes dropped above may hold any quotient: their differences wrap.
        const int32x4_t sx = wrap_sub(cx, vcvtq_s32_f32(bx)), sy = wrap_sub(cy, vcvtq_s32_f32(by));
        const int32x4_t x0 = vshrq_n_s32(sx, 12), y0 = vshrq_n_s32(sy, 12);
        valid = vandq_u32(valid, vandq_u32(vcgeq_s32(x0, zi), vcleq_s32(x0, xmax)));
        valid = vandq_u32(valid, vandq_u32(vcgeq_s32(y0, zi), vcleq_s32(y0, ymax)));
        uint32_t vl[4];
        vst1q_u32(vl, valid);
        const unsigned live = (vl[0] & 1u) | (vl[1] & 2u) | (vl[2] & 4u) | (vl[3] & 8u);
        if (live) {
            std::ptrdiff_t so[4], co[4];
            if (offsets32) {
                // Live lanes' offsets fit 32 bits; the others read offset 0.
                const int32x4_t on = vreinterpretq_s32_u32(valid);
                int32_t a[4], c[4];
                vst1q_s32(a, vandq_s32(mla_wrap(x0, y0, spv), on));
                vst1q_s32(c, vandq_s32(mla_wrap(vandq_s32(x0, even), vshrq_n_s32(y0, 1), spv), on));
                for (int j = 0; j < 4; ++j) {
                    so[j] = a[j];
                    co[j] = c[j];
                }
            } else {
                int32_t ax[4], ay[4];
                vst1q_s32(ax, x0);
                vst1q_s32(ay, y0);
                source_offsets(V, live, ax, ay, so, co);
            }
            uint32_t words[4];
            gather_words(V, so, words);
            const uint8x16_t b = vreinterpretq_u8_u32(vld1q_u32(words));
            // Bytes of the four words spread to 32-bit lanes: p00, p01, p10, p11 each a vector.
            const uint16x8_t lo = vmovl_u8(vget_low_u8(b)), hi = vmovl_u8(vget_high_u8(b));
            const uint16x4x2_t pr = vuzp_u16(vget_low_u16(lo), vget_high_u16(lo));
            const uint16x4x2_t pr2 = vuzp_u16(vget_low_u16(hi), vget_high_u16(hi));
            // pr.val[0] = p00 l0, p10 l0, p00 l1, p10 l1; pr.val[1] = p01 l0, p11 l0, p01 l1, p11 l1.
            const uint16x4x2_t top = vuzp_u16(pr.val[0], pr2.val[0]);   // p00 l0..3, p10 l0..3
            const uint16x4x2_t side = vuzp_u16(pr.val[1], pr2.val[1]);  // p01 l0..3, p11 l0..3
            const int32x4_t p00 = vreinterpretq_s32_u32(vmovl_u16(top.val[0]));
            const int32x4_t p10 = vreinterpretq_s32_u32(vmovl_u16(top.val[1]));
            const int32x4_t p01 = vreinterpretq_s32_u32(vmovl_u16(side.val[0]));
            const int32x4_t p11 = vreinterpretq_s32_u32(vmovl_u16(side.val[1]));
            const int32x4_t fx = vsubq_s32(vshrq_n_s32(sx, 4), vshlq_n_s32(x0, 8));
            const int32x4_t fy = vsubq_s32(vshrq_n_s32(sy, 4), vshlq_n_s32(y0, 8));
            const int32x4_t gx = vsubq_s32(k256, fx), gy = vsubq_s32(k256, fy);
            const int32x4_t h0 = vmlaq_s32(vmulq_s32(gx, p00), fx, p01);
            const int32x4_t h1 = vmlaq_s32(vmulq_s32(gx, p10), fx, p11);
            const int32x4_t v = vshrq_n_s32(vmlaq_s32(vmulq_s32(gy, h0), fy, h1), 16);
            const int32x4_t y = vmaxq_s32(vminq_s32(vaddq_s32(v, off), vdupq_n_s32(255)), zi);
            int32_t yl[4];
            vst1q_s32(yl, y);
            const uint8_t luma[4] = {uint8_t(yl[0]), uint8_t(yl[1]), uint8_t(yl[2]), uint8_t(yl[3])};
            out.store(live, luma, co);
        } else {
            out.next();
        }
        nx = vaddq_f32(nx, snx);
        ny = vaddq_f32(ny, sny);
        nz = vaddq_f32(nz, snz);
        if (g) {
            gnx = vaddq_f32(gnx, sgx);
            gny = vaddq_f32(gny, sgy);
            gnz = vaddq_f32(gnz, sgz);
        }
    }
}

}  // namespace

#elif defined(__SSE2__)

namespace {

inline __m128 quotient_ok(__m128 q) {
    const __m128 abs = _mm_and_ps(q, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmple_ps(abs, _mm_set1_ps(kQuotientLimitF));  // false for NaN and infinities
}

// x + y sp of every frame position fits the 16-bit multiply-add and a 32-bit offset.
inline bool offsets_fit16(const ProjLine& L) { return L.W <= 32767 && L.H <= 32767 && L.sp >= 0 && L.sp <= 32767; }

inline int32_t load_pair(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Each lane's four source bytes p00, p01, p10, p11 in one 32-bit lane, each row's pair one
// 16-bit insert.
template <class Off>
inline __m128i gather_pairs(const LineView V, const Off* so) {
    const uint8_t* p0 = V.s0 + so[0];
    const uint8_t* p1 = V.s0 + so[1];
    const uint8_t* p2 = V.s0 + so[2];
    const uint8_t* p3 = V.s0 + so[3];
    __m128i b = _mm_cvtsi32_si128(load_pair(p0));
    b = _mm_insert_epi16(b, load_pair(p0 + V.sp), 1);
    b = _mm_insert_epi16(b, load_pair(p1), 2);
    b = _mm_insert_epi16(b, load_pair(p1 + V.sp), 3);
    b = _mm_insert_epi16(b, load_pair(p2), 4);
    b = _mm_insert_epi16(b, load_pair(p2 + V.sp), 5);
    b = _mm_insert_epi16(b, load_pair(p3), 6);
    b = _mm_insert_epi16(b, load_pair(p3 + V.sp), 7);
    return b;
}

// The four bilinear luma samples of the gathered bytes b at Q12 (sx, sy), cells (x0, y0), plus the
// clipped offset, as the bytes of the result.
inline uint32_t luma_of(__m128i b, __m128i sx, __m128i sy, __m128i x0, __m128i y0, __m128i off) {
    const __m128i k256 = _mm_set1_epi32(256), k255 = _mm_set1_epi32(255), zi = _mm_setzero_si128();
    // Each lane's bytes as 16-bit values p00 p01 p10 p11; pairs (256 - f, f) per lane.
    const __m128i lo = _mm_unpacklo_epi8(b, zi), hi = _mm_unpackhi_epi8(b, zi);
    const __m128i fx = _mm_sub_epi32(_mm_srai_epi32(sx, 4), _mm_slli_epi32(x0, 8));
    const __m128i fy = _mm_sub_epi32(_mm_srai_epi32(sy, 4), _mm_slli_epi32(y0, 8));
    const __m128i wx = _mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(k256, fx));
    const __m128i wy = _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(k256, fy));
    // h0 = (256 - fx) p00 + fx p01 and h1 = (256 - fx) p10 + fx p11, side by side per lane.
    const __m128i hlo = _mm_madd_epi16(lo, _mm_unpacklo_epi32(wx, wx));
    const __m128i hhi = _mm_madd_epi16(hi, _mm_unpackhi_epi32(wx, wx));
    // h reaches 65280, past a signed 16-bit value: the vertical pass takes its high and low
    // bytes apart, (256 - fy) h0 + fy h1 = 256 A + B.
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(hlo, 8), _mm_srli_epi32(hhi, 8));
    const __m128i c = _mm_packs_epi32(_mm_and_si128(hlo, k255), _mm_and_si128(hhi, k255));
    const __m128i A = _mm_madd_epi16(a, wy), B = _mm_madd_epi16(c, wy);
    const __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(A, 8), B), 16);
    const __m128i y16 = _mm_packs_epi32(_mm_add_epi32(v, off), zi);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(y16, zi)));
}


// Groups gi0 .. groups - 1 of a line; m (and g when blending) hold group gi0's lanes, out stands
// at group gi0.
template <bool Vert>
void groups_sse2(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t gi0, int64_t groups,
                 LaneWriter<Vert>& out) {
    const LineView V = view_of(L);
    __m128 nx = _mm_loadu_ps(m.nx), ny = _mm_loadu_ps(m.ny), nz = _mm_loadu_ps(m.nz);
    const __m128 snx = _mm_set1_ps(m.sx), sny = _mm_set1_ps(m.sy), snz = _mm_set1_ps(m.sz);
    __m128 gnx = _mm_setzero_ps(), gny = gnx, gnz = gnx, sgx = gnx, sgy = gnx, sgz = gnx;
    if (g) {
        gnx = _mm_loadu_ps(g->nx);
        gny = _mm_loadu_ps(g->ny);
        gnz = _mm_loadu_ps(g->nz);
        sgx = _mm_set1_ps(g->sx);
        sgy = _mm_set1_ps(g->sy);
        sgz = _mm_set1_ps(g->sz);
    }
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), normf = _mm_set1_ps(float(L.norm));
    const __m128i cx = _mm_set1_epi32(L.cx), cy = _mm_set1_epi32(L.cy);
    const __m128i m1 = _mm_set1_epi32(-1), xend = _mm_set1_epi32(L.W - 1), yend = _mm_set1_epi32(L.H - 1);
    const __m128i off = _mm_set1_epi32(clipped_offset(L.offset));
    const bool offsets16 = offsets_fit16(L);
    const __m128i spv = _mm_set1_epi32(int32_t(uint32_t(L.sp) << 16 | 1u));
    const __m128i lo16 = _mm_set1_epi32(0xFFFF), even16 = _mm_set1_epi32(0xFFFE);
    for (int64_t gi = gi0; gi < groups; ++gi) {
        __m128 bx = _mm_div_ps(nx, nz), by = _mm_div_ps(ny, nz);
        __m128 valid = _mm_cmplt_ps(nz, zero);
        if (g) {
            const __m128 gx = _mm_div_ps(gnx, gnz), gy = _mm_div_ps(gny, gnz);
            valid = _mm_and_ps(valid, _mm_cmplt_ps(gnz, zero));
            alignas(16) int32_t w[4];
            lane_weights(L, gi, w);
            const __m128 t = _mm_div_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(w))), normf);
            const __m128 u = _mm_sub_ps(one, t);
            bx = _mm_add_ps(_mm_mul_ps(t, bx), _mm_mul_ps(u, gx));
            by = _mm_add_ps(_mm_mul_ps(t, by), _mm_mul_ps(u, gy));
        }
        valid = _mm_and_ps(valid, _mm_and_ps(quotient_ok(bx), quotient_ok(by)));
        const __m128i sx = _mm_sub_epi32(cx, _mm_cvttps_epi32(bx)), sy = _mm_sub_epi32(cy, _mm_cvttps_epi32(by));
        const __m128i x0 = _mm_srai_epi32(sx, 12), y0 = _mm_srai_epi32(sy, 12);
        const __m128i inx = _mm_and_si128(_mm_cmpgt_epi32(x0, m1), _mm_cmplt_epi32(x0, xend));
        const __m128i iny = _mm_and_si128(_mm_cmpgt_epi32(y0, m1), _mm_cmplt_epi32(y0, yend));
        const unsigned live =
            unsigned(_mm_movemask_ps(_mm_and_ps(valid, _mm_castsi128_ps(_mm_and_si128(inx, iny)))));
        if (live) {
            uint8_t luma[4];
            if (offsets16) {
                // x + y sp as one multiply-add of 16-bit pairs (x, y) and (1, sp); live lanes fit,
                // the others read offset 0.
                const __m128i on = _mm_and_si128(_mm_castps_si128(valid), _mm_and_si128(inx, iny));
                const __m128i xy = _mm_or_si128(_mm_and_si128(x0, lo16), _mm_slli_epi32(y0, 16));
                const __m128i cxy = _mm_or_si128(_mm_and_si128(x0, even16), _mm_slli_epi32(_mm_srai_epi32(y0, 1), 16));
                alignas(16) int32_t so[4], co[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(so), _mm_and_si128(_mm_madd_epi16(xy, spv), on));
                _mm_store_si128(reinterpret_cast<__m128i*>(co), _mm_and_si128(_mm_madd_epi16(cxy, spv), on));
                const uint32_t y4 = luma_of(gather_pairs(V, so), sx, sy, x0, y0, off);
                std::memcpy(luma, &y4, 4);
                out.store(live, luma, co);
            } else {
                alignas(16) int32_t ax[4], ay[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(ax), x0);
                _mm_store_si128(reinterpret_cast<__m128i*>(ay), y0);
                std::ptrdiff_t so[4], co[4];
                source_offsets(V, live, ax, ay, so, co);
                const uint32_t y4 = luma_of(gather_pairs(V, so), sx, sy, x0, y0, off);
                std::memcpy(luma, &y4, 4);
                out.store(live, luma, co);
            }
        } else {
            out.next();
        }
        nx = _mm_add_ps(nx, snx);
        ny = _mm_add_ps(ny, sny);
        nz = _mm_add_ps(nz, snz);
        if (g) {
            gnx = _mm_add_ps(gnx, sgx);
            gny = _mm_add_ps(gny, sgy);
            gnz = _mm_add_ps(gnz, sgz);
        }
    }
}


// luma_of's steps for two groups' gathered bytes (b0 the low half) at once: the unpacks and packs
// work by 128-bit halves, so each half is luma_of lane by lane.
__attribute__((target("avx2"))) inline void luma8(__m128i b0, __m128i b1, __m256i sx, __m256i sy, __m256i x0,
                                                  __m256i y0, __m256i off, uint8_t* luma) {
    const __m256i k256 = _mm256_set1_epi32(256), k255 = _mm256_set1_epi32(255), zi = _mm256_setzero_si256();
    const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1);
    const __m256i lo = _mm256_unpacklo_epi8(b, zi), hi = _mm256_unpackhi_epi8(b, zi);
    const __m256i fx = _mm256_sub_epi32(_mm256_srai_epi32(sx, 4), _mm256_slli_epi32(x0, 8));
    const __m256i fy = _mm256_sub_epi32(_mm256_srai_epi32(sy, 4), _mm256_slli_epi32(y0, 8));
    const __m256i wx = _mm256_or_si256(_mm256_slli_epi32(fx, 16), _mm256_sub_epi32(k256, fx));
    const __m256i wy = _mm256_or_si256(_mm256_slli_epi32(fy, 16), _mm256_sub_epi32(k256, fy));
    const __m256i hlo = _mm256_madd_epi16(lo, _mm256_unpacklo_epi32(wx, wx));
    const __m256i hhi = _mm256_madd_epi16(hi, _mm256_unpackhi_epi32(wx, wx));
    const __m256i a = _mm256_packs_epi32(_mm256_srli_epi32(hlo, 8), _mm256_srli_epi32(hhi, 8));
    const __m256i c = _mm256_packs_epi32(_mm256_and_si256(hlo, k255), _mm256_and_si256(hhi, k255));
    const __m256i A = _mm256_madd_epi16(a, wy), B = _mm256_madd_epi16(c, wy);
    const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(A, 8), B), 16);
    const __m256i y16 = _mm256_packs_epi32(_mm256_add_epi32(v, off), zi);
    const __m256i y8 = _mm256_packus_epi16(y16, zi);
    const uint32_t l0 = uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(y8)));
    const uint32_t l1 = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(y8, 1)));
    std::memcpy(luma, &l0, 4);
    std::memcpy(luma + 4, &l1, 4);
}

// The AVX2 twin: two groups (eight lanes) a step, the low half group gi, the high half gi + 1; each
// half's integer steps are the SSE2 ones lane by lane, so the bytes are the same. Lanes of group
// gi + 1 are group gi's plus one step, added as the four-lane loop adds them; an odd last group
// goes the four-lane way.
template <bool Vert>
__attribute__((target("avx2"))) void groups_avx2(const ProjLine& L, const ProjLanes& m, const ProjLanes* g,
                                                 int64_t groups) {
    const LineView V = view_of(L);
    LaneWriter<Vert> out(V);
    // Adding -0 keeps every value, a zero's sign too.
    const __m256 snx = _mm256_setr_m128(_mm_set1_ps(-0.0f), _mm_set1_ps(m.sx));
    const __m256 sny = _mm256_setr_m128(_mm_set1_ps(-0.0f), _mm_set1_ps(m.sy));
    const __m256 snz = _mm256_setr_m128(_mm_set1_ps(-0.0f), _mm_set1_ps(m.sz));
    const __m128 s4x = _mm_set1_ps(m.sx), s4y = _mm_set1_ps(m.sy), s4z = _mm_set1_ps(m.sz);
    const __m128 mx = _mm_loadu_ps(m.nx), my = _mm_loadu_ps(m.ny), mz = _mm_loadu_ps(m.nz);
    __m256 nx = _mm256_add_ps(_mm256_setr_m128(mx, mx), _mm256_setr_m128(_mm_set1_ps(-0.0f), s4x));
    __m256 ny = _mm256_add_ps(_mm256_setr_m128(my, my), _mm256_setr_m128(_mm_set1_ps(-0.0f), s4y));
    __m256 nz = _mm256_add_ps(_mm256_setr_m128(mz, mz), _mm256_setr_m128(_mm_set1_ps(-0.0f), s4z));
    __m256 gnx = _mm256_setzero_ps(), gny = gnx, gnz = gnx, sgx = gnx, sgy = gnx, sgz = gnx;
    __m128 g4x = _mm_setzero_ps(), g4y = g4x, g4z = g4x;
    if (g) {
        g4x = _mm_set1_ps(g->sx);
        g4y = _mm_set1_ps(g->sy);
        g4z = _mm_set1_ps(g->sz);
        const __m128 hx = _mm_loadu_ps(g->nx), hy = _mm_loadu_ps(g->ny), hz = _mm_loadu_ps(g->nz);
        sgx = _mm256_setr_m128(_mm_set1_ps(-0.0f), g4x);
        sgy = _mm256_setr_m128(_mm_set1_ps(-0.0f), g4y);
        sgz = _mm256_setr_m128(_mm_set1_ps(-0.0f), g4z);
        gnx = _mm256_add_ps(_mm256_setr_m128(hx, hx), sgx);
        gny = _mm256_add_ps(_mm256_setr_m128(hy, hy), sgy);
        gnz = _mm256_add_ps(_mm256_setr_m128(hz, hz), sgz);
    }
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), normf = _mm256_set1_ps(float(L.norm));
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 limit = _mm256_set1_ps(kQuotientLimitF);
    const __m256i cx = _mm256_set1_epi32(L.cx), cy = _mm256_set1_epi32(L.cy);
    const __m256i m1 = _mm256_set1_epi32(-1), xend = _mm256_set1_epi32(L.W - 1), yend = _mm256_set1_epi32(L.H - 1);
    const __m256i off = _mm256_set1_epi32(clipped_offset(L.offset));
    const bool offsets16 = offsets_fit16(L);
    const __m256i spv = _mm256_set1_epi32(int32_t(uint32_t(L.sp) << 16 | 1u));
    const __m256i lo16 = _mm256_set1_epi32(0xFFFF), even16 = _mm256_set1_epi32(0xFFFE);
    int64_t gi = 0;
    for (; gi + 2 <= groups; gi += 2) {
        __m256 bx = _mm256_div_ps(nx, nz), by = _mm256_div_ps(ny, nz);
        __m256 valid = _mm256_cmp_ps(nz, zero, _CMP_LT_OQ);
        if (g) {
            const __m256 gx = _mm256_div_ps(gnx, gnz), gy = _mm256_div_ps(gny, gnz);
            valid = _mm256_and_ps(valid, _mm256_cmp_ps(gnz, zero, _CMP_LT_OQ));
            alignas(32) int32_t w[8];
            lane_weights(L, gi, w);
            lane_weights(L, gi + 1, w + 4);
            const __m256 t =
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(w))), normf);
            const __m256 u = _mm256_sub_ps(one, t);
            bx = _mm256_add_ps(_mm256_mul_ps(t, bx), _mm256_mul_ps(u, gx));
            by = _mm256_add_ps(_mm256_mul_ps(t, by), _mm256_mul_ps(u, gy));
        }
        // NaN and infinities fail the ordered comparison.
        valid = _mm256_and_ps(valid, _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(bx, absMask), limit, _CMP_LE_OQ),
                                                   _mm256_cmp_ps(_mm256_and_ps(by, absMask), limit, _CMP_LE_OQ)));
        const __m256i sx = _mm256_sub_epi32(cx, _mm256_cvttps_epi32(bx));
        const __m256i sy = _mm256_sub_epi32(cy, _mm256_cvttps_epi32(by));
        const __m256i x0 = _mm256_srai_epi32(sx, 12), y0 = _mm256_srai_epi32(sy, 12);
        const __m256i inx = _mm256_and_si256(_mm256_cmpgt_epi32(x0, m1), _mm256_cmpgt_epi32(xend, x0));
        const __m256i iny = _mm256_and_si256(_mm256_cmpgt_epi32(y0, m1), _mm256_cmpgt_epi32(yend, y0));
        const __m256i on = _mm256_and_si256(_mm256_castps_si256(valid), _mm256_and_si256(inx, iny));
        const unsigned live = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(on)));
        if (live) {
            alignas(32) int32_t so32[8], co32[8];
            std::ptrdiff_t so64[8], co64[8];
            if (offsets16) {
                const __m256i xy = _mm256_or_si256(_mm256_and_si256(x0, lo16), _mm256_slli_epi32(y0, 16));
                const __m256i cxy =
                    _mm256_or_si256(_mm256_and_si256(x0, even16), _mm256_slli_epi32(_mm256_srai_epi32(y0, 1), 16));
                _mm256_store_si256(reinterpret_cast<__m256i*>(so32), _mm256_and_si256(_mm256_madd_epi16(xy, spv), on));
                _mm256_store_si256(reinterpret_cast<__m256i*>(co32), _mm256_and_si256(_mm256_madd_epi16(cxy, spv), on));
            } else {
                alignas(32) int32_t ax[8], ay[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(ax), x0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(ay), y0);
                source_offsets(V, live & 15u, ax, ay, so64, co64);
                source_offsets(V, live >> 4, ax + 4, ay + 4, so64 + 4, co64 + 4);
            }
            uint8_t luma[8];
            if (offsets16) {
                luma8(gather_pairs(V, so32), gather_pairs(V, so32 + 4), sx, sy, x0, y0, off, luma);
                out.store(live & 15u, luma, co32);
                out.store(live >> 4, luma + 4, co32 + 4);
            } else {
                luma8(gather_pairs(V, so64), gather_pairs(V, so64 + 4), sx, sy, x0, y0, off, luma);
                out.store(live & 15u, luma, co64);
                out.store(live >> 4, luma + 4, co64 + 4);
            }
        } else {
            out.next();
            out.next();
        }
        // The next pair: group gi + 2 is group gi + 1 plus a step, gi + 3 that plus another.
        const __m256 hx = _mm256_permute2f128_ps(nx, nx, 0x11), hy = _mm256_permute2f128_ps(ny, ny, 0x11);
        const __m256 hz = _mm256_permute2f128_ps(nz, nz, 0x11);
        nx = _mm256_add_ps(_mm256_add_ps(hx, _mm256_set1_ps(m.sx)), snx);
        ny = _mm256_add_ps(_mm256_add_ps(hy, _mm256_set1_ps(m.sy)), sny);
        nz = _mm256_add_ps(_mm256_add_ps(hz, _mm256_set1_ps(m.sz)), snz);
        if (g) {
            const __m256 kx = _mm256_permute2f128_ps(gnx, gnx, 0x11), ky = _mm256_permute2f128_ps(gny, gny, 0x11);
            const __m256 kz = _mm256_permute2f128_ps(gnz, gnz, 0x11);
            gnx = _mm256_add_ps(_mm256_add_ps(kx, _mm256_set1_ps(g->sx)), sgx);
            gny = _mm256_add_ps(_mm256_add_ps(ky, _mm256_set1_ps(g->sy)), sgy);
            gnz = _mm256_add_ps(_mm256_add_ps(kz, _mm256_set1_ps(g->sz)), sgz);
        }
    }
    if (gi < groups) {
        ProjLanes rest = m, grest{};
        _mm_storeu_ps(rest.nx, _mm256_castps256_ps128(nx));
        _mm_storeu_ps(rest.ny, _mm256_castps256_ps128(ny));
        _mm_storeu_ps(rest.nz, _mm256_castps256_ps128(nz));
        if (g) {
            grest = *g;
            _mm_storeu_ps(grest.nx, _mm256_castps256_ps128(gnx));
            _mm_storeu_ps(grest.ny, _mm256_castps256_ps128(gny));
            _mm_storeu_ps(grest.nz, _mm256_castps256_ps128(gnz));
        }
        groups_sse2<Vert>(L, rest, g ? &grest : nullptr, gi, groups, out);
    }
}

template <bool Vert>
void groups_vector(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        groups_avx2<Vert>(L, m, g, groups);
        return;
    }
    LaneWriter<Vert> out(view_of(L));
    groups_sse2<Vert>(L, m, g, 0, groups, out);
}

template <bool Vert>
void groups_sse2_only(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    LaneWriter<Vert> out(view_of(L));
    groups_sse2<Vert>(L, m, g, 0, groups, out);
}

}  // namespace

#endif

#if defined(__ARM_NEON) || defined(__SSE2__)

// The whole-line forms go through the vector groups; any other line walk stays plain.
void project_nv_groups_vector(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    if (L.ddx == 1 && L.ddy == 0)
        groups_vector<true>(L, m, g, groups);
    else if (L.ddx == 0 && L.ddy == 1)
        groups_vector<false>(L, m, g, groups);
    else
        project_nv_groups_plain(L, m, g, groups);
}

#else

void project_nv_groups_vector(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    project_nv_groups_plain(L, m, g, groups);
}

#endif

#if !defined(__ARM_NEON) && defined(__SSE2__)
void project_nv_groups_sse2(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    if (L.ddx == 1 && L.ddy == 0)
        groups_sse2_only<true>(L, m, g, groups);
    else if (L.ddx == 0 && L.ddy == 1)
        groups_sse2_only<false>(L, m, g, groups);
    else
        project_nv_groups_plain(L, m, g, groups);
}
#endif

void project_nv_groups(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups) {
    project_nv_groups_vector(L, m, g, groups);
}

}  // namespace zvt::stitch
