// Pixel accessors of the 16x16-tile format: row-major tiles of 512 bytes, each 16 rows of 16 luma
// bytes followed by 16 rows of 8 U,V pairs (4:2:2 chroma).
#include "zvt_image.h"

namespace {

// Byte offsets from the plane start: the tile of pixel (x, y), its luma byte and its pair.
inline uint32_t tile_start(uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return 512u * ((x >> 4) + (y >> 4) * tilesPerRow);
}
inline uint32_t luma_offset(uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return tile_start(x, y, tilesPerRow) + 16u * (y & 15u) + (x & 15u);
}
// U of the pair that holds x; V follows it. The plane starts at an even address, so the pair is
// picked by the parity of x.
inline uint32_t pair_offset(uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return tile_start(x, y, tilesPerRow) + 256u + 16u * (y & 15u) + ((x & 15u) & ~1u);
}

}  // namespace

extern "C" {

uint32_t sp16_block_y_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return plane[luma_offset(x, y, tilesPerRow)];
}
uint32_t sp16_block_u_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return plane[pair_offset(x, y, tilesPerRow)];
}
uint32_t sp16_block_v_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow) {
    return plane[pair_offset(x, y, tilesPerRow) + 1];
}
void sp16_block_y_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow, uint8_t value) {
    plane[luma_offset(x, y, tilesPerRow)] = value;
}
void sp16_block_u_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow, uint8_t value) {
    plane[pair_offset(x, y, tilesPerRow)] = value;
}
void sp16_block_v_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow, uint8_t value) {
    plane[pair_offset(x, y, tilesPerRow) + 1] = value;
}

// Reads at the same in-tile offset: luma of x and x+1, chroma 256 and 257 bytes further. For an
// even x that is exactly the pair of x; an odd x straddles two pairs.
void sp16_block_yuv_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow, uint8_t* y0,
                        uint8_t* y1, uint8_t* u, uint8_t* v) {
    const uint8_t* p = plane + luma_offset(x, y, tilesPerRow);
    *y0 = p[0];
    *y1 = p[1];
    *u = p[256];
    *v = p[257];
}

// Writes the whole pair that holds x.
void sp16_block_yuv_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow, uint8_t y0,
                        uint8_t y1, uint8_t u, uint8_t v) {
    const uint32_t even = x & ~1u;
    uint8_t* luma = plane + luma_offset(even, y, tilesPerRow);
    luma[0] = y0;
    luma[1] = y1;
    uint8_t* pair = plane + pair_offset(even, y, tilesPerRow);
    pair[0] = u;
    pair[1] = v;
}

}  // extern "C"
