// Pending: the session's preparation, processing and capture calls.
#ifndef ZVT_TOOLS_CAPTURE_HOST_PENDING_CAPTURE_CALLS_H
#define ZVT_TOOLS_CAPTURE_HOST_PENDING_CAPTURE_CALLS_H

#include "zvt_engine.h"

#ifndef LUMIDOR_STATUS_SELECT
// Only this name is tested, so a header included earlier that defines it must supply the other
// three too.
#define LUMIDOR_STATUS_SELECT 0
#define LUMIDOR_STATUS_STITCH 1
#define LUMIDOR_STATUS_STOP 2
#define LUMIDOR_STATUS_STOP_STITCH 3
#endif

extern "C" {
// C linkage keeps parameter types out of the symbol name: a declaration that differs from its
// definition can still link.
ZVT_API int32_t QRB_Prepare(QRBHandle* phEngine, QimrImage* pPreview);
// Through a QimrImage** the call can set the caller's own pointer; pbCapture needs a full int32_t,
// not a bool.
ZVT_API int32_t QRB_Process(QRBHandle* phEngine, QimrImage* pPreview, QimrImage* pReservedImage, int32_t i32Status,
                            QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                            QimrPoint* pptProgressBarThumbOffset, QimrPoint* pptProgressBarThumbOffsetCapture,
                            QRBProjectGuide* pProjectGuide, int32_t* pbCapture, QimrImage** ppResultImage,
                            int32_t* pi32Direction, int32_t* pi32Progress);
ZVT_API int32_t QRB_Capture(QRBHandle* phEngine, QimrImage* pFullSrcImage);
}

#endif
