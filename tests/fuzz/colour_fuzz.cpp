// Colour: the conversion dispatcher (and now and then its multi-threaded front end) between
// created, wrapped and narrowed images of every pair of its formats, and the colour tables and
// adjustments of the image library. A successful conversion between tightly packed images is
// due to write the whole pixel pairs of the destination's first plane.
#include "fuzz_support.h"
#include "zvt_vision.h"

using namespace zvt_fuzz;

namespace {

// The block is 4 MiB, made on first use and kept for the whole process. Anything one input failed
// to give back would still be missing for the next, which is why every run ends with
// check_restored().
Heap& heap() {
    static Heap h(4u << 20);
    return h;
}

// pick() takes one byte modulo the length of this table, so adding or reordering entries changes
// what a stored input means.
constexpr uint32_t kColourFormats[] = {
    QIMR_PAF_NV21,  QIMR_PAF_NV12,    QIMR_PAF_I420,      QIMR_PAF_RGBA8888, QIMR_PAF_RGB888,
    QIMR_PAF_BGR888, QIMR_PAF_YUYV,   QIMR_PAF_I422H,     QIMR_PAF_I422V,    QIMR_PAF_I444,
    QIMR_PAF_LPI422H, QIMR_PAF_BGRA8888, QIMR_PAF_RGBA8888_2, QIMR_PAF_GRAY, QIMR_PAF_YV12};

// Created on the first threaded conversion and shared by later ones. A null handle is possible;
// convert() then takes the single-threaded path.
McvColorCvtMTHandle* mt() {
    static McvColorCvtMTHandle* h = mcvColorCvtInit_MultiThreads();
    return h;
}

void convert(Input& in, MMemMgr mgr) {
    Image s, d;
    s.build_sized(in, mgr, in.pick(kColourFormats));
    d.build_sized(in, mgr, in.pick(kColourFormats));
    if (!s.ok || !d.ok) return;
    if (in.flag()) s.narrow(in);
    if (in.flag()) d.narrow(in);
    const uint8_t alpha = in.u8();
    // One value in sixteen picks the threaded front end. An exhausted input reads zero and so
    // picks it too.
    const bool threads = in.range(0, 15) == 0;
    QimrImage& dst = d.img;
    // The shapes are taken after any narrowing, so they describe the rectangle that is converted
    // and not the buffer around it.
    const PlaneShape ss = shape_of(s.img.u32PixelFormat, s.img.i32Width, s.img.i32Height);
    const PlaneShape ds = shape_of(dst.u32PixelFormat, dst.i32Width, dst.i32Height);
    ZVT_FUZZ_TRACE("convert %x %dx%d -> %x %dx%d%s\n", s.img.u32PixelFormat, s.img.i32Width, s.img.i32Height,
                   dst.u32PixelFormat, dst.i32Width, dst.i32Height, threads ? " threads" : "");
    // Both entry points report success as 0, which becomes true here for expect_written(). mt() is
    // reached only when threads is set.
    auto call = [&] {
        return (threads && mt() ? mcvColorCvtProcess_MultiThreads(mt(), &s.img, &dst, &alpha)
                                : mcvColorCvt(&s.img, &dst, alpha)) == 0;
    };
    // Some converters take every plane as packed rows: the check needs tight pitches.
    const bool tight = s.img.pi32Pitch[0] == ss.bytes[0] && dst.pi32Pitch[0] == ds.bytes[0];
    // Without tight pitches or a row to check, the conversion still runs once, but its result is
    // not judged.
    if (!tight || ds.planes == 0 || ds.rows[0] == 0) {
        call();
        return;
    }
    // Sizes may differ, so only the common part is due, rounded down to whole pairs: widths 7 and
    // 12 give 6.
    const int32_t w = std::min(s.img.i32Width, dst.i32Width) & ~1, h = std::min(s.img.i32Height, dst.i32Height) & ~1;
    // Bytes per pixel in plane 0: 3 * w / w = 3 for RGB888, 1 for NV21. The max() avoids dividing
    // by a zero width.
    const int32_t bpp = ds.bytes[0] / std::max(dst.i32Width, 1);
    expect_written(dst, 0, h, w * bpp, call);
}

void adjust(Input& in, MMemMgr mgr) {
    constexpr uint32_t kFormats[] = {QIMR_PAF_GRAY, QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_YUYV,
                                     QIMR_PAF_UYVY, QIMR_PAF_YYUV, QIMR_PAF_I444, QIMR_PAF_LPI422H};
    const uint32_t f = in.pick(kFormats);
    Image a, b;
    a.build_sized(in, mgr, f);
    // Half the inputs force one format for both images, a pairing that independent picks would
    // seldom give.
    b.build_sized(in, mgr, in.flag() ? f : in.pick(kFormats));
    if (!a.ok || !b.ok) return;
    const QimrRect r1 = rect_in(in, a.img.i32Width, a.img.i32Height, true);
    const QimrRect r2 = rect_in(in, b.img.i32Width, b.img.i32Height, true);
    uint8_t table[256];
    // fill() mixes the index into each byte, so even an exhausted input gives a varied table:
    // entry 1 is 37 and entry 7 is 3 (259 modulo 256).
    in.fill(table, sizeof table);
    const int op = in.range(0, 5);
    ZVT_FUZZ_TRACE("adjust op %d %x %dx%d / %x %dx%d rects %d %d %d %d / %d %d %d %d\n", op, a.img.u32PixelFormat,
                   a.img.i32Width, a.img.i32Height, b.img.u32PixelFormat, b.img.i32Width, b.img.i32Height, r1.left,
                   r1.top, r1.right, r1.bottom, r2.left, r2.top, r2.right, r2.bottom);
    switch (op) {
        case 0: MPL_CalcColorTable(&a.img, &b.img, &r1, &r2, table, mgr); break;
        case 1: ColorChange(&a.img, &b.img, &r1, &r2, in.range(0, 2), 0, 0, in.range(0, 3), mgr); break;
        case 2: ColorReplace(&b.img, table); break;
        case 3: LinearColorChange(&b.img, in.flag() ? &r2 : nullptr, table, in.range(0, 4)); break;
        case 4: {
            const float gains[3] = {in.real(0, 3), in.real(0, 3), in.real(0, 3)};
            MPL_DimAdjust(&b.img, in.flag() ? &r2 : nullptr, gains, mgr);
            break;
        }
        default: MPL_LuminanceChange(&b.img, in.real(-0.99f, 0.99f), mgr); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Three values in four go to convert(); an empty input reads 0 and goes to adjust().
    if (in.range(0, 3)) {
        convert(in, heap().mgr());
    } else {
        adjust(in, heap().mgr());
    }
    // The images are locals of the functions above, so their destructors have already run when the
    // free size is compared.
    heap().check_restored();
    return 0;
}
