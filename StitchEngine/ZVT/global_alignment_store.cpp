// Absent stage: the global alignment store's release and removals. There is no store yet.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" {
void YRN_GAT_ReleaseGlobalAlignment(GAT_Handle** ph) {
    if (ph) *ph = nullptr;
}
void YRN_GAT_RemoveMatchedFeatureList(GAT_Handle* /*h*/, int32_t /*id*/) {}
void YRN_GAT_RemoveImageInfo(GAT_Handle* /*h*/, int32_t /*id*/) {}
}
