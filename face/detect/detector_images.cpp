// Detector images: headers over the bump manager, plain and level integral images, box-averaged
// level images and the integer square roots used for variance normalisation.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "face/detect/level_rows.h"

#include "zvt_face_detect.h"

namespace {

// Bytes per row, with the row's bits rounded up to whole 32-bit words. The top bit of the depth is
// a flag and is masked off before use. Five pixels of 3 channels at 8 bits are 120 bits: (120 +
// 31) >> 5 gives 4 words, so the pitch is 16 bytes.
int32_t pitch_of(int32_t width, uint32_t depth, int32_t channels) {
    const int64_t bits = int64_t(width) * channels * int64_t(depth & 0x7fffffffu);
    return int32_t(((bits + 31) >> 5) << 2);
}

// Guards pitch_of and must run before it. Zero width or height passes, and so does any depth from
// 1 to 64 bits once the flag bit is masked off.
bool header_args_ok(int32_t w, int32_t h, uint32_t depth, int32_t ch) {
    if (w < 0 || h < 0 || ch < 1 || ch > 4) return false;
    const uint32_t bits = depth & 0x7fffffffu;
    if (bits == 0 || bits > 64) return false;
    // Leaving 31 below the 32-bit limit keeps the rounding in pitch_of within range, so its result
    // fits int32_t.
    return int64_t(w) * ch * bits <= int64_t(0x7fffffff) - 31;
}

// 64-bit entries may sit at 4-byte boundaries on the target: read and write them bytewise.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof(v)); }

// Entry (y + 1, x + 1) of the sum image receives the total of the pixels in rows 0..y and columns
// 0..x, so the outputs need one row and one column more than the source. pSqSum may be null. Every
// mismatch of type or size returns before anything is written, and the caller is not told.
void plain_integral(const void* pSrc, void* pSum, void* pSqSum, bool small_rect) {
    qzMat ms, mi, mq;
    const qzMat* src = fpqz_qzGetMat(pSrc, &ms, nullptr);
    qzMat* sum = fpqz_qzGetMat(pSum, &mi, nullptr);
    qzMat* sq = pSqSum ? fpqz_qzGetMat(pSqSum, &mq, nullptr) : nullptr;
    if (!src || !sum || (pSqSum && !sq)) return;
    // Only 32-bit integer sums: a float sum image would receive integer entries.
    if ((src->u32Type & 31u) != QZ_TYPE_8U || (sum->u32Type & 31u) != QZ_TYPE_32S) return;
    const uint32_t sq_type = sq ? (sq->u32Type & 31u) : 0u;
    if (sq && sq_type != QZ_TYPE_32S && sq_type != QZ_TYPE_64S) return;
    const int32_t w = src->i32Cols, h = src->i32Rows;
    // The small-rectangle form insists on sum dimensions of exactly (h + 1) by (w + 1) and on
    // 32-bit square sums; the general form also takes larger images and leaves their surplus
    // entries untouched.
    if (small_rect) {
        if (sum->i32Rows != h + 1 || sum->i32Cols != w + 1) return;
        if (sq && sq_type == QZ_TYPE_64S) return;
    }
    if (sum->i32Rows < h + 1 || sum->i32Cols < w + 1) return;
    if (sq && (sq->i32Rows < h + 1 || sq->i32Cols < w + 1)) return;
    const bool sq64 = sq && sq_type == QZ_TYPE_64S;
    const int32_t esz = sq64 ? 8 : 4;

    // Row 0 must be zero because the loop reads the row above for every source row, the first
    // included.
    std::memset(sum->pData, 0, size_t(w + 1) * 4);
    if (sq) std::memset(sq->pData, 0, size_t(w + 1) * size_t(esz));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src->pData + int64_t(y) * src->i32Step;
        const uint32_t* up = reinterpret_cast<const uint32_t*>(sum->pData + int64_t(y) * sum->i32Step);
        uint32_t* row = reinterpret_cast<uint32_t*>(sum->pData + int64_t(y + 1) * sum->i32Step);
        // Totals of the current row alone, restarted on each row; the rows above come in through
        // the entry overhead.
        uint32_t rs = 0, rq = 0;
        row[0] = 0;
        if (!sq) {
            for (int32_t x = 0; x < w; ++x) {
                rs += s[x];
                // For the pixels 1 2 over 3 4, the first output row becomes 0 1 3. On the second
                // row rs is 3 and then 7, giving 0, 1 + 3 = 4 and 3 + 7 = 10.
                row[x + 1] = up[x + 1] + rs;
            }
            continue;
        }
        uint8_t* qup = sq->pData + int64_t(y) * sq->i32Step;
        uint8_t* qrow = sq->pData + int64_t(y + 1) * sq->i32Step;
        if (sq64) {
            store64(qrow, 0);
            for (int32_t x = 0; x < w; ++x) {
                rs += s[x];
                rq += uint32_t(fpqz_qz8x32fSqrTab[s[x]]);
                row[x + 1] = up[x + 1] + rs;
                // Only the row's own total is 32-bit; the accumulation down the rows is done in 64
                // bits.
                store64(qrow + 8 * (x + 1), load64(qup + 8 * (x + 1)) + rq);
            }
        } else {
            auto* q32 = reinterpret_cast<uint32_t*>(qrow);
            const auto* qu32 = reinterpret_cast<const uint32_t*>(qup);
            q32[0] = 0;
            for (int32_t x = 0; x < w; ++x) {
                rs += s[x];
                rq += uint32_t(fpqz_qz8x32fSqrTab[s[x]]);
                row[x + 1] = up[x + 1] + rs;
                // Unsigned wrap-around is harmless to a box computed by 32-bit differences, as
                // long as the box's true square sum is below 2^32.
                q32[x + 1] = qu32[x + 1] + rq;
            }
        }
    }
}

}  // namespace

namespace zvt_face {

// A level's integral images: the top rows zero, and the exact running rows that sit behind row h
// (the 32-bit row sums, and with kRun64 the 64-bit square sums) cleared.
template <bool kRun64>
struct LevelRuns {
    // Byte view of the sum image, because the pitches count bytes and not entries.
    uint8_t* sum_bytes;
    // Lies where row h + 1 of the sum image would start, so the caller's buffer must hold (h + 1)
    // * sum_pitch bytes plus w + 1 entries of 4 bytes.
    uint32_t* run;
    uint8_t* sq_bytes;
    // Null without square sums. With kRun64 the square buffer needs w + 1 entries of 8 bytes after
    // its row h; without it this address is computed but never touched.
    uint8_t* run64;
    // Members are initialised in the order of their declaration, so sum_bytes must stay declared
    // before run, and sq_bytes before run64. Building the object also does the clearing, so it has
    // to happen before the first row is summed.
    LevelRuns(uint16_t* sum, int32_t sum_pitch, uint32_t* sq, int32_t sq_pitch, int32_t w, int32_t h)
        : sum_bytes(reinterpret_cast<uint8_t*>(sum)),
          run(reinterpret_cast<uint32_t*>(sum_bytes + int64_t(h + 1) * sum_pitch)),
          sq_bytes(reinterpret_cast<uint8_t*>(sq)),
          run64(sq ? sq_bytes + int64_t(h + 1) * sq_pitch : nullptr) {
        std::memset(sum, 0, size_t(w + 1) * 2);
        std::memset(run, 0, size_t(w + 1) * 4);
        if (sq) {
            std::memset(sq, 0, size_t(w + 1) * 4);
            if (kRun64) std::memset(run64, 0, size_t(w + 1) * 8);
        }
    }
};

// Level integral: 16-bit sums with an exact 32-bit running row behind row h; square sums either
// from the row above (32-bit, wrapping) or from a 64-bit running row behind their row h.
template <bool kHalve, bool kRun64>
void level_integral(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch, uint32_t* sq,
                    int32_t sq_pitch, int32_t w, int32_t h) {
    // Bad input leaves the buffers as they were. A null sq is allowed and skips the square sums.
    if (!src || !sum || w < 1 || h < 1) return;
    const LevelRuns<kRun64> runs(sum, sum_pitch, sq, sq_pitch, w, h);
    uint8_t* const sum_bytes = runs.sum_bytes;
    uint32_t* const run = runs.run;
    uint8_t* const sq_bytes = runs.sq_bytes;
    uint8_t* const run64 = runs.run64;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + int64_t(y) * src_pitch;
        auto* row = reinterpret_cast<uint16_t*>(sum_bytes + int64_t(y + 1) * sum_pitch);
        uint32_t rs = 0, rq = 0;
        row[0] = 0;
        if (!sq) {
            for (int32_t x = 0; x < w; ++x) {
                // Halving caps a pixel at 127, so a 16-bit box sum can cover 516 pixels of any
                // value without wrapping, against 257 at full range.
                rs += kHalve ? uint32_t(s[x] >> 1) : s[x];
                // After row y, run[x + 1] is the total of rows 0..y over columns 0..x. The image
                // keeps just the low 16 bits, so a total of 70000 is stored as 4464. The last
                // row's full totals remain in the buffer after the return.
                run[x + 1] += rs;
                row[x + 1] = uint16_t(run[x + 1]);
            }
            continue;
        }
        auto* qrow = reinterpret_cast<uint32_t*>(sq_bytes + int64_t(y + 1) * sq_pitch);
        const auto* qup = reinterpret_cast<const uint32_t*>(sq_bytes + int64_t(y) * sq_pitch);
        qrow[0] = 0;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = kHalve ? uint32_t(s[x] >> 1) : s[x];
            rs += v;
            rq += uint32_t(fpqz_qz8x32fSqrTab[v]);
            run[x + 1] += rs;
            row[x + 1] = uint16_t(run[x + 1]);
            // Both branches write the same 32-bit entries, since each is the total modulo 2^32.
            // The 64-bit one also leaves the unwrapped column totals behind the image.
            if (kRun64) {
                const uint64_t q = load64(run64 + 8 * (x + 1)) + rq;
                store64(run64 + 8 * (x + 1), q);
                qrow[x + 1] = uint32_t(q);
            } else {
                qrow[x + 1] = qup[x + 1] + rq;
            }
        }
    }
}

#if defined(__SSE2__) || defined(__ARM_NEON)
// The vector forms' last columns of a row, from the running sums the vector steps left (rs, rq).
inline void sparse_row_tail(const uint8_t* s, int32_t from, int32_t w, uint32_t rs, uint32_t rq, uint32_t* run,
                            uint16_t* row, uint32_t* qrow, uint8_t* run64) {
    // Continues a row at column from; rs and rq must already cover columns 0..from - 1. With no
    // columns left over the loop does nothing.
    for (int32_t x = from; x < w; ++x) {
        const uint32_t v = s[x];
        rs += v;
        run[x + 1] += rs;
        row[x + 1] = uint16_t(run[x + 1]);
        // A null qrow means run64 is null too, so the square part must be skipped before it is
        // read.
        if (!qrow) continue;
        // The vector steps multiply where this looks up, so the table has to hold exact squares
        // for the two parts of a row to join.
        rq += uint32_t(fpqz_qz8x32fSqrTab[v]);
        const uint64_t q = load64(run64 + 8 * (x + 1)) + rq;
        store64(run64 + 8 * (x + 1), q);
        qrow[x + 1] = uint32_t(q);
    }
}
#endif

#if defined(__SSE2__)
// The level integral with 64-bit running square sums, four columns a step: each step's prefix
// sums from two shifted adds, the 16-bit row as the running row's low halves, square sums from
// the 16-bit multiply-add of each pixel with itself (its upper half zero). The last columns plain.
void level_integral_sparse_sse2(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch,
                                uint32_t* sq, int32_t sq_pitch, int32_t w, int32_t h) {
    if (!src || !sum || w < 1 || h < 1) return;
    const LevelRuns<true> runs(sum, sum_pitch, sq, sq_pitch, w, h);
    uint8_t* const sum_bytes = runs.sum_bytes;
    uint32_t* const run = runs.run;
    uint8_t* const sq_bytes = runs.sq_bytes;
    uint8_t* const run64 = runs.run64;
    const __m128i zero = _mm_setzero_si128();
    // Lanes 1 2 3 4 become 1 3 5 7 after the first shifted add and 1 3 6 10 after the second; the
    // carry then adds the total of the columns to the left.
    auto prefix = [](__m128i v, __m128i carry) {
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        return _mm_add_epi32(v, carry);
    };
    // Columns handled by vector steps: for w = 10 this is 8, and columns 8 and 9 go to
    // sparse_row_tail.
    const int32_t w4 = w & ~3;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + int64_t(y) * src_pitch;
        auto* row = reinterpret_cast<uint16_t*>(sum_bytes + int64_t(y + 1) * sum_pitch);
        auto* qrow = sq ? reinterpret_cast<uint32_t*>(sq_bytes + int64_t(y + 1) * sq_pitch) : nullptr;
        row[0] = 0;
        if (qrow) qrow[0] = 0;
        __m128i cs = zero, cq = zero;  // running row sums, in every lane
        for (int32_t x = 0; x < w4; x += 4) {
            int32_t four;
            // Copies exactly four bytes, so the source needs no alignment and is not read beyond
            // the step's own pixels.
            std::memcpy(&four, s + x, 4);
            const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
            const __m128i ps = prefix(v, cs);
            // Lane 3 holds the total up to this step's last column; copied to every lane, it is
            // the carry for the next step.
            cs = _mm_shuffle_epi32(ps, 0xFF);
            __m128i* rp = reinterpret_cast<__m128i*>(run + x + 1);
            const __m128i r = _mm_add_epi32(_mm_loadu_si128(rp), ps);
            _mm_storeu_si128(rp, r);
            // SSE2 packs 32 to 16 bits with signed saturation, which would clamp large totals.
            // Sign-extending the low half first makes the pack exact: 40000 becomes -25536, whose
            // 16 bits are again 40000.
            const __m128i r16 = _mm_srai_epi32(_mm_slli_epi32(r, 16), 16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x + 1), _mm_packs_epi32(r16, r16));
            if (!qrow) continue;
            const __m128i pq = prefix(_mm_madd_epi16(v, v), cq);
            cq = _mm_shuffle_epi32(pq, 0xFF);
            // Two 8-byte entries fit a register, so the four columns take two: x + 1 and x + 2
            // here, x + 3 and x + 4 in q1.
            __m128i* q0 = reinterpret_cast<__m128i*>(run64 + 8 * (x + 1));
            __m128i* q1 = reinterpret_cast<__m128i*>(run64 + 8 * (x + 3));
            // Interleaving with zero widens the unsigned 32-bit prefix sums to 64 bits.
            const __m128i a = _mm_add_epi64(_mm_loadu_si128(q0), _mm_unpacklo_epi32(pq, zero));
            const __m128i b = _mm_add_epi64(_mm_loadu_si128(q1), _mm_unpackhi_epi32(pq, zero));
            _mm_storeu_si128(q0, a);
            _mm_storeu_si128(q1, b);
            // The shuffle 0x08 brings lanes 0 and 2, the low halves of the two 64-bit totals, to
            // the bottom; joining both pairs gives four wrapped 32-bit entries in column order.
            const __m128i lows = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(qrow + x + 1), lows);
        }
        // Every lane of cs and cq holds the same total, so the lowest one is enough to continue
        // from.
        sparse_row_tail(s, w4, w, uint32_t(_mm_cvtsi128_si32(cs)), uint32_t(_mm_cvtsi128_si32(cq)), run, row, qrow, run64);
    }
}
#endif

#if defined(__ARM_NEON)
// The last lane in every lane (32-bit ARM has no lane-of-quad broadcast).
inline uint32x4_t last_lane(uint32x4_t v) { return vdupq_lane_u32(vget_high_u32(v), 1); }

// The same, eight columns a step: each half's prefix sums from two lane-shifting adds, square sums
// from the widening multiply, the 64-bit running row by widening adds (bytewise loads: its entries
// may sit at 4-byte boundaries).
void level_integral_sparse_neon(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch,
                                uint32_t* sq, int32_t sq_pitch, int32_t w, int32_t h) {
    if (!src || !sum || w < 1 || h < 1) return;
    const LevelRuns<true> runs(sum, sum_pitch, sq, sq_pitch, w, h);
    uint8_t* const sum_bytes = runs.sum_bytes;
    uint32_t* const run = runs.run;
    uint8_t* const sq_bytes = runs.sq_bytes;
    uint8_t* const run64 = runs.run64;
    const uint32x4_t zero = vdupq_n_u32(0);
    // Extracting across zero and v moves the lanes up by one and then by two with zeros filling
    // in, which yields the same prefix sums as the byte shifts of the SSE2 form.
    auto prefix = [zero](uint32x4_t v, uint32x4_t carry) {
        v = vaddq_u32(v, vextq_u32(zero, v, 3));
        v = vaddq_u32(v, vextq_u32(zero, v, 2));
        return vaddq_u32(v, carry);
    };
    // Adds two 32-bit sums to two 64-bit totals in place and returns the low halves of the new
    // totals, ready for the 32-bit square row.
    auto add64 = [](uint8_t* p, uint32x2_t q) {
        const uint64x2_t r = vaddw_u32(vreinterpretq_u64_u8(vld1q_u8(p)), q);
        vst1q_u8(p, vreinterpretq_u8_u64(r));
        return vmovn_u64(r);
    };
    const int32_t w8 = w & ~7;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + int64_t(y) * src_pitch;
        auto* row = reinterpret_cast<uint16_t*>(sum_bytes + int64_t(y + 1) * sum_pitch);
        auto* qrow = sq ? reinterpret_cast<uint32_t*>(sq_bytes + int64_t(y + 1) * sq_pitch) : nullptr;
        row[0] = 0;
        if (qrow) qrow[0] = 0;
        uint32x4_t cs = zero, cq = zero;  // running row sums, in every lane
        for (int32_t x = 0; x < w8; x += 8) {
            const uint16x8_t v = vmovl_u8(vld1_u8(s + x));
            // The low half must go first: its last prefix sum is the carry into the high half.
            for (int32_t half = 0; half < 2; ++half) {
                const uint16x4_t v4 = half ? vget_high_u16(v) : vget_low_u16(v);
                // Output column of the half's first pixel, one to the right of the pixel because
                // column 0 is the zero border: x + 1, then x + 5.
                const int32_t c = x + 4 * half + 1;
                const uint32x4_t ps = prefix(vmovl_u16(v4), cs);
                cs = last_lane(ps);
                const uint32x4_t r = vaddq_u32(vld1q_u32(run + c), ps);
                vst1q_u32(run + c, r);
                // This narrowing truncates instead of saturating, so the low 16 bits can be taken
                // directly.
                vst1_u16(row + c, vmovn_u32(r));
                if (!qrow) continue;
                const uint32x4_t pq = prefix(vmull_u16(v4, v4), cq);
                cq = last_lane(pq);
                const uint32x2_t l0 = add64(run64 + 8 * c, vget_low_u32(pq));
                const uint32x2_t l1 = add64(run64 + 8 * (c + 2), vget_high_u32(pq));
                vst1q_u32(qrow + c, vcombine_u32(l0, l1));
            }
        }
        sparse_row_tail(s, w8, w, vgetq_lane_u32(cs, 0), vgetq_lane_u32(cq, 0), run, row, qrow, run64);
    }
}
#endif

// Runs the scalar template whatever the target, with full-range pixels and 64-bit square totals.
void level_integral_sparse_plain(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch,
                                 uint32_t* sq, int32_t sq_pitch, int32_t w, int32_t h) {
    level_integral<false, true>(src, src_pitch, sum, sum_pitch, sq, sq_pitch, w, h);
}

// The form is fixed at compile time. All of them use the same buffer layout, including the running
// rows behind row h, so a caller allocates the same way on each target.
void level_integral_sparse(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch, uint32_t* sq,
                           int32_t sq_pitch, int32_t w, int32_t h) {
#if defined(__SSE2__)
    level_integral_sparse_sse2(src, src_pitch, sum, sum_pitch, sq, sq_pitch, w, h);
#elif defined(__ARM_NEON)
    level_integral_sparse_neon(src, src_pitch, sum, sum_pitch, sq, sq_pitch, w, h);
#else
    level_integral<false, true>(src, src_pitch, sum, sum_pitch, sq, sq_pitch, w, h);
#endif
}

}  // namespace zvt_face

extern "C" {

// Allocates the header alone and stores pu8Data as given, so the caller's pixels must outlive the
// header and follow the pitch computed here. Returns null for refused arguments or a failed
// allocation.
ZVT_API qzImage* fpqz_qzCreateImageHeader(int32_t i32Width, int32_t i32Height, uint32_t u32Depth,
                                          int32_t i32Channels, uint8_t* pu8Data, qzMemManager* pMgr) {
    if (!header_args_ok(i32Width, i32Height, u32Depth, i32Channels)) return nullptr;
    auto* img = static_cast<qzImage*>(fpqz_qzAllocMem(uint32_t(sizeof(qzImage)), pMgr));
    if (!img) return nullptr;
    img->i32Size = QZ_IMAGE_TAG;
    img->i32Width = i32Width;
    img->i32Height = i32Height;
    img->u32Depth = u32Depth;
    img->i32Channels = i32Channels;
    img->i32Pitch = pitch_of(i32Width, u32Depth, i32Channels);
    img->pu8Data = pu8Data;
    return img;
}

// Header and pixels share one allocation. The pixels are not initialised here.
ZVT_API qzImage* fpqz_qzCreateImage(int32_t i32Width, int32_t i32Height, uint32_t u32Depth, int32_t i32Channels,
                                    qzMemManager* pMgr) {
    if (!header_args_ok(i32Width, i32Height, u32Depth, i32Channels)) return nullptr;
    const int32_t pitch = pitch_of(i32Width, u32Depth, i32Channels);
    // Computed in 64 bits so that a tall image cannot wrap the size; it is narrowed to 32 bits
    // only after the limit check below.
    const uint64_t bytes = uint64_t(i32Height) * uint32_t(pitch) + sizeof(qzImage);
    if (bytes > QZ_ALLOC_MAX) return nullptr;
    auto* block = static_cast<uint8_t*>(fpqz_qzAllocMem(uint32_t(bytes), pMgr));
    if (!block) return nullptr;
    auto* img = reinterpret_cast<qzImage*>(block);
    img->i32Size = QZ_IMAGE_TAG;
    img->i32Width = i32Width;
    img->i32Height = i32Height;
    img->u32Depth = u32Depth;
    img->i32Channels = i32Channels;
    img->i32Pitch = pitch;
    // The pixels start right after the header and have no allocation of their own, so they must
    // not be released separately.
    img->pu8Data = block + sizeof(qzImage);
    return img;
}

ZVT_API void fpqz_qzIntegral_smallrect(const void* pSrc, void* pSum, void* pSqSum) {
    plain_integral(pSrc, pSum, pSqSum, true);
}

ZVT_API void fpqz_qzIntegral(const void* pSrc, void* pSum, void* pSqSum) { plain_integral(pSrc, pSum, pSqSum, false); }

// Full-range pixels with wrapping 32-bit square sums. The sum buffer still needs room for the
// 32-bit running row, but the square buffer needs none beyond row h.
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                                      int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                                      int32_t i32Width, int32_t i32Height) {
    zvt_face::level_integral<false, false>(pu8Src, i32SrcPitch, pu16Sum, i32SumPitch, pu32SqSum, i32SqPitch,
                                           i32Width, i32Height);
}

// As the form above, but each pixel is halved before it is summed and squared, so values derived
// from these sums are on the halved scale.
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_FT(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                               int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                               int32_t i32Width, int32_t i32Height) {
    zvt_face::level_integral<true, false>(pu8Src, i32SrcPitch, pu16Sum, i32SumPitch, pu32SqSum, i32SqPitch, i32Width,
                                          i32Height);
}

// Halved pixels with 64-bit running square sums, so the square buffer also needs w + 1 entries of
// 8 bytes behind row h.
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_FD(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                               int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                               int32_t i32Width, int32_t i32Height) {
    zvt_face::level_integral<true, true>(pu8Src, i32SrcPitch, pu16Sum, i32SumPitch, pu32SqSum, i32SqPitch, i32Width,
                                         i32Height);
}

// Full-range pixels with 64-bit running square sums, computed by the vector form where the target
// has one; the square buffer needs the same extra row as the form above.
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* pu8Src, int32_t i32SrcPitch,
                                                          uint16_t* pu16Sum, int32_t i32SumPitch, uint32_t* pu32SqSum,
                                                          int32_t i32SqPitch, int32_t i32Width, int32_t i32Height) {
    zvt_face::level_integral_sparse(pu8Src, i32SrcPitch, pu16Sum, i32SumPitch, pu32SqSum, i32SqPitch, i32Width,
                                    i32Height);
}

// Writes, for each position, the mean of the k x k box that starts there, read from four corners
// of the integral image. The output is smoothed but not reduced in size, since boxes advance by
// one pixel.
ZVT_API void fpqz_ComputeimgpyramidbasedonIntegral(qzImage* pDst, const qzImage* pSum16, int32_t i32Width,
                                                   int32_t i32Height, int32_t i32Level, int32_t i32X0, int32_t i32Y0) {
    if (!pDst || !pSum16 || !pDst->pu8Data || !pSum16->pu8Data) return;
    // Level 4 is the limit of 16-bit sums: 256 pixels of 255 make 65280, while the 1024 pixels of
    // a level 5 box could exceed 65535.
    if (i32Level < 0 || i32Level > 4 || i32Width < 1 || i32X0 < 0 || i32Y0 < 0) return;
    const int32_t k = 1 << i32Level;
    // Not even one box fits vertically, so nothing is written.
    if (i32Height < k) return;
    // The pitch is in bytes while the entries are 16 bits wide.
    const int32_t stride = pSum16->i32Pitch / 2;
    const uint16_t* base =
        reinterpret_cast<const uint16_t*>(pSum16->pu8Data) + int64_t(i32Y0) * pSum16->i32Width + i32X0;
    uint8_t* out = pDst->pu8Data + int64_t(i32Y0) * pDst->i32Pitch + i32X0;
    // Dividing by k * k is a shift by twice the level: at level 2 the box has 16 pixels and the
    // shift is 4.
    const int32_t shift = 2 * i32Level;
    // The last box starts at row i32Height - k and reads its lower corners from integral row
    // i32Height. Output rows below that start are left unchanged.
    for (int32_t r = 0; r <= i32Height - k; ++r) {
        const uint16_t* __restrict s0 = base + int64_t(r) * stride;
        const uint16_t* __restrict s1 = s0 + int64_t(k) * stride;
        // The restrict qualifiers promise that the destination does not overlap the sum image; a
        // call that breaks this is undefined.
        uint8_t* __restrict d = out + int64_t(r) * pDst->i32Pitch;
        // Number of boxes that fit across: width 10 with k = 4 gives 7. When the width is smaller
        // than k this is 0 and the whole row is zeroed.
        const int32_t n = i32Width - k + 1 > 0 ? i32Width - k + 1 : 0;
        // Wrapped 16-bit entries still give the box sum modulo 65536, and so does 16-bit arithmetic
        // (which the compiler vectorises); its low byte after the shift is the mean for boxes up
        // to 16 x 16.
        for (int32_t i = 0; i < n; ++i)
            d[i] = uint8_t(uint16_t(s1[i + k] + s0[i] - s0[i + k] - s1[i]) >> shift);
        // Columns where a box would cross the right edge are cleared and not averaged over fewer
        // pixels.
        for (int32_t i = n; i < i32Width; ++i) d[i] = 0;
    }
}

// Table-based root, approximate for large values; negative input returns -1.
ZVT_API int32_t qzISqrt32(int32_t i32Value) {
    if (i32Value < 0) return -1;
    // Table entries are used as 16 times the root, hence the shift by 4. Taking small values here
    // also keeps zero away from __builtin_clz, where it is undefined, and keeps the shift count
    // below from going negative.
    if (i32Value < 256) return qzSquareRootTable[i32Value] >> 4;
    // Half the position of the top bit: the largest k with 4^k <= value (4..15 from 256 on).
    const int32_t k = (31 - __builtin_clz(uint32_t(i32Value))) >> 1;
    // Dropping an even number of bits leaves an index of 64..255 and scales the root by a power of
    // two. For 1000, k is 4 and the index is 1000 >> 2 = 250.
    const int32_t t = qzSquareRootTable[i32Value >> (2 * k - 6)];
    // The entry is 16 times the root of the index, so the result is t * 2^(k - 7). For 1000, an
    // entry of about 252 shifted right by 3 gives 31. Above k = 7 the low bits are zero, so at k =
    // 15 results step by 256.
    return k >= 7 ? t << (k - 7) : t >> (7 - k);
}

// Exact root rounded down, found one binary digit at a time from the top; 32 steps consume the 64
// bits in pairs.
ZVT_API uint32_t qzISqrt64(uint32_t u32Low, uint32_t u32High) {
    const uint64_t v = (uint64_t(u32High) << 32) | u32Low;
    uint64_t rem = 0;
    uint32_t root = 0;
    for (int32_t g = 31; g >= 0; --g) {
        rem = (rem << 2) | ((v >> (2 * g)) & 3u);
        // Setting the next root bit raises the square by (2 * root + 1)^2 - (2 * root)^2 = 4 *
        // root + 1, so this must use the root before it is shifted. For v = 10 the last two steps
        // compare 2 with 1 and 6 with 5, giving root 3 with remainder 1.
        const uint64_t trial = (uint64_t(root) << 2) | 1u;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return root;
}

}  // extern "C"
