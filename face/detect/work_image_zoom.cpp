// Work-image zoom: the caller's image in any of the drawn pixel formats becomes the grey work
// image (16.16 bilinear) with its half-resolution chroma search mask; the work image is rescaled
// into level image 0 per pyramid scale; a square around a face is zoomed into the verification
// patch (Q10 bilinear).
#include <climits>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "face/detect/face_engine_records.h"
#include "face/detect/zoom_rows.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"
#include "zvt_platform.h"

namespace {

struct Tap {
    int32_t k0, k1, f;  // sample indices and 16-bit fraction (65536 takes k1)
};

// Sample rule along one axis of n samples.
inline Tap tap(int32_t s, int32_t n) {
    const int32_t k = s >> 16;
    if (k < 0) return {0, 0, 0};
    if (k >= n - 1) return {n >= 2 ? n - 2 : 0, n >= 1 ? n - 1 : 0, 65536};
    return {k, k + 1, s & 0xFFFF};
}

inline int32_t lerp16(int32_t p0, int32_t p1, int32_t f) { return (p0 * 65536 + f * (p1 - p0)) >> 16; }

inline int32_t bilinear(const uint8_t* r0, const uint8_t* r1, int32_t a, int32_t b, int32_t fx, int32_t fy) {
    return lerp16(lerp16(r0[a], r0[b], fx), lerp16(r1[a], r1[b], fx), fy);
}

inline int32_t pos(int32_t s0, int32_t i, int32_t step) { return int32_t(uint32_t(s0) + uint32_t(i) * uint32_t(step)); }

int32_t step_of(float ratio) { return zvt::sat_i32(double(ratio * 65536.0f) + 0.5); }
int32_t start_of(int32_t step) { return int32_t(uint32_t(step) >> 1) - 32768; }

// Inside the chroma wedge that the search keeps.
inline uint8_t chroma_ok(int32_t u, int32_t v) {
    return !(1816 * u - 1437 * v > 48512 || 587 * u + 1437 * v < 259072);
}

// Column taps are the same for every row: worked out once per call for up to this many columns.
constexpr int32_t kMaxTapColumns = 1024;

}  // namespace

namespace zvt_face {

void zoom_plane_plain(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src, int32_t src_pitch,
                      int32_t sw, int32_t sh, int32_t step) {
    const int32_t s0 = start_of(step);
    Tap cols[kMaxTapColumns];
    const int32_t cached = dw < kMaxTapColumns ? dw : kMaxTapColumns;
    for (int32_t i = 0; i < cached; ++i) cols[i] = tap(pos(s0, i, step), sw);
    for (int32_t j = 0; j < dh; ++j) {
        const Tap ty = tap(pos(s0, j, step), sh);
        const uint8_t* r0 = src + int64_t(ty.k0) * src_pitch;
        const uint8_t* r1 = src + int64_t(ty.k1) * src_pitch;
        uint8_t* d = dst + int64_t(j) * dst_pitch;
        if (ty.f == 0) {
            // Whole-row positions: one tap row.
            for (int32_t i = 0; i < cached; ++i) d[i] = uint8_t(lerp16(r0[cols[i].k0], r0[cols[i].k1], cols[i].f));
        } else {
            for (int32_t i = 0; i < cached; ++i) d[i] = uint8_t(bilinear(r0, r1, cols[i].k0, cols[i].k1, cols[i].f, ty.f));
        }
        for (int32_t i = cached; i < dw; ++i) {
            const Tap tx = tap(pos(s0, i, step), sw);
            d[i] = uint8_t(bilinear(r0, r1, tx.k0, tx.k1, tx.f, ty.f));
        }
    }
}

}  // namespace zvt_face

namespace {

// Eight columns a step. A tap at fraction 65536 is its second sample at fraction 0 (the same
// value), so every fraction fits 16 bits. Four columns share one 16-byte window of a row, out of
// which a table lookup takes their samples (a window never passes the row's end); columns whose
// taps do not fit one window, and rows narrower than a window, stay plain.
struct BlockTaps {
    uint8_t take0[2][8], take1[2][8];  // per column: byte of its first and second tap in window 0 or 1 (0x80: none)
    uint16_t frac[8];
    int32_t base[2];  // first byte of each window
};

bool fit_block(const Tap* cols, int32_t sw, BlockTaps* t) {
    std::memset(t->take0, 0x80, sizeof(t->take0));
    std::memset(t->take1, 0x80, sizeof(t->take1));
    for (int32_t h = 0; h < 2; ++h) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t l = 4 * h; l < 4 * h + 4; ++l) {
            const Tap& c = cols[l];
            lo = c.k0 < lo ? c.k0 : lo;
            lo = c.k1 < lo ? c.k1 : lo;
            hi = c.k0 > hi ? c.k0 : hi;
            hi = c.k1 > hi ? c.k1 : hi;
        }
        // Near the row's end the window ends at its last byte instead.
        if (int64_t(lo) + 16 > sw) lo = sw - 16;
        if (lo < 0 || hi - lo > 15) return false;
        t->base[h] = lo;
        for (int32_t l = 4 * h; l < 4 * h + 4; ++l) {
            const Tap& c = cols[l];
            const bool whole = c.f == 65536;
            t->take0[h][l] = uint8_t((whole ? c.k1 : c.k0) - lo);
            t->take1[h][l] = uint8_t(c.k1 - lo);
            t->frac[l] = uint16_t(whole ? 0 : c.f);
        }
    }
    return true;
}

// The vector rows: the column taps and their blocks worked out once, then per row the blocks that
// fit in vector steps (Form::row8) and the rest plain.
template <class Form>
void zoom_plane_blocks(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src, int32_t src_pitch,
                       int32_t sw, int32_t sh, int32_t step) {
    const int32_t s0 = start_of(step);
    Tap cols[kMaxTapColumns];
    const int32_t cached = dw < kMaxTapColumns ? dw : kMaxTapColumns;
    for (int32_t i = 0; i < cached; ++i) cols[i] = tap(pos(s0, i, step), sw);
    typename Form::Block blocks[kMaxTapColumns / 8];
    bool fits[kMaxTapColumns / 8];
    const int32_t nblocks = cached / 8;
    for (int32_t b = 0; b < nblocks; ++b) {
        BlockTaps t;
        fits[b] = fit_block(cols + 8 * b, sw, &t);
        if (fits[b]) blocks[b] = Form::block(t);
    }
    // The last columns past the eights: one more block ending at the last column, over columns
    // already drawn (the same bytes again).
    const int32_t tail = cached % 8 != 0 && cached > 8 ? cached - 8 : -1;
    typename Form::Block last;
    bool last_fits = false;
    if (tail >= 0) {
        BlockTaps t;
        last_fits = fit_block(cols + tail, sw, &t);
        if (last_fits) last = Form::block(t);
    }
    for (int32_t j = 0; j < dh; ++j) {
        const Tap ty = tap(pos(s0, j, step), sh);
        const uint8_t* r0 = src + int64_t(ty.k0) * src_pitch;
        const uint8_t* r1 = src + int64_t(ty.k1) * src_pitch;
        uint8_t* d = dst + int64_t(j) * dst_pitch;
        // A row at fraction 65536 is its second row at fraction 0.
        const uint8_t* v0 = ty.f == 65536 ? r1 : r0;
        const int32_t fy = ty.f == 65536 ? 0 : ty.f;
        for (int32_t b = 0; b < nblocks; ++b) {
            if (fits[b]) {
                Form::row8(d + 8 * b, blocks[b], v0, r1, fy);
                continue;
            }
            for (int32_t i = 8 * b; i < 8 * b + 8; ++i)
                d[i] = uint8_t(bilinear(r0, r1, cols[i].k0, cols[i].k1, cols[i].f, ty.f));
        }
        if (last_fits) {
            Form::row8(d + tail, last, v0, r1, fy);
        } else {
            for (int32_t i = 8 * nblocks; i < cached; ++i)
                d[i] = uint8_t(bilinear(r0, r1, cols[i].k0, cols[i].k1, cols[i].f, ty.f));
        }
        for (int32_t i = cached; i < dw; ++i) {
            const Tap tx = tap(pos(s0, i, step), sw);
            d[i] = uint8_t(bilinear(r0, r1, tx.k0, tx.k1, tx.f, ty.f));
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// SSSE3: one shuffle puts a window's bytes into 16-bit lanes.
struct Ssse3Zoom {
    struct Block {
        __m128i take0[2], take1[2];
        __m128i frac;
        int32_t base[2];
    };

    __attribute__((target("ssse3"))) static Block block(const BlockTaps& t) {
        alignas(16) uint8_t m[4][16];
        std::memset(m, 0x80, sizeof(m));
        for (int32_t h = 0; h < 2; ++h)
            for (int32_t l = 0; l < 8; ++l) {
                m[h][2 * l] = t.take0[h][l];
                m[2 + h][2 * l] = t.take1[h][l];
            }
        Block z;
        for (int32_t h = 0; h < 2; ++h) {
            z.take0[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(m[h]));
            z.take1[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(m[2 + h]));
            z.base[h] = t.base[h];
        }
        z.frac = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.frac));
        return z;
    }

    // (p0 * 65536 + f * (p1 - p0)) >> 16 for fractions below 65536: from the halves of p * f, the
    // difference's low halves borrowing from the high ones.
    __attribute__((target("ssse3"))) static __m128i lerp(__m128i p0, __m128i p1, __m128i f) {
        const __m128i hi0 = _mm_mulhi_epu16(p0, f), hi1 = _mm_mulhi_epu16(p1, f);
        const __m128i lo0 = _mm_mullo_epi16(p0, f), lo1 = _mm_mullo_epi16(p1, f);
        // All ones where lo0 <= lo1 (no borrow); its complement is -1 where the low halves borrow.
        const __m128i no_borrow = _mm_cmpeq_epi16(_mm_subs_epu16(lo0, lo1), _mm_setzero_si128());
        const __m128i h = _mm_sub_epi16(_mm_add_epi16(p0, hi1), hi0);
        return _mm_add_epi16(h, _mm_xor_si128(no_borrow, _mm_set1_epi16(-1)));
    }

    __attribute__((target("ssse3"))) static __m128i row_lerp(const uint8_t* row, const Block& z) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + z.base[0]));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + z.base[1]));
        const __m128i p0 = _mm_or_si128(_mm_shuffle_epi8(a, z.take0[0]), _mm_shuffle_epi8(b, z.take0[1]));
        const __m128i p1 = _mm_or_si128(_mm_shuffle_epi8(a, z.take1[0]), _mm_shuffle_epi8(b, z.take1[1]));
        return lerp(p0, p1, z.frac);
    }

    __attribute__((target("ssse3"))) static void row8(uint8_t* out, const Block& z, const uint8_t* r0,
                                                      const uint8_t* r1, int32_t fy) {
        __m128i v = row_lerp(r0, z);
        if (fy != 0) v = lerp(v, row_lerp(r1, z), _mm_set1_epi16(int16_t(uint16_t(fy))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    }
};

__attribute__((target("ssse3"))) void zoom_plane_ssse3(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh,
                                                       const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh,
                                                       int32_t step) {
    zoom_plane_blocks<Ssse3Zoom>(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, step);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

#if defined(__ARM_NEON)
// NEON: two-register table lookups take a window's bytes (indices past 15 give 0).
struct NeonZoom {
    struct Block {
        uint8x8_t take0[2], take1[2];
        uint16x8_t frac;
        int32_t base[2];
    };

    static Block block(const BlockTaps& t) {
        Block z;
        for (int32_t h = 0; h < 2; ++h) {
            z.take0[h] = vld1_u8(t.take0[h]);
            z.take1[h] = vld1_u8(t.take1[h]);
            z.base[h] = t.base[h];
        }
        z.frac = vld1q_u16(t.frac);
        return z;
    }

    // (p0 * 65536 + f * (p1 - p0)) >> 16 in 32-bit lanes: the sum wraps in between, the result does not.
    static uint16x8_t lerp(uint16x8_t p0, uint16x8_t p1, uint16x8_t f) {
        uint32x4_t lo = vshll_n_u16(vget_low_u16(p0), 16), hi = vshll_n_u16(vget_high_u16(p0), 16);
        lo = vmlal_u16(lo, vget_low_u16(p1), vget_low_u16(f));
        hi = vmlal_u16(hi, vget_high_u16(p1), vget_high_u16(f));
        lo = vmlsl_u16(lo, vget_low_u16(p0), vget_low_u16(f));
        hi = vmlsl_u16(hi, vget_high_u16(p0), vget_high_u16(f));
        return vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16));
    }

    static uint8x8x2_t window(const uint8_t* p) {
        uint8x8x2_t w;
        w.val[0] = vld1_u8(p);
        w.val[1] = vld1_u8(p + 8);
        return w;
    }

    static uint16x8_t row_lerp(const uint8_t* row, const Block& z) {
        const uint8x8x2_t a = window(row + z.base[0]), b = window(row + z.base[1]);
        const uint8x8_t p0 = vorr_u8(vtbl2_u8(a, z.take0[0]), vtbl2_u8(b, z.take0[1]));
        const uint8x8_t p1 = vorr_u8(vtbl2_u8(a, z.take1[0]), vtbl2_u8(b, z.take1[1]));
        return lerp(vmovl_u8(p0), vmovl_u8(p1), z.frac);
    }

    static void row8(uint8_t* out, const Block& z, const uint8_t* r0, const uint8_t* r1, int32_t fy) {
        uint16x8_t v = row_lerp(r0, z);
        if (fy != 0) v = lerp(v, row_lerp(r1, z), vdupq_n_u16(uint16_t(fy)));
        vst1_u8(out, vmovn_u16(v));
    }
};
#endif

}  // namespace

namespace zvt_face {

void zoom_plane(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src, int32_t src_pitch,
                int32_t sw, int32_t sh, int32_t step) {
#if defined(__x86_64__) || defined(__i386__)
    if (kHaveSsse3) return zoom_plane_ssse3(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, step);
#elif defined(__ARM_NEON)
    return zoom_plane_blocks<NeonZoom>(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, step);
#endif
    zoom_plane_plain(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, step);
}

}  // namespace zvt_face

namespace {

// Chroma sample of an interleaved or planar layout: column taps as element indices times stride.
struct ChromaPlane {
    const uint8_t* base;
    int32_t pitch;
    int32_t stride;  // bytes between samples (1 planar, 2 pairs)
    int32_t value(const Tap& tx, const Tap& ty) const {
        const uint8_t* r0 = base + int64_t(ty.k0) * pitch;
        const uint8_t* r1 = base + int64_t(ty.k1) * pitch;
        return lerp16(lerp16(r0[tx.k0 * stride], r0[tx.k1 * stride], tx.f),
                      lerp16(r1[tx.k0 * stride], r1[tx.k1 * stride], tx.f), ty.f);
    }
};

void draw_mask_planar(qzImage* mask, const ChromaPlane& u, const ChromaPlane& v, int32_t cols, int32_t rows,
                      int32_t step, int32_t row_mul) {
    const int32_t s0 = start_of(step);
    // Column taps as byte offsets into a chroma row, the same for every row.
    struct Col {
        int32_t o0, o1, f;
    };
    Col xs[kMaxTapColumns];
    const int32_t width = mask->i32Width < kMaxTapColumns ? mask->i32Width : kMaxTapColumns;
    const int32_t cached = u.stride == v.stride ? width : 0;
    for (int32_t x = 0; x < cached; ++x) {
        const Tap t = tap(pos(s0, x, step), cols);
        xs[x] = {t.k0 * u.stride, t.k1 * u.stride, t.f};
    }
    for (int32_t n = 0; n < mask->i32Height; ++n) {
        const Tap ty = tap(pos(s0, n, row_mul * step), rows);
        uint8_t* m = mask->pu8Data + int64_t(n) * mask->i32Pitch;
        const uint8_t* u0 = u.base + int64_t(ty.k0) * u.pitch;
        const uint8_t* u1 = u.base + int64_t(ty.k1) * u.pitch;
        const uint8_t* v0 = v.base + int64_t(ty.k0) * v.pitch;
        const uint8_t* v1 = v.base + int64_t(ty.k1) * v.pitch;
        for (int32_t x = 0; x < cached; ++x) {
            const Col& c = xs[x];
            const int32_t cu = lerp16(lerp16(u0[c.o0], u0[c.o1], c.f), lerp16(u1[c.o0], u1[c.o1], c.f), ty.f);
            const int32_t cv = lerp16(lerp16(v0[c.o0], v0[c.o1], c.f), lerp16(v1[c.o0], v1[c.o1], c.f), ty.f);
            if (!chroma_ok(cu, cv)) m[x] = 0;
        }
        for (int32_t x = cached; x < mask->i32Width; ++x) {
            const Tap tx = tap(pos(s0, x, step), cols);
            if (!chroma_ok(u.value(tx, ty), v.value(tx, ty))) m[x] = 0;
        }
    }
}

void zoom_yuyv(HVX_Engine* e, const QimrImage* img, int32_t step, int32_t ww, int32_t wh) {
    const qzImage* w = e->pWorkImage;
    const uint8_t* src = img->ppu8Plane[0];
    const int32_t pitch = img->pi32Pitch[0], sw = img->i32Width, sh = img->i32Height;
    const int32_t s0 = start_of(step);
    qzImage* mask = e->pSearchMask;
    for (int32_t j = 0; j < wh; ++j) {
        const Tap ty = tap(pos(s0, j, step), sh);
        const uint8_t* r0 = src + int64_t(ty.k0) * pitch;
        const uint8_t* r1 = src + int64_t(ty.k1) * pitch;
        uint8_t* d = w->pu8Data + int64_t(j) * w->i32Pitch;
        const bool even = (j & 1) == 0;
        uint8_t* m = even && (j >> 1) < mask->i32Height ? mask->pu8Data + int64_t(j >> 1) * mask->i32Pitch : nullptr;
        for (int32_t i = 0; i < ww; ++i) {
            const int32_t sx = pos(s0, i, step);
            Tap tx = tap(sx, sw);
            // Rows that also give chroma stop one group early, so both chroma groups exist.
            if (even && (sx >> 16) >= sw - 2 && sw >= 4) tx = {sw - 3, sw - 2, 65536};
            d[i] = uint8_t(lerp16(lerp16(r0[2 * tx.k0], r0[2 * tx.k1], tx.f), lerp16(r1[2 * tx.k0], r1[2 * tx.k1], tx.f),
                                  ty.f));
            if (!m || (i & 1) || (i >> 1) >= mask->i32Width || sw < 4) continue;
            int32_t g = (2 * tx.k0) & ~3;
            if (g > ((2 * sw - 8) & ~3)) g = (2 * sw - 8) & ~3;  // odd widths: keep both groups in the row
            const int32_t u = lerp16(lerp16(r0[g + 1], r0[g + 5], tx.f), lerp16(r1[g + 1], r1[g + 5], tx.f), ty.f);
            const int32_t v = lerp16(lerp16(r0[g + 3], r0[g + 7], tx.f), lerp16(r1[g + 3], r1[g + 7], tx.f), ty.f);
            if (!chroma_ok(u, v)) m[i >> 1] = 0;
        }
    }
}

// I422H chroma columns: half-position taps at bytes 2k and 2k + 1, kept inside the chroma row.
void mask_i422h(qzImage* mask, const QimrImage* img, int32_t step) {
    const int32_t s0 = start_of(step);
    const int32_t cw = img->i32Width >> 1, rows = img->i32Height;
    const uint8_t* up = img->ppu8Plane[1];
    const uint8_t* vp = img->ppu8Plane[2];
    const int32_t pitch = img->pi32Pitch[1];
    for (int32_t n = 0; n < mask->i32Height; ++n) {
        const Tap ty = tap(pos(s0, n, 2 * step), rows);
        uint8_t* m = mask->pu8Data + int64_t(n) * mask->i32Pitch;
        for (int32_t x = 0; x < mask->i32Width; ++x) {
            const int32_t t = (s0 >> 1) + int32_t(uint32_t(x) * uint32_t(step >> 1));
            const int32_t k = t >> 16;
            int32_t b0, b1, f;
            if (k < 0) {
                b0 = b1 = 0;
                f = 0;
            } else if (k >= (img->i32Width >> 1) - 1) {
                b0 = 2 * ((img->i32Width >> 1) - 2);
                b1 = b0 + 1;
                f = 65536;
            } else {
                b0 = 2 * k;
                b1 = 2 * k + 1;
                f = t & 0xFFFF;
            }
            if (b0 < 0) b0 = 0;
            if (b1 < 0) b1 = 0;
            if (b0 > cw - 1) b0 = cw - 1;
            if (b1 > cw - 1) b1 = cw - 1;
            const Tap tx{b0, b1, f};
            const ChromaPlane u{up, pitch, 1}, v{vp, pitch, 1};
            if (!chroma_ok(u.value(tx, ty), v.value(tx, ty))) m[x] = 0;
        }
    }
}

bool planes_ok(const QimrImage* img, int32_t planes) {
    for (int32_t i = 0; i < planes; ++i)
        if (!img->ppu8Plane[i]) return false;
    return img->i32Width > 0 && img->i32Height > 0;
}

int32_t zoom_input(HVX_Engine* e) {
    const QimrImage* img = e->pSrcImage;
    qzImage* work = e->pWorkImage;
    qzImage* mask = e->pSearchMask;
    if (!img || !work || !work->pu8Data || !mask || !mask->pu8Data) return MERR_INVALID_PARAM;
    int32_t planes;
    switch (e->u32SrcFormat) {
        case QIMR_PAF_BGR888:
        case QIMR_PAF_YUYV:
        case QIMR_PAF_GRAY: planes = 1; break;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
        case QIMR_PAF_LPI422H: planes = 2; break;
        case QIMR_PAF_I420:
        case QIMR_PAF_I422H: planes = 3; break;
        default: return MERR_UNSUPPORTED_FORMAT;
    }
    if (!planes_ok(img, planes)) return MERR_INVALID_PARAM;
    if (mask->i32Height < 0 || mask->i32Pitch < 0) return MERR_INVALID_PARAM;
    // The drawn content stays inside the work image.
    const int32_t ww = e->i32WorkWidth < work->i32Width ? e->i32WorkWidth : work->i32Width;
    const int32_t wh = e->i32WorkHeight < work->i32Height ? e->i32WorkHeight : work->i32Height;
    const int32_t step = step_of(e->fZoomRatio);
    MMemSet(mask->pu8Data, 1, uint32_t(mask->i32Height * mask->i32Pitch));
    const int32_t sw = img->i32Width, sh = img->i32Height;
    switch (e->u32SrcFormat) {
        case QIMR_PAF_BGR888:
            B8G8R8ToYUV420_Bistretch(work->pu8Data, work->i32Pitch, ww, wh, img->ppu8Plane[0], img->pi32Pitch[0], sw, sh,
                                     mask, step);
            return MERR_NONE;
        case QIMR_PAF_YUYV: zoom_yuyv(e, img, step, ww, wh); return MERR_NONE;
        default: break;
    }
    zvt_face::zoom_plane(work->pu8Data, work->i32Pitch, ww, wh, img->ppu8Plane[0], img->pi32Pitch[0], sw, sh, step);
    const int32_t cw = sw >> 1, ch = sh >> 1;
    switch (e->u32SrcFormat) {
        case QIMR_PAF_I420:
            draw_mask_planar(mask, {img->ppu8Plane[1], img->pi32Pitch[1], 1}, {img->ppu8Plane[2], img->pi32Pitch[1], 1},
                             cw, ch, step, 1);
            break;
        case QIMR_PAF_I422H: mask_i422h(mask, img, step); break;
        case QIMR_PAF_NV12:
            draw_mask_planar(mask, {img->ppu8Plane[1], img->pi32Pitch[1], 2},
                             {img->ppu8Plane[1] + 1, img->pi32Pitch[1], 2}, cw, ch, step, 1);
            break;
        case QIMR_PAF_NV21:
            draw_mask_planar(mask, {img->ppu8Plane[1] + 1, img->pi32Pitch[1], 2},
                             {img->ppu8Plane[1], img->pi32Pitch[1], 2}, cw, ch, step, 1);
            break;
        case QIMR_PAF_LPI422H:
            draw_mask_planar(mask, {img->ppu8Plane[1], img->pi32Pitch[1], 2},
                             {img->ppu8Plane[1] + 1, img->pi32Pitch[1], 2}, cw, sh, step, 2);
            break;
        default: break;  // grey: luma only, the mask keeps its ones
    }
    return MERR_NONE;
}

int32_t rescale_level(HVX_Engine* e) {
    const qzImage* w = e->pWorkImage;
    qzImage* l0 = e->apLevelImage[0];
    if (!w || !w->pu8Data || !l0 || !l0->pu8Data) return MERR_INVALID_PARAM;
    const int32_t dw = e->i32LevelWidth < l0->i32Width ? e->i32LevelWidth : l0->i32Width;
    const int32_t dh = e->i32LevelHeight < l0->i32Height ? e->i32LevelHeight : l0->i32Height;
    zvt_face::zoom_plane(l0->pu8Data, l0->i32Pitch, dw, dh, w->pu8Data, w->i32Pitch, w->i32Width, w->i32Height,
               step_of(e->fLevelScale));
    return MERR_NONE;
}

}  // namespace

extern "C" {

ZVT_API int32_t ZoomFDAndToGray_YUV422(HVX_Engine* pFaceEngine, HVX_FaceList* pFaceList, int32_t bZoomInput) {
    (void)pFaceList;
    if (!pFaceEngine) return MERR_INVALID_PARAM;
    return bZoomInput ? zoom_input(pFaceEngine) : rescale_level(pFaceEngine);
}

ZVT_API void B8G8R8ToYUV420_Bistretch(uint8_t* pu8Dst, int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight,
                                      const uint8_t* pu8Src, int32_t i32SrcPitch, int32_t i32SrcWidth,
                                      int32_t i32SrcHeight, qzImage* pMask, int32_t i32Step) {
    if (!pu8Dst || !pu8Src || i32SrcWidth < 1 || i32SrcHeight < 1) return;
    const int32_t s0 = start_of(i32Step);
    for (int32_t j = 0; j < i32DstHeight; ++j) {
        const Tap ty = tap(pos(s0, j, i32Step), i32SrcHeight);
        const uint8_t* r0 = pu8Src + int64_t(ty.k0) * i32SrcPitch;
        const uint8_t* r1 = pu8Src + int64_t(ty.k1) * i32SrcPitch;
        uint8_t* d = pu8Dst + int64_t(j) * i32DstPitch;
        uint8_t* m = pMask && pMask->pu8Data && !(j & 1) && (j >> 1) < pMask->i32Height
                         ? pMask->pu8Data + int64_t(j >> 1) * pMask->i32Pitch
                         : nullptr;
        for (int32_t i = 0; i < i32DstWidth; ++i) {
            const Tap tx = tap(pos(s0, i, i32Step), i32SrcWidth);
            int32_t c[3];
            for (int32_t b = 0; b < 3; ++b) c[b] = bilinear(r0 + b, r1 + b, 3 * tx.k0, 3 * tx.k1, tx.f, ty.f);
            const int32_t luma = (117 * c[0] + 601 * c[1] + 306 * c[2]) >> 10;
            d[i] = uint8_t(luma);
            if (!m || (i & 1) || (i >> 1) >= pMask->i32Width) continue;
            const int32_t u = zvt::clamp_u8(((c[0] - luma) * 578 + 131072) >> 10);
            const int32_t v = zvt::clamp_u8(((c[2] - luma) * 730 + 131072) >> 10);
            if (!chroma_ok(u, v)) m[i >> 1] = 0;
        }
    }
}

ZVT_API void ZoomFDYUV420Y_bilinear_rect(uint8_t* pu8Dst, int32_t i32DstPitch, const uint8_t* pu8Src,
                                         int32_t i32SrcPitch, int32_t i32SrcWidth, int32_t i32SrcHeight,
                                         int32_t i32DstWidth, int32_t i32DstHeight, float fScale, int32_t i32CenterX,
                                         int32_t i32CenterY) {
    if (!pu8Dst || !pu8Src || i32SrcWidth < 1 || i32SrcHeight < 1 || i32DstWidth < 1 || i32DstHeight < 1 ||
        !(fScale > 0.0f))
        return;
    const int32_t q = zvt::sat_i32(double(fScale) * 1024.0);
    const int32_t cx = i32CenterX, cy = i32CenterY;
    // Every patch pixel is drawn, the part beyond the work image repeating its nearest edge: left as
    // it was, it would hold whatever an earlier face or picture drew there.
    const int32_t left = cx - ((q * (i32DstWidth >> 1) + 512) >> 10);
    const int32_t top = cy - ((q * (i32DstHeight >> 1) + 512) >> 10);
    // Taps stay inside the content: the last column and row stand for anything beyond.
    auto clampc = [](int32_t v, int32_t n) { return v < 0 ? 0 : (v > n - 1 ? n - 1 : v); };
    for (int32_t r = 0; r < i32DstHeight; ++r) {
        const int32_t t = (q >> 1) - 512 + r * q;
        const int32_t sy = top + (t >> 10), fy = t & 1023;
        const uint8_t* r0 = pu8Src + int64_t(clampc(sy, i32SrcHeight)) * i32SrcPitch;
        const uint8_t* r1 = pu8Src + int64_t(clampc(sy + 1, i32SrcHeight)) * i32SrcPitch;
        uint8_t* d = pu8Dst + int64_t(r) * i32DstPitch;
        for (int32_t c = 0; c < i32DstWidth; ++c) {
            const int32_t u = (q >> 1) - 512 + c * q;
            const int32_t sx = left + (u >> 10), fx = u & 1023;
            const int32_t a = clampc(sx, i32SrcWidth), b = clampc(sx + 1, i32SrcWidth);
            const int32_t A0 = r0[a] * 1024 + fx * (r0[b] - r0[a]);
            const int32_t A1 = r1[a] * 1024 + fx * (r1[b] - r1[a]);
            d[c] = uint8_t((A0 * 1024 + fy * (A1 - A0)) >> 20);
        }
    }
}

}  // extern "C"
