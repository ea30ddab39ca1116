// Narrows overlap rectangles to a maximum width by moving their left edges right; the entry's
// second rectangle and its single rectangle move with them.
#include <cstdint>

#include "platform/zvt_log.h"
#include "zvt_image.h"

uint32_t MPL_LimitOverlapRect(QimrRect* pairs, QimrRect* rects, int32_t count, int32_t maxWidth) {
    if (!pairs || !rects || count == 0 || maxWidth <= 0) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    for (int32_t i = 0; i < count; ++i) {
        QimrRect& overlap = pairs[2 * i];
        const int32_t width = overlap.right - overlap.left;
        if (width <= maxWidth) continue;
        const int32_t excess = width - maxWidth;
        overlap.left += excess;
        pairs[2 * i + 1].left += excess;
        rects[i].right += excess;
    }
    return MERR_NONE;
}
