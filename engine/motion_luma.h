// The luma plane the point tracker reads: width x height bytes in rows of the width, built from a
// track image of any format the tracker can take.
#ifndef ZVT_ENGINE_MOTION_LUMA_H
#define ZVT_ENGINE_MOTION_LUMA_H

#include "zvt_platform.h"
#include "zvt_types.h"

namespace zvt_engine {

struct TrackLuma {
    const uint8_t* plane;  // what the tracker reads
    uint8_t* buffer;       // allocated from the manager when the image's plane 0 could not serve
};

// 0; MERR_UNSUPPORTED_FORMAT for a format without a luma plane; MERR_NO_MEMORY. Rows and columns
// of a tiled image that no whole tile covers are zero.
int32_t BuildTrackLuma(const QimrImage* img, MMemMgr hMem, TrackLuma* out);
void ReleaseTrackLuma(TrackLuma* luma, MMemMgr hMem);

}  // namespace zvt_engine

#endif
