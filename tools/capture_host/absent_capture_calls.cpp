// Absent stage: preparation, processing and capture calls. Check nothing, select nothing, hand nothing over.
#include "tools/capture_host/pending_capture_calls.h"

extern "C" int32_t QRB_Prepare(QRBHandle*, QimrImage*) { return MERR_NONE; }
extern "C" int32_t QRB_Process(QRBHandle*, QimrImage*, QimrImage*, int32_t, QimrImage**, QimrRect*, QimrPoint*,
                               QimrPoint*, QRBProjectGuide*, int32_t*, QimrImage**, int32_t*, int32_t*) {
    return MERR_NONE;
}
extern "C" int32_t QRB_Capture(QRBHandle*, QimrImage*) { return MERR_NONE; }
