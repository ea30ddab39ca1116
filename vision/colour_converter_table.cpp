// The 32 converter ids: pair of format codes, converter, row-band task, and what a band needs to
// know to cut the images as the converter reads them (which image gives the size, the size rule,
// and which planes the converter steps through by pitch rather than as packed rows).
#include "vision/colour_dispatch_internal.h"

namespace zvt::colour {
namespace {

// Masks for the srcPitched and dstPitched fields, with bit k standing for plane k as band_view
// tests it. A plane whose bit is clear is stepped by a row length worked out from the conversion
// width, even if its pitch says otherwise. Entry 18 has kP0 on an I422V source, so with w = 640, a
// luma pitch of 704 and a band starting at row 8, luma moves 8 * 704 = 5632 bytes and each chroma
// plane 4 * 640 = 2560.
constexpr uint8_t kP0 = 0x1, kP01 = 0x3, kP012 = 0x7, kPacked = 0x0;

// Destination-sized converters of the YUV-to-YUV and YUV-to-RGB families.
constexpr ConverterInfo dst_sized(uint32_t sf, uint32_t df, PlainConverter f, AlphaConverter a, McvTaskFunc t,
                                  bool min3, int8_t idleBelow, uint8_t sp, uint8_t dp) {
    // The values fill ConverterInfo by position, so their order must follow the struct. The two
    // formats share a type, as do the two masks, and a swap there would still compile. The literal
    // false is sizeFromSource: run_band then takes the width from the destination, and precheck
    // refuses a source smaller than it.
    return {sf, df, f, a, t, false, min3, idleBelow, sp, dp};
}
// Converters whose width and row count come from the source image, so precheck wants the
// destination at least as large.
constexpr ConverterInfo src_sized(uint32_t sf, uint32_t df, PlainConverter f, AlphaConverter a, McvTaskFunc t,
                                  uint8_t sp, uint8_t dp) {
    // With min3 false and idleBelow 1, a height of 0 returns MCV_OK before the two sizes are
    // compared, while a single row is still converted: split_bands leaves the earlier bands empty
    // and gives {0, 1} to the last.
    return {sf, df, f, a, t, true, false, 1, sp, dp};
}

// Row-pair converters without a size rule return 0 below 2 rows; min-3 converters never idle.
constexpr bool kMin3 = true, kNoRule = false;

// The position in the array is the id, and other code relies on it: mcvColorCvtFunc returns the
// index, each task wrapper has its id fixed as a template argument, and mcvColorCvt accepts only
// the first 28. Moving an entry would make its task run another entry's converter. The search
// stops at the first matching pair, so a repeated pair would never be reached. run_band calls
// plain unchecked whenever alpha is null, so each entry needs one of the two.
const ConverterInfo kTable[kConverterCount] = {
    /* 0 */ dst_sized(QIMR_PAF_NV21, QIMR_PAF_RGBA8888, nullptr, mcvColorNV21toRGBA8888u8,
                      mcvColorNV21toRGBA8888Task, kNoRule, 2, kP01, kP0),
    /* 1 */ dst_sized(QIMR_PAF_NV21, QIMR_PAF_RGB888, mcvColorNV21toRGB888u8, nullptr, mcvColorNV21toRGB888Task,
                      kNoRule, 2, kP01, kP0),
    /* 2 */ dst_sized(QIMR_PAF_NV21, QIMR_PAF_BGR888, mcvColorNV21toBGR888u8, nullptr, mcvColorNV21toBGR888Task,
                      kNoRule, 2, kP01, kP0),
    /* 3 */ dst_sized(QIMR_PAF_NV21, QIMR_PAF_I420, mcvColorNV21toI420u8, nullptr, mcvColorNV21toI420Task, kMin3,
                      0, kP01, kP012),
    /* 4 */ dst_sized(QIMR_PAF_NV12, QIMR_PAF_I420, mcvColorNV12toI420u8, nullptr, mcvColorNV12toI420Task, kNoRule,
                      2, kP01, kP012),
    /* 5 */ dst_sized(QIMR_PAF_NV12, QIMR_PAF_RGBA8888, nullptr, mcvColorNV12toRGBA8888u8,
                      mcvColorNV12toRGBA8888Task, kNoRule, 2, kP01, kP0),
    /* 6 */ dst_sized(QIMR_PAF_I420, QIMR_PAF_RGBA8888, nullptr, mcvColorI420toRGBA8888u8,
                      mcvColorI420toRGBA8888Task, kNoRule, 2, kP012, kP0),
    /* 7 */ dst_sized(QIMR_PAF_I420, QIMR_PAF_RGB888, mcvColorI420toRGB888u8, nullptr, mcvColorI420toRGB888Task,
                      kNoRule, 2, kP012, kP0),
    /* 8 */ dst_sized(QIMR_PAF_I420, QIMR_PAF_NV21, mcvColorI420toNV21u8, nullptr, mcvColorI420toNV21Task, kNoRule,
                      2, kP012, kP01),
    /* 9 */ dst_sized(QIMR_PAF_I420, QIMR_PAF_YUYV, mcvColorI420toYUYVu8, nullptr, mcvColorI420toYUYVTask, kNoRule,
                      2, kP012, kP0),
    /* 10 */ src_sized(QIMR_PAF_RGBA8888, QIMR_PAF_NV21, mcvColorRGBA8888toNV21u8, nullptr,
                       mcvColorRGBA8888toNV21Task, kPacked, kPacked),
    /* 11 */ src_sized(QIMR_PAF_RGBA8888, QIMR_PAF_NV12, mcvColorRGBA8888toNV12u8, nullptr,
                       mcvColorRGBA8888toNV12Task, kPacked, kPacked),
    /* 12 */ src_sized(QIMR_PAF_RGBA8888, QIMR_PAF_I420, mcvColorRGBA8888toI420u8, nullptr,
                       mcvColorRGBA8888toI420Task, kPacked, kPacked),
    /* 13 */ dst_sized(QIMR_PAF_I422H, QIMR_PAF_I420, mcvColorI422HtoI420u8, nullptr, mcvColorI422HtoI420Task,
                       kMin3, 0, kPacked, kPacked),
    /* 14 */ dst_sized(QIMR_PAF_I422H, QIMR_PAF_NV21, mcvColorI422HtoNV21u8, nullptr, mcvColorI422HtoNV21Task,
                       kMin3, 0, kPacked, kPacked),
    /* 15 */ dst_sized(QIMR_PAF_I422H, QIMR_PAF_NV12, mcvColorI422HtoNV12u8, nullptr, mcvColorI422HtoNV12Task,
                       kMin3, 0, kPacked, kPacked),
    /* 16 */ dst_sized(QIMR_PAF_I422H, QIMR_PAF_YUYV, mcvColorI422HtoYUYVu8, nullptr, mcvColorI422HtoYUYVTask,
                       kMin3, 0, kPacked, kPacked),
    /* 17 */ dst_sized(QIMR_PAF_I422H, QIMR_PAF_LPI422H, mcvColorI422HtoLPI422Hu8, nullptr,
                       mcvColorI422HtoLPI422HTask, kMin3, 0, kPacked, kPacked),
    /* 18 */ dst_sized(QIMR_PAF_I422V, QIMR_PAF_I420, mcvColorI422VtoI420u8, nullptr, mcvColorI422VtoI420Task,
                       kMin3, 0, kP0, kP0),
    /* 19 */ dst_sized(QIMR_PAF_I422V, QIMR_PAF_NV21, mcvColorI422VtoNV21u8, nullptr, mcvColorI422VtoNV21Task,
                       kMin3, 0, kP0, kP0),
    /* 20 */ dst_sized(QIMR_PAF_I422V, QIMR_PAF_NV12, mcvColorI422VtoNV12u8, nullptr, mcvColorI422VtoNV12Task,
                       kMin3, 0, kP0, kP0),
    /* 21 */ dst_sized(QIMR_PAF_I422V, QIMR_PAF_YUYV, mcvColorI422VtoYUYVu8, nullptr, mcvColorI422VtoYUYVTask,
                       kMin3, 0, kP0, kP0),
    /* 22 */ dst_sized(QIMR_PAF_I422V, QIMR_PAF_LPI422H, mcvColorI422VtoLPI422Hu8, nullptr,
                       mcvColorI422VtoLPI422HTask, kMin3, 0, kP0, kP01),
    /* 23 */ dst_sized(QIMR_PAF_I444, QIMR_PAF_I420, mcvColorI444toI420u8, nullptr, mcvColorI444toI420Task, kMin3,
                       0, kP0, kP0),
    /* 24 */ dst_sized(QIMR_PAF_I444, QIMR_PAF_NV21, mcvColorI444toNV21u8, nullptr, mcvColorI444toNV21Task, kMin3,
                       0, kP0, kP0),
    /* 25 */ dst_sized(QIMR_PAF_I444, QIMR_PAF_NV12, mcvColorI444toNV12u8, nullptr, mcvColorI444toNV12Task, kMin3,
                       0, kP0, kP0),
    /* 26 */ dst_sized(QIMR_PAF_I444, QIMR_PAF_YUYV, mcvColorI444toYUYVu8, nullptr, mcvColorI444toYUYVTask, kMin3,
                       0, kP0, kP0),
    /* 27 */ dst_sized(QIMR_PAF_I444, QIMR_PAF_LPI422H, mcvColorI444toLPI422Hu8, nullptr,
                       mcvColorI444toLPI422HTask, kMin3, 0, kPacked, kPacked),
    /* 28 */ src_sized(QIMR_PAF_BGRA8888, QIMR_PAF_LPI422H, mcvColorBGRA8888toLPI422Hu8, nullptr,
                       mcvColorBGRA8888toLPI422HTask, kPacked, kPacked),
    /* 29 */ dst_sized(QIMR_PAF_LPI422H, QIMR_PAF_BGRA8888, nullptr, mcvColorLPI422HtoBGRA8888u8,
                       mcvColorLPI422HtoBGRA8888Task, kNoRule, 1, kPacked, kPacked),
    /* 30 */ src_sized(QIMR_PAF_RGBA8888_2, QIMR_PAF_LPI422H, mcvColorRGBA8888toLPI422Hu8, nullptr,
                       mcvColorRGBA8888toLPI422HTask, kP0, kP01),
    /* 31 */ src_sized(QIMR_PAF_LPI422H, QIMR_PAF_RGBA8888_2, nullptr, mcvColorLPI422HtoRGBA8888u8,
                       mcvColorLPI422HtoRGBA8888Task, kP01, kP0),
};

}  // namespace

// The index is not checked here, so a caller must first reject the -1 that mcvColorCvtFunc gives
// for an unknown pair. The reference points into a constant static table and stays valid for the
// whole run, so callers may keep it without copying.
const ConverterInfo& converter_info(int32_t id) { return kTable[id]; }

}  // namespace zvt::colour
