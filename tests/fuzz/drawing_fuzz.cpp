// Drawing and cylinder: points, crosses, rectangle outlines and seam paths on created, wrapped
// and narrowed images of every format, at positions and origins partly or wholly outside them,
// and the cylinder projections of semi-planar frames with fuzzer rotations and focal lengths.
#include "fuzz_support.h"

using namespace zvt_fuzz;

namespace {

Heap& heap() {
    static Heap h(8u << 20);
    return h;
}

void draw(Input& in, MMemMgr mgr) {
    Image img;
    img.build_sized(in, mgr, in.pick(kAllFormats));
    if (!img.ok) return;
    if (in.flag()) img.narrow(in);
    const int32_t w = img.img.i32Width, h = img.img.i32Height;
    const uint8_t colour[3] = {in.u8(), in.u8(), in.u8()};
    // rect_in() can already start 4 pixels outside. The extra shift takes left and top down to
    // -12, while right and bottom stay as drawn.
    QimrRect origin = rect_in(in, w, h, true);
    origin.left -= in.range(0, 8);
    origin.top -= in.range(0, 8);
    QimrPointF pts[16];
    // Both -1 and 0 end up as an empty array, since the calls get max(n, 0). The upper end is the
    // length of pts.
    const int32_t n = in.range(-1, 16);
    // Images are at most 64 pixels a side, so points fall up to 20 pixels beyond either edge.
    for (QimrPointF& p : pts) p = {in.real(-20, 84), in.real(-20, 84)};
    const int32_t factor = in.range(-2, 4);
    const int op = in.range(0, 3);
    ZVT_FUZZ_TRACE("draw op %d %x %dx%d origin %d %d n %d factor %d\n", op, img.img.u32PixelFormat, w, h, origin.left,
                   origin.top, n, factor);
    switch (op) {
        case 0: MPL_AddPointArray(&img.img, in.flag() ? &origin : nullptr, pts, std::max(n, 0), factor, colour); break;
        case 1:
            MPL_AddCrossArray(&img.img, in.flag() ? &origin : nullptr, pts, std::max(n, 0), factor, in.range(-2, 20),
                              colour);
            break;
        case 2: {
            QimrRect r = rect_in(in, w, h, true);
            // Moves only the left edge outwards, to -10 at the furthest.
            r.left -= in.range(0, 6);
            MPL_DrawRect(&img.img, &r, factor, colour, mgr);
            break;
        }
        default: {
            // No length is passed with the path. Its 130 entries exceed the longest side an area
            // can have here, 72 pixels from -4 to 68.
            std::vector<int32_t> path(130);
            for (int32_t& v : path) v = in.range(-4, 70);
            QimrRect area = rect_in(in, w, h, true);
            MPL_DrawPath(&img.img, in.flag() ? &area : nullptr, path.data(), factor, uint32_t(in.range(0, 4)), colour,
                         mgr);
            break;
        }
    }
}

void cylinder(Input& in, MMemMgr mgr) {
    constexpr uint32_t kFormats[] = {QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_GRAY};
    Image src;
    src.build_sized(in, mgr, in.pick(kFormats));
    if (!src.ok) return;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (in.flag()) {
        // The angles stop at 1.5 radians, short of a quarter turn (about 1.571), so the cosine
        // entries stay positive, about 0.07 at the least.
        const double a = in.real(-1.5f, 1.5f), b = in.real(-1.5f, 1.5f);
        R[0] = std::cos(a), R[2] = std::sin(a), R[6] = -std::sin(a), R[8] = std::cos(a);
        R[4] = std::cos(b), R[5] = -std::sin(b), R[7] = std::sin(b);
    }
    // Half the inputs use a plain focal length up to 200, the others one within 0.001 of zero on
    // either side, zero included.
    const double f = in.flag() ? double(in.real(0.0f, 200.0f)) : double(in.real(-1.0f, 1.0f)) * 1e-3;
    // Both start as null because the releases below go by the pointers and not by the result of
    // the call.
    QimrImage* dst = nullptr;
    QimrImage* mask = nullptr;
    ZVT_FUZZ_TRACE("cylinder %x %dx%d f %g\n", src.img.u32PixelFormat, src.img.i32Width, src.img.i32Height, f);
    if (in.flag())
        MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, R, f, mgr);
    else
        MPL_Project2CylinderHorzNVnn(&dst, &mask, &src.img, R, f, mgr);
    // Each output is tested by itself, so a call that made only one of the two still leaves the
    // heap whole.
    if (dst) MPL_ReleaseMatrix(&dst, mgr);
    if (mask) MPL_ReleaseMatrix(&mask, mgr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Drawing gets three values in four; an empty input goes to the cylinder.
    if (in.range(0, 3)) {
        draw(in, heap().mgr());
    } else {
        cylinder(in, heap().mgr());
    }
    heap().check_restored();
    return 0;
}
