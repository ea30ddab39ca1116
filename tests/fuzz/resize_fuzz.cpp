// Resize and warps: the image library's resize front end between created, wrapped and narrowed
// images, the bicubic resizers and the affine warps on the planes of such images, with scratch
// sizes around the minimum. Every success is due to write the whole destination luma.
#include "fuzz_support.h"
#include "zvt_vision.h"

using namespace zvt_fuzz;

namespace {

// Built on the first call and then shared by every input the process runs, so a block left
// allocated by one input would still be missing for the next; the entry point therefore checks it
// after each input.
Heap& heap() {
    static Heap h(4u << 20);
    return h;
}

constexpr uint32_t kResizeFormats[] = {QIMR_PAF_GRAY, QIMR_PAF_I420,  QIMR_PAF_YV12,  QIMR_PAF_NV12,
                                       QIMR_PAF_NV21, QIMR_PAF_YUYV,  QIMR_PAF_YVYU,  QIMR_PAF_I422H,
                                       QIMR_PAF_I444, QIMR_PAF_LPI422H, QIMR_PAF_UYVY, QIMR_PAF_YYUV};

int32_t side(Input& in) { return in.range(0, 64); }

// Builds a source and a destination, optionally narrows each, and resizes once. If either build
// fails, it returns before any call is made.
void front_end(Input& in, MMemMgr mgr) {
    Image s, d;
    const uint32_t f = in.pick(kResizeFormats);
    s.build_sized(in, mgr, f);
    // The first flag keeps the source format and the second picks grey; otherwise any listed
    // format is drawn, which may be the source's again.
    d.build_sized(in, mgr, in.flag() ? f : (in.flag() ? QIMR_PAF_GRAY : in.pick(kResizeFormats)));
    if (!s.ok || !d.ok) return;
    QimrRect rs{}, rd{};
    const bool useRs = in.flag(), useRd = in.flag();
    if (useRs) s.narrow(in, &rs);
    if (useRd) d.narrow(in, &rd);
    // Narrowed images go in either as narrowed copies or as the whole image with the rectangle.
    const bool asRect = in.flag();
    const QimrImage* src = asRect ? &s.whole : &s.img;
    // A copy of the descriptor only: the plane pointers are shared, so the resizer's writes still
    // land in d.
    QimrImage dst = asRect ? d.whole : d.img;
    // A rectangle goes in only with the whole image; a narrowed copy already describes its part,
    // so it gets null, as does a side that was not narrowed.
    const QimrRect* pRs = asRect && useRs ? &rs : nullptr;
    const QimrRect* pRd = asRect && useRd ? &rd : nullptr;
    ZVT_FUZZ_TRACE("mcvResize %x %dx%d -> %x %dx%d\n", s.img.u32PixelFormat, s.img.i32Width, s.img.i32Height,
                   d.img.u32PixelFormat, d.img.i32Width, d.img.i32Height);
    // Relies on the packed formats having consecutive values from YUYV to YYUV.
    const bool packed = d.img.u32PixelFormat >= QIMR_PAF_YUYV && d.img.u32PixelFormat <= QIMR_PAF_YYUV;
    QimrImage due = d.img;
    // Packed rows hold two bytes per pixel and are checked for whole pixel pairs only: width 7
    // gives 2 * 6 = 12 bytes, while a planar row of width 7 gives 7.
    const int32_t bytes = packed ? 2 * (due.i32Width & ~1) : due.i32Width;
    expect_written(due, 0, due.i32Height, bytes, [&] { return mcvResize(src, pRs, &dst, pRd, mgr) == 0; });
}

// Scratch of about `need` bytes: sometimes short by one, sometimes none.
std::vector<int32_t> scratch_for(Input& in, uint32_t need, uint32_t* bytes) {
    // For a need of 240, mode 0 states 239 bytes and the other modes 240 to 256. A need of 0 stays
    // 0 instead of wrapping round.
    const int mode = in.range(0, 3);
    *bytes = mode == 0 ? (need ? need - 1 : 0) : need + uint32_t(in.range(0, 16));
    // Rounds up to whole words and adds one, so 239 bytes give 61 words. The extra word keeps
    // data() non-null even at 0 bytes.
    return std::vector<int32_t>((*bytes + 3) / 4 + 1);
}

void bicubic(Input& in, MMemMgr mgr) {
    const int which = in.range(0, 2);
    const uint32_t f = which == 0 ? QIMR_PAF_GRAY : which == 1 ? QIMR_PAF_NV21 : QIMR_PAF_I420;
    Image s, d;
    s.build_sized(in, mgr, f);
    d.build_sized(in, mgr, f);
    if (!s.ok || !d.ok) return;
    const QimrImage& a = s.img;
    QimrImage& b = d.img;
    uint32_t bytes = 0;
    // 24 bytes per destination column, so width 10 needs 240. A negative width is clamped before
    // the unsigned conversion would make it huge.
    auto scratch = scratch_for(in, 24u * uint32_t(std::max(b.i32Width, 0)), &bytes);
    // A draw of 0 passes null scratch while the stated size stays as it was.
    void* sp = in.range(0, 7) ? scratch.data() : nullptr;
    const uint32_t sw = uint32_t(a.i32Width), sh = uint32_t(a.i32Height), dw = uint32_t(b.i32Width),
                   dh = uint32_t(b.i32Height);
    ZVT_FUZZ_TRACE("bicubic %x %ux%u -> %ux%u scratch %u\n", f, sw, sh, dw, dh, bytes);
    expect_written(b, 0, b.i32Height, b.i32Width, [&] {
        if (which == 0)
            return mcvResizeSingleComponentBicubicu8(sp, bytes, a.ppu8Plane[0], sw, sh, a.pi32Pitch[0], b.ppu8Plane[0],
                                                     dw, dh, b.pi32Pitch[0]) == 0;
        // Here each plane is followed by its pitch and the sizes come last, unlike the call above;
        // swapped integers would still compile.
        if (which == 1)
            return mcvResizeNV21Bicubicu8(sp, bytes, a.ppu8Plane[0], a.pi32Pitch[0], a.ppu8Plane[1], a.pi32Pitch[1], sw,
                                          sh, b.ppu8Plane[0], b.pi32Pitch[0], b.ppu8Plane[1], b.pi32Pitch[1], dw,
                                          dh) == 0;
        return mcvResizeI420Bicubicu8(sp, bytes, a.ppu8Plane[0], a.pi32Pitch[0], a.ppu8Plane[1], a.pi32Pitch[1],
                                      a.ppu8Plane[2], a.pi32Pitch[2], sw, sh, b.ppu8Plane[0], b.pi32Pitch[0],
                                      b.ppu8Plane[1], b.pi32Pitch[1], b.ppu8Plane[2], b.pi32Pitch[2], dw, dh) == 0;
    });
}

void warp(Input& in, MMemMgr mgr) {
    const int which = in.range(0, 3);
    // The order must match the switch below and the RGBA test on index 1.
    const uint32_t formats[4] = {QIMR_PAF_GRAY, QIMR_PAF_RGBA8888, QIMR_PAF_NV21, QIMR_PAF_I420};
    const uint32_t f = formats[which];
    Image s, d;
    s.build_sized(in, mgr, f);
    d.build_sized(in, mgr, f);
    if (!s.ok || !d.ok) return;
    float m[6];
    // Row-major 2 x 3 matrix with the shifts in m[2] and m[5]: either a pure shift or free
    // coefficients, which may be singular.
    if (in.flag()) {
        const float id[6] = {1, 0, 0, 0, 1, 0};
        std::copy(id, id + 6, m);
        m[2] = in.real(-70, 70);
        m[5] = in.real(-70, 70);
    } else {
        for (float& v : m) v = in.real(-3, 3);
        // Widens the shift from 3 to 90 pixels either way.
        m[2] *= 30;
        m[5] *= 30;
    }
    const QimrImage& a = s.img;
    QimrImage& b = d.img;
    const int32_t sw = a.i32Width, sh = a.i32Height, dw = b.i32Width, dh = b.i32Height;
    ZVT_FUZZ_TRACE("warp %x %dx%d -> %dx%d\n", f, sw, sh, dw, dh);
    // RGBA has four bytes per pixel in plane 0, so width 10 is due 40 bytes; the other formats are
    // due 10 of luma.
    expect_written(b, 0, dh, which == 1 ? 4 * dw : dw, [&] {
        switch (which) {
            case 0:
                return mcvWarpAffineSingleComponentu8(a.ppu8Plane[0], sw, sh, a.pi32Pitch[0], b.ppu8Plane[0], dw, dh,
                                                      b.pi32Pitch[0], m) == 0;
            case 1:
                return mcvWarpAffineRGBA8888u8(a.ppu8Plane[0], sw, sh, a.pi32Pitch[0], b.ppu8Plane[0], dw, dh,
                                               b.pi32Pitch[0], m) == 0;
            case 2:
                return mcvWarpAffineNV21u8(a.ppu8Plane[0], a.pi32Pitch[0], a.ppu8Plane[1], a.pi32Pitch[1], sw, sh,
                                           b.ppu8Plane[0], b.pi32Pitch[0], b.ppu8Plane[1], b.pi32Pitch[1], dw, dh,
                                           m) == 0;
            default:
                return mcvWarpAffineI420u8(a.ppu8Plane[0], a.pi32Pitch[0], a.ppu8Plane[1], a.pi32Pitch[1],
                                           a.ppu8Plane[2], a.pi32Pitch[2], sw, sh, b.ppu8Plane[0], b.pi32Pitch[0],
                                           b.ppu8Plane[1], b.pi32Pitch[1], b.ppu8Plane[2], b.pi32Pitch[2], dw, dh,
                                           m) == 0;
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.range(0, 2)) {
        case 0: front_end(in, heap().mgr()); break;
        case 1: bicubic(in, heap().mgr()); break;
        default: warp(in, heap().mgr()); break;
    }
    // The images are locals of the three functions, so they are already destroyed when this runs.
    heap().check_restored();
    return 0;
}
