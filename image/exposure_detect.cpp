// Exposure difference of two pictures at a displacement, measured on flat areas only (gradient at
// most 20 in both maps), where misregistration does not change the luma.
#include <cstdint>
#include <cstdlib>

#include "zvt_image.h"

void MPL_ExposureDetect(const QimrImage* image1, const QimrImage* image2, const uint8_t* gradient1,
                        const uint8_t* gradient2, int32_t gradientStride1, int32_t gradientStride2,
                        int32_t /*unused1*/, int32_t /*unused2*/, int32_t dx, int32_t dy,
                        int32_t* out) {
    constexpr uint8_t kFlat = 20;
    if (!out) return;
    *out = 0;
    if (!image1 || !image2 || !gradient1 || !gradient2) return;
    // The overlap of the first image's size, as the searches compare it.
    const int64_t ow = int64_t(image1->i32Width) - std::llabs(dx);
    const int64_t oh = int64_t(image1->i32Height) - std::llabs(dy);
    if (oh <= 0 || ow <= 0) return;
    const int32_t x1 = dx > 0 ? dx : 0, y1 = dy > 0 ? dy : 0;
    const int32_t x2 = dx < 0 ? -dx : 0, y2 = dy < 0 ? -dy : 0;
    int64_t sum1 = 0, sum2 = 0, n = 0;
    for (int64_t y = 0; y < oh; ++y) {
        const uint8_t* l1 = image1->ppu8Plane[0] + ptrdiff_t(y1 + y) * image1->pi32Pitch[0] + x1;
        const uint8_t* l2 = image2->ppu8Plane[0] + ptrdiff_t(y2 + y) * image2->pi32Pitch[0] + x2;
        const uint8_t* g1 = gradient1 + ptrdiff_t(y1 + y) * gradientStride1 + x1;
        const uint8_t* g2 = gradient2 + ptrdiff_t(y2 + y) * gradientStride2 + x2;
        for (int64_t x = 0; x < ow; ++x) {
            if (g1[x] > kFlat || g2[x] > kFlat) continue;
            sum1 += l1[x], sum2 += l2[x], ++n;
        }
    }
    if (n == 0 || sum1 == sum2) return;
    // Rounded half away from zero.
    const int64_t d = sum2 - sum1;
    *out = int32_t(d > 0 ? (d + n / 2) / n : (d - n / 2) / n);
}
