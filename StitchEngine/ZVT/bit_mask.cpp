// One-bit coverage masks: pixel (row y, column x) is bit x % 8, least significant first, of byte
// y * pitch + x / 8, rows padded to 32 bits. Pixels outside the mask read 0 and ignore writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTMask";

// Fills the header for width x height; false when a side is below 1 or the bits would not fit
// an i32 size.
bool describe(MMBitMask* m, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    const int64_t pitch = ((int64_t(width) + 31) / 32) * 4;
    const int64_t size = pitch * height;
    if (size > INT32_MAX) return false;
    m->i32Width = width;
    m->i32Height = height;
    m->i32Pitch = int32_t(pitch);
    m->i32Size = int32_t(size);
    std::fill(std::begin(m->au8Reserved), std::end(m->au8Reserved), uint8_t(0));
    return true;
}

bool inside(const MMBitMask* m, int32_t y, int32_t x) {
    return m && m->pu8Bits && x >= 0 && y >= 0 && x < m->i32Width && y < m->i32Height;
}

uint8_t* byte_of(const MMBitMask* m, int32_t y, int32_t x) {
    return m->pu8Bits + ptrdiff_t(y) * m->i32Pitch + (x >> 3);
}

}  // namespace

extern "C" {

int32_t YRN_MMCreateMask(MMBitMask* mask, int32_t width, int32_t height, PoolHeader* pool) {
    if (!mask) return 0;
    MMBitMask m{};
    if (!describe(&m, width, height)) return 0;
    m.pu8Bits = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(m.i32Size)));
    if (!m.pu8Bits) {
        YRN_LOG_AT(kModule, "no memory");
        return 0;
    }
    MMemSet(m.pu8Bits, 0, uint32_t(m.i32Size));
    *mask = m;
    return 1;
}

int32_t MMCreateMaskForMT(MMBitMask** pMask, int32_t width, int32_t height, int32_t /*reserved*/) {
    if (!pMask || !*pMask) return 0;
    MMBitMask* m = *pMask;
    if (!describe(m, width, height)) return 0;
    // sizeof is a multiple of the header's alignment, so the bits stay pointer-aligned.
    m->pu8Bits = reinterpret_cast<uint8_t*>(m) + sizeof(MMBitMask);
    MMemSet(m->pu8Bits, 0, uint32_t(m->i32Size));
    return 1;
}

void YRN_MMReleaseMask(PoolHeader* pool, MMBitMask* mask) {
    if (!mask || !mask->pu8Bits) return;
    MMemFree_EX(pool, mask->pu8Bits);
    mask->pu8Bits = nullptr;
}

void YRN_MMClearMask(MMBitMask* mask) {
    if (!mask || !mask->pu8Bits || mask->i32Size < 1) return;
    MMemSet(mask->pu8Bits, 0, uint32_t(mask->i32Size));
}

void YRN_MMCloneMask(MMBitMask* dst, const MMBitMask* src) {
    if (!dst || !src || !dst->pu8Bits || !src->pu8Bits) return;
    const int32_t n = std::min(src->i32Size, dst->i32Size);
    if (n > 0) MMemCpy(dst->pu8Bits, src->pu8Bits, uint32_t(n));
}

int32_t YRN_MMGetPixel(const MMBitMask* mask, int32_t y, int32_t x) {
    if (!inside(mask, y, x)) return 0;
    return (*byte_of(mask, y, x) >> (x & 7)) & 1;
}

uint32_t YRN_MMIsMask(const MMBitMask* mask, int32_t y, int32_t x) {
    if (!inside(mask, y, x)) return 0;
    return *byte_of(mask, y, x) & (1u << (x & 7));
}

void YRN_MMSetPixel(MMBitMask* mask, int32_t y, int32_t x, int32_t value) {
    if (!inside(mask, y, x)) return;
    uint8_t* b = byte_of(mask, y, x);
    const uint8_t bit = uint8_t(1u << (x & 7));
    *b = value ? uint8_t(*b | bit) : uint8_t(*b & ~bit);
}

void YRN_MMCopySubMask(MMBitMask* dst, const MMBitMask* src, const QimrRect* rect, const QimrPoint* srcOrigin,
                       const QimrPoint* dstOrigin) {
    if (!dst || !src || !rect || !srcOrigin || !dstOrigin || !dst->pu8Bits || !src->pu8Bits) return;
    // Clip rect to the panorama positions both masks cover.
    const int64_t x0 = std::max({int64_t(rect->left), int64_t(srcOrigin->x), int64_t(dstOrigin->x)});
    const int64_t y0 = std::max({int64_t(rect->top), int64_t(srcOrigin->y), int64_t(dstOrigin->y)});
    const int64_t x1 = std::min({int64_t(rect->right), int64_t(srcOrigin->x) + src->i32Width,
                                 int64_t(dstOrigin->x) + dst->i32Width});
    const int64_t y1 = std::min({int64_t(rect->bottom), int64_t(srcOrigin->y) + src->i32Height,
                                 int64_t(dstOrigin->y) + dst->i32Height});
    // Origins as values: the byte stores below may alias the records.
    const int64_t sox = srcOrigin->x, soy = srcOrigin->y, dox = dstOrigin->x, doy = dstOrigin->y;
    for (int64_t y = y0; y < y1; ++y) {
        const int32_t sy = int32_t(y - soy), dy = int32_t(y - doy);
        const uint8_t* srow = byte_of(src, sy, 0);
        uint8_t* drow = byte_of(dst, dy, 0);
        for (int64_t x = x0; x < x1;) {
            const int32_t sx = int32_t(x - sox), dx = int32_t(x - dox);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            if ((sx & 7) == 0 && x + 64 <= x1) {
                // Eight whole source bytes as one word (bit i of byte k is bit 8k + i): shifted,
                // they land on eight destination bytes and the low bits of a ninth.
                uint64_t w;
                std::memcpy(&w, srow + (sx >> 3), 8);
                if (w) {
                    const int sh = dx & 7;
                    uint8_t* d = drow + (dx >> 3);
                    uint64_t v;
                    std::memcpy(&v, d, 8);
                    v |= w << sh;
                    std::memcpy(d, &v, 8);
                    if (sh) d[8] |= uint8_t(w >> (64 - sh));
                }
                x += 64;
                continue;
            }
#endif
            if ((sx & 7) == 0 && x + 8 <= x1) {
                // A whole source byte: its bits land on at most two destination bytes.
                const uint32_t b = srow[sx >> 3];
                if (b) {
                    const int sh = dx & 7;
                    drow[dx >> 3] |= uint8_t(b << sh);
                    if (sh) drow[(dx >> 3) + 1] |= uint8_t(b >> (8 - sh));
                }
                x += 8;
                continue;
            }
            if ((srow[sx >> 3] >> (sx & 7)) & 1) drow[dx >> 3] |= uint8_t(1u << (dx & 7));
            ++x;
        }
    }
}

}  // extern "C"
