// The capture benchmarks' session: two-sided, 60 x 36 degree view, NV21 source, preview and
// thumbnail, a 120-degree width sweep's result length, on the caller's block.
#ifndef ZVT_BENCH_BENCH_SESSION_H
#define ZVT_BENCH_BENCH_SESSION_H

#include <cstdint>
#include <cstring>

#include "zvt_engine.h"

namespace zvt_bench {

inline QRBInitParam session_param(uint8_t* block, int32_t size, int32_t w, int32_t h) {
    QRBInitParam p;
    std::memset(&p, 0, sizeof p);
    p.pu8MemBlock = block;
    p.i32MemBlockSize = size;
    p.i32SweepMode = LUMIDOR_MODE_TWO_SIDES;
    p.fViewAngleH = 60.0f;
    p.fViewAngleV = 36.0f;
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = p.i32PreviewWidth = w;
    p.i32SrcHeight = p.i32PreviewHeight = h;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    p.i32ResultLength = QRB_CalcResultLength(w, h, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0);
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.2f;
    return p;
}

}  // namespace zvt_bench

#endif
