// Luma reduction by a whole factor into a grey image: every output is the truncated mean of an
// f x f block of source luma. The factor is implied by the widths. Powers of two sum in a fixed
// block and shift; other factors divide.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/luma_formats.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

// Luma sample addressing of each family, relative to plane 0 of the source.
struct PlanaLuma {
    static ptrdiff_t col(int32_t x, int32_t /*d*/) { return x; }
};
struct ChunkyLuma {
    static ptrdiff_t col(int32_t x, int32_t d) { return 2 * ptrdiff_t(x) + d; }
};
struct YyuvLuma {  // Y0 Y1 U V: the first two bytes of each group
    static ptrdiff_t col(int32_t x, int32_t /*d*/) { return 4 * ptrdiff_t(x >> 1) + (x & 1); }
};

struct Job {
    const uint8_t* plane;  // source plane 0
    int32_t pitch;         // source pitch 0
    int32_t d;             // packed luma byte within its pair (0 or 1)
    int32_t left, top;     // origin in source pixels
    int32_t f;
    uint8_t* out;
    int32_t outPitch, w, h;
};

constexpr int log2_of(int32_t f) { return f <= 1 ? 0 : 1 + log2_of(f >> 1); }

// log2 of a power of two up to 2^30, else -1.
int log2_exact(int32_t f) {
    if (f < 1 || (f & (f - 1)) != 0) return -1;
    return log2_of(f);
}

// Sums of powers of two of up to 128 x 128 samples fit in 32 bits; other factors use 64 bits.
template <class Luma, int kF>
void reduce_fixed(const Job& j) {
    constexpr int kShift = 2 * log2_of(kF);  // divides by kF * kF
    for (int32_t y = 0; y < j.h; ++y) {
        const uint8_t* rows = j.plane + (ptrdiff_t(j.top) + ptrdiff_t(kF) * y) * j.pitch;
        uint8_t* out = j.out + ptrdiff_t(y) * j.outPitch;
        for (int32_t x = 0; x < j.w; ++x) {
            const int32_t x0 = j.left + kF * x;
            uint32_t sum = 0;
            for (int32_t r = 0; r < kF; ++r) {
                const uint8_t* row = rows + ptrdiff_t(r) * j.pitch;
                for (int32_t i = 0; i < kF; ++i) sum += row[Luma::col(x0 + i, j.d)];
            }
            out[x] = uint8_t(sum >> kShift);
        }
    }
}

template <class Luma>
void reduce_general(const Job& j) {
    const uint64_t area = uint64_t(j.f) * uint64_t(j.f);
    for (int32_t y = 0; y < j.h; ++y) {
        const uint8_t* rows = j.plane + (ptrdiff_t(j.top) + ptrdiff_t(j.f) * y) * j.pitch;
        uint8_t* out = j.out + ptrdiff_t(y) * j.outPitch;
        for (int32_t x = 0; x < j.w; ++x) {
            const int64_t x0 = int64_t(j.left) + int64_t(j.f) * x;
            uint64_t sum = 0;
            for (int32_t r = 0; r < j.f; ++r) {
                const uint8_t* row = rows + ptrdiff_t(r) * j.pitch;
                for (int32_t i = 0; i < j.f; ++i) sum += row[Luma::col(int32_t(x0 + i), j.d)];
            }
            out[x] = uint8_t(sum / area);
        }
    }
}

// Plain row copy of the luma bytes (factor 1).
template <class Luma>
void reduce_copy(const Job& j) {
    for (int32_t y = 0; y < j.h; ++y) {
        const uint8_t* row = j.plane + (ptrdiff_t(j.top) + y) * j.pitch;
        uint8_t* out = j.out + ptrdiff_t(y) * j.outPitch;
        if constexpr (std::is_same_v<Luma, PlanaLuma>) {
            MMemCpy(out, row + j.left, uint32_t(j.w));
        } else {
            for (int32_t x = 0; x < j.w; ++x) out[x] = row[Luma::col(j.left + x, j.d)];
        }
    }
}

template <class Luma>
void reduce(const Job& j, int32_t maxUnrolled) {
    const int k = log2_exact(j.f);
    if (k < 0 || (int32_t(1) << k) > maxUnrolled) return reduce_general<Luma>(j);
    switch (k) {
        case 0: return reduce_copy<Luma>(j);
        case 1: return reduce_fixed<Luma, 2>(j);
        case 2: return reduce_fixed<Luma, 4>(j);
        case 3: return reduce_fixed<Luma, 8>(j);
        case 4: return reduce_fixed<Luma, 16>(j);
        case 5: return reduce_fixed<Luma, 32>(j);
        case 6: return reduce_fixed<Luma, 64>(j);
        default: return reduce_fixed<Luma, 128>(j);
    }
}

enum class Fam { Plana, Chunky, Yyuv, Sp16, None };

Fam family_of(uint32_t f) {
    if (zvt::img::has_luma_plane0(f)) return Fam::Plana;
    if (zvt::img::is_packed_422(f)) return Fam::Chunky;
    if (f == QIMR_PAF_YYUV) return Fam::Yyuv;
    if (f == QIMR_PAF_SP16UNIT) return Fam::Sp16;
    return Fam::None;
}

// Allocates dst's block when it has none; `allocated` tells whether this call did.
bool ensure_block(QimrImage* dst, MMemMgr hMem, bool* allocated) {
    *allocated = false;
    if (dst->ppu8Plane[0]) return true;
    const uint32_t size = uint32_t(int64_t(dst->i32Height) * dst->pi32Pitch[0]);
    dst->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc(hMem, size));
    if (!dst->ppu8Plane[0]) {
        ZVT_LOGE("Alloc memory error. \n");
        return false;
    }
    *allocated = true;
    return true;
}

void drop_block(QimrImage* dst, MMemMgr hMem, bool allocated) {
    if (!allocated) return;
    MMemFree(hMem, dst->ppu8Plane[0]);
    dst->ppu8Plane[0] = nullptr;
}

// Common worker of the planar, packed and YYUV families.
template <class Luma>
int32_t scale_worker(const QimrImage* src, const QimrRect* rect, QimrImage* dst, MMemMgr hMem,
                     int32_t maxUnrolled) {
    const int32_t w = dst->i32Width, h = dst->i32Height;
    const int32_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
    const int32_t covered = rect ? rect->right - rect->left : src->i32Width;
    // Checks before anything is allocated: the factor needs a width, and f x H rows must lie in
    // the source below the origin.
    const int32_t f = w >= 1 ? covered / w : 0;
    // The f x W columns must lie in the source too, right of an origin inside it.
    if (w < 1 || f < 1 || left < 0 || top < 0 || int64_t(top) + int64_t(f) * h > src->i32Height ||
        int64_t(left) + int64_t(f) * w > src->i32Width || (h > 0 && !src->ppu8Plane[0])) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    bool allocated = false;
    if (!ensure_block(dst, hMem, &allocated)) return MERR_NO_MEMORY;
    const Job j{src->ppu8Plane[0], src->pi32Pitch[0],
                zvt::img::packed_luma_at_odd_bytes(src->u32PixelFormat) ? 1 : 0,
                left, top, f, dst->ppu8Plane[0], dst->pi32Pitch[0], w, h};
    if constexpr (std::is_same_v<Luma, PlanaLuma>) {
        const uint8_t* first = j.plane + ptrdiff_t(top) * j.pitch + left;
        if (f == 4 && (reinterpret_cast<uintptr_t>(first) & 3) == 0 && (j.pitch & 3) == 0) {
            ScaleMatrix_4X4_Plana_Opt(first, j.out, uint32_t(j.pitch), w, h, j.outPitch);
            return MERR_NONE;
        }
    }
    reduce<Luma>(j, maxUnrolled);
    return MERR_NONE;
}

}  // namespace

void ScaleMatrix_4X4_Plana_Opt(const uint8_t* src, uint8_t* dst, uint32_t srcPitch, int32_t W,
                               int32_t H, int32_t dstPitch) {
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* r0 = src + ptrdiff_t(4) * y * srcPitch;
        uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
        for (int32_t x = 0; x < W; ++x) {
            uint32_t sum = 0;
            for (int32_t r = 0; r < 4; ++r) {
                uint32_t word;
                std::memcpy(&word, r0 + ptrdiff_t(r) * srcPitch + 4 * ptrdiff_t(x), 4);
                // Byte sums in two 16-bit lanes, then the two lanes: the byte order of the word
                // does not matter for a sum of all four.
                const uint32_t pairs = (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
                sum += (pairs & 0xFFFFu) + (pairs >> 16);
            }
            out[x] = uint8_t(sum >> 4);
        }
    }
}

int32_t LuminanceScaleMatrix_Pow2_Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                        MMemMgr hMem) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    return scale_worker<PlanaLuma>(src, rect, dst, hMem, 128);
}

int32_t LuminanceScaleMatrix_Pow2_422Chunky(const QimrImage* src, const QimrRect* rect,
                                            QimrImage* dst, MMemMgr hMem) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    return scale_worker<ChunkyLuma>(src, rect, dst, hMem, 128);
}

int32_t LuminanceScaleMatrix_Pow2_YYUV(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                       MMemMgr hMem) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    return scale_worker<YyuvLuma>(src, rect, dst, hMem, 4);
}

int32_t LuminanceScaleMatrix_Pow2_SP16UNIT(const QimrImage* src, const QimrRect* rect,
                                           QimrImage* dst, MMemMgr hMem) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    if (dst->i32Width < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    bool allocated = false;
    if (!ensure_block(dst, hMem, &allocated)) return MERR_NO_MEMORY;
    const int32_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
    if (left < 0 || top < 0) {
        ZVT_LOGE("The value should be true.\n");
        drop_block(dst, hMem, allocated);
        return MERR_INVALID_PARAM;
    }
    // The image's whole tiles: a band of 32p bytes holds p / 16 of them, and a partial tile at
    // the right or bottom edge is not in the block.
    const int32_t tilesAcross = std::min(src->i32Width, src->pi32Pitch[0]) / 16;
    const int32_t bands = src->i32Height / 16;
    const int32_t rw = rect ? rect->right - rect->left : src->i32Width;
    const int32_t cw = std::min(rw, std::max(tilesAcross * 16 - left, 0));
    const int32_t ch = std::min(rect ? rect->bottom - rect->top : src->i32Height, std::max(bands * 16 - top, 0));
    const int32_t f = rw / dst->i32Width;
    // Only whole tiles are read: cut the destination to what they cover (kept whatever follows).
    if (f >= 1 && int64_t(f) * dst->i32Width > (cw & ~15)) {
        dst->i32Width = (cw & ~15) / f;
        dst->pi32Pitch[0] = dst->i32Width;
    }
    if (f >= 1 && int64_t(f) * dst->i32Height > (ch & ~15)) dst->i32Height = (ch & ~15) / f;
    if (f != 1 && f != 2 && f != 4) {
        ZVT_LOGE("This format is not support big zoom size !\n");
        drop_block(dst, hMem, allocated);
        return MERR_INVALID_PARAM;
    }
    const int32_t p = src->pi32Pitch[0];
    const int32_t shift = f == 1 ? 0 : f == 2 ? 2 : 4;
    // Row-major tiles of 512 bytes, 32p bytes per band of 16 rows; luma in a tile's first 256.
    auto sample = [&](int32_t x, int32_t y) {
        return src->ppu8Plane[0][ptrdiff_t(y >> 4) * 32 * p + ptrdiff_t(x >> 4) * 512 +
                                 (y & 15) * 16 + (x & 15)];
    };
    for (int32_t y = 0; y < dst->i32Height; ++y) {
        uint8_t* out = dst->ppu8Plane[0] + ptrdiff_t(y) * dst->pi32Pitch[0];
        for (int32_t x = 0; x < dst->i32Width; ++x) {
            uint32_t sum = 0;
            for (int32_t r = 0; r < f; ++r)
                for (int32_t i = 0; i < f; ++i) sum += sample(left + f * x + i, top + f * y + r);
            out[x] = uint8_t(sum >> shift);
        }
    }
    return MERR_NONE;
}

uint32_t MPL_LuminanceScaleMatrix_Pow2(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                       MMemMgr hMem) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const Fam fam = family_of(src->u32PixelFormat);
    if (dst->u32PixelFormat != QIMR_PAF_GRAY || fam == Fam::None) {
        ZVT_LOGE("MPL_LuminanceScaleMatrix_Pow2 pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    int32_t r = MERR_NONE;
    switch (fam) {
        case Fam::Plana:
            if ((r = LuminanceScaleMatrix_Pow2_Plana(src, rect, dst, hMem)) != 0)
                ZVT_LOGE("LuminanceScaleMatrix_Pow2_Plana error.\n");
            break;
        case Fam::Chunky:
            if ((r = LuminanceScaleMatrix_Pow2_422Chunky(src, rect, dst, hMem)) != 0)
                ZVT_LOGE("LuminanceScaleMatrix_Pow2_422Chunky error.\n");
            break;
        case Fam::Yyuv: r = LuminanceScaleMatrix_Pow2_YYUV(src, rect, dst, hMem); break;
        default:
            if ((r = LuminanceScaleMatrix_Pow2_SP16UNIT(src, rect, dst, hMem)) != 0)
                ZVT_LOGE("LuminanceScaleMatrix_Pow2_SP16UNIT error.\n");
            break;
    }
    return uint32_t(r);
}
