// The session parameters the capture tests open with, as a camera app fills them: a two-sided
// NV21 session on the C heap (no block, size 0x7fffffff), a 60 x 36 degree view, a 96-row
// thumbnail and a 0.2 margin. Each test changes what its cases are about.
#ifndef ZVT_TESTS_SUPPORT_SESSION_PARAM_H
#define ZVT_TESTS_SUPPORT_SESSION_PARAM_H

#include <cstdint>
#include <cstring>

#include "zvt_engine.h"

namespace zvt_test {

inline QRBInitParam session_param(int32_t srcW, int32_t srcH, int32_t previewW, int32_t previewH,
                                  int32_t resultLength, int32_t mode = LUMIDOR_MODE_TWO_SIDES) {
    QRBInitParam p;
    std::memset(&p, 0, sizeof p);
    p.i32MemBlockSize = 0x7fffffff;
    p.i32SweepMode = mode;
    p.fViewAngleH = 60.0f;
    p.fViewAngleV = 36.0f;
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = srcW;
    p.i32SrcHeight = srcH;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    p.i32PreviewWidth = previewW;
    p.i32PreviewHeight = previewH;
    p.i32ResultLength = resultLength;
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.2f;
    p.i32DeviceOrientation = 0;
    return p;
}

}  // namespace zvt_test

#endif
