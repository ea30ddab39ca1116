// What the planar and the packed linear blends share.
#ifndef ZVT_IMAGE_LINEAR_BLEND_INTERNAL_H
#define ZVT_IMAGE_LINEAR_BLEND_INTERNAL_H

#include <cstdint>

#include "zvt_image.h"

namespace zvt::img {

// The overlap lies inside both images and, unless the destination is to be laid out anew (init),
// the destination is at least as large as the overlap; logs and returns false otherwise.
bool blend_fits(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1, const QimrRect* r2,
                const QimrImage* dst, int32_t init);

// Re-initialises dst to w x h in its own format with the given pitch, or with its existing
// block's pitch when it has one. Logs and returns the initialisation's code.
uint32_t reinit_blend_destination(QimrImage* dst, int32_t w, int32_t h, int32_t pitch, MMemMgr hMem);

// t[x] = x * (2^23 / (w - 1)) for x < w (w >= 2), from hMem; null (logged) when it cannot be had.
uint32_t* alloc_q23_table(int32_t w, MMemMgr hMem);

// The packed 4:2:2 blend (0x501-0x509): luma ramped, chroma averaged.
uint32_t blend_packed_422(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                          const QimrRect* rect2, QimrImage* dst, bool vertical, int32_t init,
                          MMemMgr hMem);

}  // namespace zvt::img

#endif
