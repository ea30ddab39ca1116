// Row-band tasks of the multi-threaded colour front end: each cuts rows [start, end) out of the
// whole source and destination as two sub-descriptors and runs its converter on them. A plane is
// moved on by whole rows of its own (half as many for half-height chroma), through the pitch
// where the converter reads the pitch and by the packed row length where it takes the plane as
// packed, so a band sees exactly the bytes the converter would reach in one call.
#include <cstddef>
#include <cstdint>

#include "vision/colour_dispatch_internal.h"

namespace zvt::colour {
namespace {

struct Geometry {
    int planes;
    int lumaBytes;          // bytes a pixel in plane 0
    bool halfWidthChroma;   // chroma planes of w/2 bytes a row
    bool halfHeightChroma;  // chroma planes moved by start/2 rows
};

Geometry geometry(uint32_t format) {
    switch (format) {
        case QIMR_PAF_YUYV: return {1, 2, false, false};
        case QIMR_PAF_RGB888:
        case QIMR_PAF_BGR888: return {1, 3, false, false};
        case QIMR_PAF_RGBA8888:
        case QIMR_PAF_BGRA8888:
        case QIMR_PAF_RGBA8888_2: return {1, 4, false, false};
        case QIMR_PAF_NV21:
        case QIMR_PAF_NV12: return {2, 1, false, true};
        case QIMR_PAF_LPI422H: return {2, 1, false, false};
        case QIMR_PAF_I420: return {3, 1, true, true};
        case QIMR_PAF_I422V: return {3, 1, false, true};
        case QIMR_PAF_I422H: return {3, 1, true, false};
        case QIMR_PAF_I444: return {3, 1, false, false};
        default: return {0, 0, false, false};
    }
}

// w is the conversion's width, which sets the packed row lengths the converter assumes.
QimrImage band_view(const QimrImage& img, int32_t start, int32_t rows, int32_t w, uint8_t pitched) {
    QimrImage v{};
    v.u32PixelFormat = img.u32PixelFormat;
    v.i32Width = img.i32Width;
    v.i32Height = rows;
    const Geometry g = geometry(img.u32PixelFormat);
    for (int k = 0; k < g.planes; ++k) {
        v.pi32Pitch[k] = img.pi32Pitch[k];
        if (!img.ppu8Plane[k]) continue;  // the converter reports it
        ptrdiff_t step;
        if (pitched & (1u << k)) step = img.pi32Pitch[k];
        else if (k == 0) step = ptrdiff_t(w) * g.lumaBytes;
        else step = g.halfWidthChroma ? (w >> 1) : w;
        const int32_t moved = (k > 0 && g.halfHeightChroma) ? start / 2 : start;
        v.ppu8Plane[k] = img.ppu8Plane[k] + moved * step;
    }
    return v;
}

template <int32_t kId> void task(void* arg) { run_band(kId, static_cast<McvSliceArg*>(arg)); }

}  // namespace

void run_band(int32_t id, McvSliceArg* band) {
    if (!band) return;
    if (!band->src || !band->dst) {
        band->result = MCV_ERR_NULL;
        return;
    }
    const ConverterInfo& c = converter_info(id);
    const int32_t rows = band->endRow - band->startRow;
    const int32_t w = c.sizeFromSource ? band->src->i32Width : band->dst->i32Width;
    const QimrImage src = band_view(*band->src, band->startRow, rows, w, c.srcPitched);
    QimrImage dst = band_view(*band->dst, band->startRow, rows, w, c.dstPitched);
    if (c.alpha)
        band->result = band->alpha ? c.alpha(&src, &dst, *band->alpha) : MCV_ERR_NULL;
    else
        band->result = c.plain(&src, &dst);
}

}  // namespace zvt::colour

using zvt::colour::task;

void mcvColorNV21toRGBA8888Task(void* arg) { task<0>(arg); }
void mcvColorNV21toRGB888Task(void* arg) { task<1>(arg); }
void mcvColorNV21toBGR888Task(void* arg) { task<2>(arg); }
void mcvColorNV21toI420Task(void* arg) { task<3>(arg); }
void mcvColorNV12toI420Task(void* arg) { task<4>(arg); }
void mcvColorNV12toRGBA8888Task(void* arg) { task<5>(arg); }
void mcvColorI420toRGBA8888Task(void* arg) { task<6>(arg); }
void mcvColorI420toRGB888Task(void* arg) { task<7>(arg); }
void mcvColorI420toNV21Task(void* arg) { task<8>(arg); }
void mcvColorI420toYUYVTask(void* arg) { task<9>(arg); }
void mcvColorRGBA8888toNV21Task(void* arg) { task<10>(arg); }
void mcvColorRGBA8888toNV12Task(void* arg) { task<11>(arg); }
void mcvColorRGBA8888toI420Task(void* arg) { task<12>(arg); }
void mcvColorI422HtoI420Task(void* arg) { task<13>(arg); }
void mcvColorI422HtoNV21Task(void* arg) { task<14>(arg); }
void mcvColorI422HtoNV12Task(void* arg) { task<15>(arg); }
void mcvColorI422HtoYUYVTask(void* arg) { task<16>(arg); }
void mcvColorI422HtoLPI422HTask(void* arg) { task<17>(arg); }
void mcvColorI422VtoI420Task(void* arg) { task<18>(arg); }
void mcvColorI422VtoNV21Task(void* arg) { task<19>(arg); }
void mcvColorI422VtoNV12Task(void* arg) { task<20>(arg); }
void mcvColorI422VtoYUYVTask(void* arg) { task<21>(arg); }
void mcvColorI422VtoLPI422HTask(void* arg) { task<22>(arg); }
void mcvColorI444toI420Task(void* arg) { task<23>(arg); }
void mcvColorI444toNV21Task(void* arg) { task<24>(arg); }
void mcvColorI444toNV12Task(void* arg) { task<25>(arg); }
void mcvColorI444toYUYVTask(void* arg) { task<26>(arg); }
void mcvColorI444toLPI422HTask(void* arg) { task<27>(arg); }
void mcvColorBGRA8888toLPI422HTask(void* arg) { task<28>(arg); }
void mcvColorLPI422HtoBGRA8888Task(void* arg) { task<29>(arg); }
void mcvColorRGBA8888toLPI422HTask(void* arg) { task<30>(arg); }
void mcvColorLPI422HtoRGBA8888Task(void* arg) { task<31>(arg); }
