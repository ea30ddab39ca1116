// Pyramids and matching: whole pyramids from created, wrapped and narrowed images with scales and
// pixel limits of the fuzzer's, 2x2 pyramids filled and matched level against level, image
// alignment and the power-of-two reduction with rectangles that may reach outside the source.
// Every level is released and every array freed, so the manager's free size comes back.
#include "fuzz_support.h"

using namespace zvt_fuzz;

namespace {

Heap& heap() {
    static Heap h(8u << 20);
    return h;
}

constexpr uint32_t kLumaFormats[] = {QIMR_PAF_GRAY, QIMR_PAF_NV21,  QIMR_PAF_NV12,    QIMR_PAF_I420,
                                     QIMR_PAF_I444, QIMR_PAF_I422H, QIMR_PAF_LPI422H, QIMR_PAF_YUYV,
                                     QIMR_PAF_UYVY, QIMR_PAF_YYUV,  QIMR_PAF_SP16UNIT, QIMR_PAF_RGB888};

// Levels go first, since the array being freed holds the pointers to them. A first above last
// means there are no levels to release, and a negative first is raised to 0.
void release(MMemMgr mgr, QimrPyramid p, int32_t first, int32_t last) {
    if (!p) return;
    if (first <= last) MPL_ReleasePyramid(mgr, p, std::max(first, 0), last);
    MMemFree(mgr, p);
}

void whole_pyramid(Input& in, MMemMgr mgr) {
    Image s;
    s.build_sized(in, mgr, in.pick(kLumaFormats));
    if (!s.ok) return;
    QimrRect r{};
    const bool useRect = in.flag();
    if (useRect) {
        // narrow() serves only to draw a rectangle inside the image. The whole image is then put
        // back, so that the pyramid call does the cropping itself. For an empty image r stays all
        // zeros and is passed like that.
        s.narrow(in, &r);
        s.img = s.whole;
    }
    // Besides ordinary ratios the list holds values just above 1, exactly 1 and below 1, where
    // successive levels hardly shrink, do not shrink, or would grow.
    const float scales[] = {2.0f, 1.5f, 1.0000001f, 1.001f, 1.9f, 3.0f, 0.5f, 1.0f, 2.2f, 8.0f};
    const float scale = in.flag() ? in.pick(scales) : in.real(0.5f, 4.0f);
    QimrPyramid p = nullptr;
    int32_t first = 0, last = 0;
    // The limits are drawn independently, so the minimum may exceed the maximum and either may be
    // negative. The largest image has 64 * 64 = 4096 pixels, so 5000 is out of reach.
    const int32_t minPx = in.range(-10, 5000), maxPx = in.range(-10, 5000);
    ZVT_FUZZ_TRACE("create pyramid %x %dx%d scale %g min %d max %d\n", s.img.u32PixelFormat, s.img.i32Width,
                   s.img.i32Height, double(scale), minPx, maxPx);
    MPL_CreatePyramid(&s.img, useRect ? &r : nullptr, &p, &first, &last, minPx, maxPx, scale, mgr);
    // The result of the call is not consulted: if p is still null, release() returns at once.
    release(mgr, p, first, last);
}

// Two 2x2 pyramids the way the capture engine builds them: level 1 by the reduction, the rest by
// 2x2 means, then matched.
void matched(Input& in, MMemMgr mgr) {
    const int32_t w = in.range(0, 64), h = in.range(0, 64), levels = in.range(1, 5);
    // 2 appears twice, so it comes up about twice as often as the others; 3 is the one value that
    // is not a power of two.
    static const int32_t kAlign[] = {1, 2, 4, 2, 3};
    const int32_t aw = in.pick(kAlign), ah = in.pick(kAlign), ap = in.pick(kAlign);
    Image s1, s2;
    const uint32_t f = in.pick(kLumaFormats);
    // Both sources share format and size, as both pyramids are allocated from the same w and h.
    s1.build(in, mgr, f, w, h);
    s2.build(in, mgr, f, w, h);
    if (!s1.ok || !s2.ok) return;
    // Six slots for at most five levels, all null at the start, so the releases at the end can run
    // whether or not the allocations succeeded.
    QimrImage* a[6] = {};
    QimrImage* b[6] = {};
    const int op = in.range(0, 2);
    ZVT_FUZZ_TRACE("match op %d %x %dx%d levels %d align %d %d %d\n", op, f, w, h, levels, aw, ah, ap);
    uint32_t r1 = MPL_AllocPyramid2x2(a, w, h, w, 0, levels - 1, QIMR_PAF_GRAY, aw, ah, ap, mgr);
    uint32_t r2 = MPL_AllocPyramid2x2(b, w, h, w, 0, levels - 1, QIMR_PAF_GRAY, aw, ah, ap, mgr);
    if (r1 == MERR_NONE && r2 == MERR_NONE) {
        if (op == 0) {
            MPL_InitializePyramid2x2(&s1.img, a, 0, levels - 1, mgr);
            MPL_InitializePyramid2x2(&s2.img, b, 0, levels - 1, mgr);
        } else {
            // Level 0 from the reduction of the source (factor 1 or 2), the rest from it.
            QimrRect rr = rect_in(in, w, h, true);
            // The flag is read again for the second source, so one pyramid may come from the
            // rectangle and the other from the whole image.
            MPL_LuminanceScaleMatrix_Pow2(&s1.img, in.flag() ? &rr : nullptr, a[0], mgr);
            MPL_LuminanceScaleMatrix_Pow2(&s2.img, in.flag() ? &rr : nullptr, b[0], mgr);
            // Level 0 is the source here, so only levels 1 and up are filled. With a single level
            // there is nothing left to do.
            if (levels > 1) {
                MPL_InitializePyramid2x2(a[0], a, 1, levels - 1, mgr);
                MPL_InitializePyramid2x2(b[0], b, 1, levels - 1, mgr);
            }
        }
        int32_t dx = 0, dy = 0, exposure = 0;
        // last is drawn from first upwards, so the range is never reversed and stays within the
        // filled levels: with 5 levels and first 2, last is 2 to 4.
        const int32_t first = in.range(0, levels - 1), last = in.range(first, levels - 1);
        // Op 2 goes straight to the first matcher without reading the flag; ops 0 and 1 choose
        // between the two matchers by it.
        if (op == 2 || in.flag()) {
            MPL_PyramidMatch(a, b, first, last, &dx, &dy, in.range(0, 4), in.flag() ? &exposure : nullptr,
                             in.range(0, 2), mgr, nullptr);
        } else {
            MPL_PyramidMatch2(a, b, first, last, &dx, &dy, in.range(0, 8), in.range(0, 8), in.range(0, 4), 0,
                              in.range(0, 2), mgr, nullptr);
        }
    }
    // Runs on every path, including a failed allocation. The pointer arrays are on the stack, so
    // only their levels are released, unlike in release().
    MPL_ReleasePyramid(mgr, a, 0, levels - 1);
    MPL_ReleasePyramid(mgr, b, 0, levels - 1);
}

void align(Input& in, MMemMgr mgr) {
    Image s1, s2;
    s1.build_sized(in, mgr, in.pick(kLumaFormats));
    s2.build_sized(in, mgr, in.pick(kLumaFormats));
    if (!s1.ok || !s2.ok) return;
    const QimrRect r1 = rect_in(in, s1.img.i32Width, s1.img.i32Height, true);
    const QimrRect r2 = rect_in(in, s2.img.i32Width, s2.img.i32Height, true);
    double t[9] = {};
    ZVT_FUZZ_TRACE("align %x %dx%d / %x %dx%d\n", s1.img.u32PixelFormat, s1.img.i32Width, s1.img.i32Height,
                   s2.img.u32PixelFormat, s2.img.i32Width, s2.img.i32Height);
    // Null rectangles and a null t are drawn by separate flags, so each optional argument is left
    // out independently of the others.
    MPL_ImageAlign(&s1.img, in.flag() ? &r1 : nullptr, &s2.img, in.flag() ? &r2 : nullptr, in.range(-1, 8),
                   in.range(-1, 8), in.range(0, 4), in.range(0, 5), in.flag() ? t : nullptr, 0, in.range(0, 1), 0, mgr,
                   nullptr);
}

void reduce(Input& in, MMemMgr mgr) {
    Image s, d;
    s.build_sized(in, mgr, in.pick(kLumaFormats));
    if (!s.ok) return;
    const QimrRect r = rect_in(in, s.img.i32Width, s.img.i32Height, true);
    const bool own = in.flag();
    QimrImage dst{};
    if (own) {
        d.build_sized(in, mgr, QIMR_PAF_GRAY);
        if (!d.ok) return;
        // A copy of the descriptor: the pixels still belong to d, whose destructor gives them
        // back.
        dst = d.img;
    } else {
        // Here dst has a size and a pitch but no pixels, so the reduction has to supply the block.
        dst.u32PixelFormat = in.flag() ? QIMR_PAF_GRAY : in.pick(kLumaFormats);
        dst.i32Width = in.range(0, 64);
        dst.i32Height = in.range(0, 64);
        dst.pi32Pitch[0] = dst.i32Width + in.range(0, 5);
    }
    ZVT_FUZZ_TRACE("reduce %x %dx%d rect %d %d %d %d -> %dx%d own %d\n", s.img.u32PixelFormat, s.img.i32Width,
                   s.img.i32Height, r.left, r.top, r.right, r.bottom, dst.i32Width, dst.i32Height, own);
    if (in.flag()) {
        MPL_LuminanceScaleMatrix_Pow2(&s.img, in.flag() ? &r : nullptr, &dst, mgr);
        // Only a block the call allocated is freed here. With own set, the plane is d's, and
        // freeing it would release it twice.
        if (!own && dst.ppu8Plane[0]) MMemFree(mgr, dst.ppu8Plane[0]);
    } else if (own) {
        // This call takes no manager, so it is run only when the destination already has pixels.
        // Without own, this branch of the flag calls nothing.
        ResizeNN_Y(&s.img, &dst);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // An empty input reads 0 and builds a pyramid from an image of size 0x0.
    switch (in.range(0, 3)) {
        case 0: whole_pyramid(in, heap().mgr()); break;
        case 1: matched(in, heap().mgr()); break;
        case 2: align(in, heap().mgr()); break;
        default: reduce(in, heap().mgr()); break;
    }
    heap().check_restored();
    return 0;
}
