// Repacking between RGB layouts on raw packed buffers: to 5-6-5 words (truncating each component
// to its top bits), a 3-byte order swap and a widening to 4 bytes with an opaque alpha.
#include <cstddef>
#include <cstdint>

#include "zvt_vision.h"

namespace {

// Little-endian u16 of the top 5, 6 and 5 bits of (hi, mid, lo).
inline void put565(uint8_t* d, uint8_t hi, uint8_t mid, uint8_t lo) {
    const uint16_t v = uint16_t(((hi >> 3) << 11) | ((mid >> 2) << 5) | (lo >> 3));
    d[0] = uint8_t(v & 0xFF);
    d[1] = uint8_t(v >> 8);
}

// kHiFromByte: which source byte goes to bits 15-11 (0 or 2); the other end byte goes to bits 4-0.
template <int kHiFromByte>
int32_t to565(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t minSide) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (w < minSide || h < minSide) return MCV_ERR_PARAM;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + 3 * i;
        put565(dst + 2 * i, p[kHiFromByte], p[1], p[2 - kHiFromByte]);
    }
    return MCV_OK;
}

// Byte 0 and 2 swapped; kOutBytes 4 appends an opaque alpha.
template <int kOutBytes>
int32_t swap_ends(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (w < 1 || h < 1) return MCV_ERR_PARAM;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + 3 * i;
        uint8_t* d = dst + kOutBytes * i;
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        if constexpr (kOutBytes == 4) d[3] = 255;
    }
    return MCV_OK;
}

}  // namespace

int32_t mcvColorRGB888toRGB565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return to565<2>(pu8Src, pu8Dst, i32Width, i32Height, 1);
}

int32_t mcvColorRGB888toBGR565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return to565<0>(pu8Src, pu8Dst, i32Width, i32Height, 2);
}

// The same bits as mcvColorRGB888toBGR565u8: the two names describe one operation.
int32_t mcvColorBGR888toRGB565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return to565<0>(pu8Src, pu8Dst, i32Width, i32Height, 2);
}

int32_t mcvColorRGB888toBGR888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return swap_ends<3>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorBGR888toARGB8888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return swap_ends<4>(pu8Src, pu8Dst, i32Width, i32Height);
}
