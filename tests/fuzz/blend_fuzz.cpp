// Blends and seams: the linear blend and the anti-ghost blends between created, wrapped and
// narrowed images with rectangles that may reach outside them, into destinations the caller
// prepared or the call lays out, and the seam searches and difference matrix beneath them. A
// blend that reports success over a non-empty overlap is due to write the overlap's luma.
#include "fuzz_support.h"
#include "image/seam_search.h"

using namespace zvt_fuzz;

namespace {

// Built on the first call and then shared by every input the process runs, so whatever one input
// leaves behind would carry over into the next.
Heap& heap() {
    static Heap h(4u << 20);
    return h;
}

constexpr uint32_t kBlendFormats[] = {
    QIMR_PAF_GRAY,  QIMR_PAF_I420,  QIMR_PAF_YV12,  QIMR_PAF_I422H,   QIMR_PAF_I422V, QIMR_PAF_I444,
    QIMR_PAF_NV12,  QIMR_PAF_NV21,  QIMR_PAF_LPI422H, QIMR_PAF_YUYV,  QIMR_PAF_UYVY,  QIMR_PAF_YUYV2,
    QIMR_PAF_YVYU2, QIMR_PAF_YYUV,  QIMR_PAF_SP16UNIT, QIMR_PAF_LPI422H2};

// Relies on the numeric order of the format constants: every value from YUYV to YYUV counts as
// packed, which doubles the bytes per pixel expected in plane 0.
bool packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }

// The overlap of two rectangles as the blends take it.
void overlap(const QimrRect& a, const QimrRect& b, int32_t* w, int32_t* h) {
    *w = std::min(a.right - a.left, b.right - b.left);
    *h = std::min(a.bottom - a.top, b.bottom - b.top);
}

void blend(Input& in, MMemMgr mgr) {
    const uint32_t f = in.pick(kBlendFormats);
    Image a, b, d;
    a.build_sized(in, mgr, f);
    // Seven of the eight values give image 2 the format of image 1, which the written-luma check
    // needs; 0 draws a format independently, so mismatched pairs are tried too.
    b.build_sized(in, mgr, in.range(0, 7) ? f : in.pick(kBlendFormats));
    if (!a.ok || !b.ok) return;
    if (in.flag()) a.narrow(in);
    if (in.flag()) b.narrow(in);
    const QimrRect r1 = rect_in(in, a.img.i32Width, a.img.i32Height, true);
    const QimrRect r2 = rect_in(in, b.img.i32Width, b.img.i32Height, true);
    // Destination: none yet (laid out by the call), one of the caller's, or image 2 in place.
    const int mode = in.range(0, 2);
    // With just the format set, the plane pointers are null, and that is how mode 0 presents a
    // destination without pixels.
    QimrImage fresh{};
    fresh.u32PixelFormat = f;
    QimrImage* dst = &fresh;
    if (mode == 1) {
        d.build_sized(in, mgr, f);
        if (!d.ok) return;
        dst = &d.img;
    } else if (mode == 2) {
        // Copies the header, not the pixels, so the destination shares image 2's planes. The reset
        // below works on this copy and leaves b.img as the source header. It is skipped when r2 is
        // inverted or reaches outside the image, and the copy then keeps the whole image.
        fresh = b.img;
        if (r2.left >= 0 && r2.top >= 0 && r2.right <= b.img.i32Width && r2.bottom <= b.img.i32Height &&
            r2.right >= r2.left && r2.bottom >= r2.top && MPL_ResetMatrixByRect(&fresh, &r2) != MERR_NONE)
            return;
    }
    const int op = in.range(0, 2);
    const uint32_t dir = uint32_t(in.range(0, 4));
    // Mode 0 has to ask for initialisation because its destination has no planes yet; the other
    // modes ask for it on one value in four.
    const int32_t init = mode == 0 ? 1 : (in.range(0, 3) == 0);
    ZVT_FUZZ_TRACE("blend op %d %x %dx%d / %x %dx%d rects %d %d %d %d / %d %d %d %d mode %d dir %u init %d\n", op,
                   a.img.u32PixelFormat, a.img.i32Width, a.img.i32Height, b.img.u32PixelFormat, b.img.i32Width,
                   b.img.i32Height, r1.left, r1.top, r1.right, r1.bottom, r2.left, r2.top, r2.right, r2.bottom, mode,
                   dir, init);
    // Must be read before the blend runs, since the call may fill in the planes and the release at
    // the end depends on who supplied them.
    const bool hadPixels = dst->ppu8Plane[0] != nullptr;
    int32_t w = 0, h = 0;
    overlap(r1, r2, &w, &h);
    auto call = [&] {
        switch (op) {
            case 0: return MPL_LinearBlend(&a.img, &b.img, &r1, &r2, dst, dir, init, mgr) == MERR_NONE;
            case 1: return MPL_AntiGhostBlend(&a.img, &b.img, &r1, &r2, dst, dir, nullptr, init, mgr) == MERR_NONE;
            default: {
                // These draws happen when the lambda runs, after the trace line, so the trace does
                // not show them. The count of 0 to 2 stays within the array, and dir is not passed
                // to this blend.
                QimrRect avoid[2] = {rect_in(in, w, h, true), rect_in(in, w, h, true)};
                return MPL_AntiGhostBlend2(&a.img, &b.img, &r1, &r2, dst, 0, avoid, in.range(0, 2), init, mgr) ==
                       MERR_NONE;
            }
        }
    };
    // The linear blend into a separate destination of the caller's: the overlap's luma is due.
    const bool due = op == 0 && mode == 1 && !init && dir <= 3 && w > 0 && h > 0 && f != QIMR_PAF_SP16UNIT &&
                     a.img.u32PixelFormat == f && b.img.u32PixelFormat == f && f != QIMR_PAF_LPI422H2;
    if (due) {
        // The expected area is clipped to the destination: a packed overlap 20 wide and 12 high
        // over a 16x10 destination is due 10 rows of 2 * 16 = 32 bytes.
        expect_written(*dst, 0, std::min(h, dst->i32Height), (packed(f) ? 2 : 1) * std::min(w, dst->i32Width), call);
    } else {
        call();
    }
    // Frees just the buffer that the call itself laid out; planes that were there beforehand
    // belong to d or b. This also has to happen when the blend fails after allocating, so the
    // result is not consulted.
    if (!hadPixels && dst->ppu8Plane[0]) MPL_ReleasePixelBuffer(dst, mgr);
}

void seams(Input& in, MMemMgr mgr) {
    const uint32_t f = in.pick(kBlendFormats);
    Image a, b, m;
    a.build_sized(in, mgr, f);
    b.build_sized(in, mgr, in.range(0, 7) ? f : in.pick(kBlendFormats));
    if (!a.ok || !b.ok) return;
    const bool useMask = in.flag();
    if (useMask) m.build_sized(in, mgr, QIMR_PAF_GRAY);
    const QimrRect r1 = rect_in(in, a.img.i32Width, a.img.i32Height, true);
    const QimrRect r2 = rect_in(in, b.img.i32Width, b.img.i32Height, true);
    int32_t w = 0, h = 0;
    overlap(r1, r2, &w, &h);
    // Sized for a seam running either way, with one spare entry: an overlap of 20 by 12 gives 21.
    // The 1 in the maximum keeps the size positive when inverted rectangles make w and h negative.
    std::vector<int32_t> path(size_t(std::max({w, h, 1})) + 1);
    int32_t lo = 0, hi = 0;
    const int op = in.range(0, 4);
    ZVT_FUZZ_TRACE("seam op %d %x %dx%d / %x %dx%d rects %d %d %d %d / %d %d %d %d\n", op, a.img.u32PixelFormat,
                   a.img.i32Width, a.img.i32Height, b.img.u32PixelFormat, b.img.i32Width, b.img.i32Height, r1.left,
                   r1.top, r1.right, r1.bottom, r2.left, r2.top, r2.right, r2.bottom);
    // A mask that was not asked for or could not be built becomes null, so the search still runs
    // without one.
    const QimrImage* mask = useMask && m.ok ? &m.img : nullptr;
    switch (op) {
        case 0: GetOverlapMinPath_T2B(&a.img, &b.img, &r1, &r2, mask, path.data(), &lo, &hi, mgr); break;
        case 1: GetOverlapMinPath_L2R(&a.img, &b.img, &r1, &r2, mask, path.data(), &lo, &hi, mgr); break;
        case 2: {
            // The count passed below runs from -1 to 3, covering a negative count and an empty
            // list without exceeding these three rectangles.
            QimrRect avoid[3] = {rect_in(in, w, h, true), rect_in(in, w, h, true), rect_in(in, w, h, true)};
            GetOverlapMinPathRects_L2R(&a.img, &b.img, &r1, &r2, avoid, in.range(-1, 3), path.data(), &lo, &hi, mgr);
            break;
        }
        // Leaves both images aside and searches a cost matrix of raw input bytes. Either side may
        // be 0, so both vectors keep at least one element; the path has one entry per row.
        case 3: {
            const int32_t cw = in.range(0, 64), ch = in.range(0, 64);
            std::vector<uint8_t> cost(size_t(std::max(cw * ch, 1)));
            in.fill(cost.data(), cost.size());
            std::vector<int32_t> p(size_t(std::max(ch, 1)));
            FindBlendPath_T2B(cost.data(), cw, ch, p.data(), &lo, &hi, mgr);
            break;
        }
        default: {
            std::vector<uint8_t> matrix(64 * 64 + 1);  // a null rectangle stands for the whole image
            MPL_LuminanceDifferenceMatrix(&a.img, &b.img, in.flag() ? &r1 : nullptr, in.flag() ? &r2 : nullptr, 0, 0,
                                          matrix.data(), mgr);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Two of the three values lead to a blend and 0 leads to the seam searches.
    if (in.range(0, 2)) {
        blend(in, heap().mgr());
    } else {
        seams(in, heap().mgr());
    }
    // Runs after blend or seams has returned, when their local images are already out of scope, so
    // that memory still held at this point is not merely an image in use.
    heap().check_restored();
    return 0;
}
