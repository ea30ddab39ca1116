// Overlap rectangles of a matched pair, stored with the correspondences in capture B's record.
#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

extern "C" void RMMSetOverlapRects(DRML_FrameRecord* record, int32_t dx, int32_t dy, int32_t wA, int32_t hA,
                                   int32_t wB, int32_t hB, int32_t dir) {
    if (!record) return;
    QimrRect* pair = record->arcOverlap + (dir == 1 ? 0 : 2);
    QimrRect ra, rb, movedA, movedB;
    YRN_SRMSetRect(&ra, 0, 0, wA, hA);
    YRN_SRMSetRect(&rb, 0, 0, wB, hB);
    YRN_SRMCopyRect(&movedB, &rb);
    YRN_SRMOffsetRect(&movedB, dx, dy);
    YRN_SRMCopyRect(&movedA, &ra);
    YRN_SRMOffsetRect(&movedA, -dx, -dy);
    // No overlap, an empty image included, is stored as the zero rect.
    YRN_SRMSetRectEmpty(&pair[0]);
    YRN_SRMSetRectEmpty(&pair[1]);
    YRN_SRMIntersectRect(&pair[0], &ra, &movedB);
    YRN_SRMIntersectRect(&pair[1], &rb, &movedA);
}
