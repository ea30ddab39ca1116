// Tracking: the point tracker over short frame sequences (grey planes used in place or packed RGB
// converted to grey) of fuzzer sizes, textures and shifts, with its setters, return-to-start
// check and debug marking, and the block-match tracker on created, wrapped and narrowed images.
// Every tracker is destroyed, so the manager's free size comes back.
#include "fuzz_support.h"
#include "zvt_tracking.h"

using namespace zvt_fuzz;

namespace {

Heap& heap() {
    static Heap h(8u << 20);
    return h;
}

// A texture of 8 x 8 cells from the input, shifted by (sx, sy); bpp bytes per pixel, rows of
// `step` bytes (the tracker's row step for planes it uses in place).
std::vector<uint8_t> frame(const uint8_t cells[64], int32_t w, int32_t h, int32_t bpp, int32_t step, int32_t sx,
                           int32_t sy) {
    std::vector<uint8_t> f(size_t(std::max(step, 0)) * size_t(std::max(h, 0)) + 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = ((x + sx) / 8) & 7, cy = ((y + sy) / 8) & 7;
            for (int32_t b = 0; b < bpp; ++b) f[size_t(y) * step + size_t(x) * bpp + b] = uint8_t(cells[cy * 8 + cx] + 17 * b);
        }
    return f;
}

void point_tracker(Input& in, MMemMgr mgr) {
    const bool multipleOf4 = in.flag();
    const int32_t w = multipleOf4 ? in.range(0, 64) & ~3 : in.range(0, 64);
    const int32_t h = in.range(0, 64);
    const int32_t modes[] = {1, 2, 4, 8, 0, 3};
    const int32_t mode = in.pick(modes);
    uint8_t cells[64];
    in.fill(cells, sizeof cells);
    TKLRTracker* t = nullptr;
    ZVT_FUZZ_TRACE("tracker %dx%d mode %d\n", w, h, mode);
    if (TKLR_CreateTracker(&t, w, h, mode, 0, 0, mgr) != 0 || !t) return;
    TKLR_SetDirection(t, in.range(-1, 4));
    if (in.flag()) {
        const QimrRect ignore = rect_in(in, w, h, true);
        TKLR_SetIgnoreRect(t, &ignore);
    }
    const int32_t bpp = (mode == 1 || mode == 2) ? 3 : 1;
    // Packed frames have rows of 3w bytes padded to whole words; a plane used in place has the
    // tracker's row step.
    const int32_t step = bpp == 3 ? (24 * w + 31) / 32 * 4 : !t->pGrey ? w : std::max(t->pGrey->i32WidthStep, w);
    const std::vector<uint8_t> first = frame(cells, w, h, bpp, step, 0, 0);
    std::vector<std::vector<uint8_t>> kept;  // planes used in place stay alive until destroyed
    kept.push_back(first);
    int32_t sx = 0, sy = 0;
    const int frames = in.range(1, 4);
    for (int k = 0; k < frames; ++k) {
        sx += in.range(-6, 6);
        sy += in.range(-6, 6);
        kept.push_back(frame(cells, w, h, bpp, step, sx, sy));
        const uint8_t* f = kept.back().data();
        const float sensorX = in.real(-10, 10), sensorY = in.real(-10, 10);
        float ox = 0, oy = 0;
        const int op = in.range(0, 2);
        if (op == 0)
            TKLR_GlobalMatching(t, f, in.flag() ? &sensorX : nullptr, in.flag() ? &sensorY : nullptr, &ox, &oy, mgr,
                                nullptr);
        else if (op == 1 && bpp == 1)
            TKLR_PointTracking(t, f, mgr);
        else
            TKLR_GlobalMatching(t, f, nullptr, nullptr, &ox, &oy, mgr, nullptr);
    }
    QimrPointF pts[TKLR_MAX_POINTS], cur[TKLR_MAX_POINTS];
    int32_t count = 0;
    TKLR_GetTrackPoint(t, pts, &count);
    TKLR_GetMatchPoint(t, pts, &count);
    TKLR_GetMatchPointPairs(t, pts, cur, &count);
    if (bpp == 1 && in.flag()) {
        float x = 0, y = 0;
        int32_t found = 0;
        TKLR_360Detection(t, first.data(), &x, &y, &found, mgr, nullptr);
    }
    if (in.flag()) {
        Image mark;
        mark.build_sized(in, mgr, in.pick(kAllFormats));
        if (mark.ok) TKLR_MarkOpticalflowImage(t, &mark.img);
    }
    TKLR_DestroyTracker(&t, mgr);
}

void block_match(Input& in, MMemMgr mgr) {
    const int32_t w = in.range(0, 64), h = in.range(0, 64);
    BMTracker* t = nullptr;
    ZVT_FUZZ_TRACE("block match %dx%d\n", w, h);
    if (BMTrack_CreateTracker(&t, w, h, in.range(-1, 4), mgr) != 0 || !t) return;
    BMTrack_SetMaxOffet(t, in.range(-2, 40), in.range(-2, 40));
    const int frames = in.range(1, 4);
    constexpr uint32_t kFormats[] = {QIMR_PAF_GRAY, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_I420, QIMR_PAF_RGB888};
    for (int k = 0; k < frames; ++k) {
        Image img;
        const bool same = in.range(0, 3) != 0;
        const uint32_t f = in.pick(kFormats);
        const int32_t iw = same ? w : in.range(0, 64);
        const int32_t ih = same ? h : in.range(0, 64);
        img.build(in, mgr, f, iw, ih);
        if (!img.ok) continue;
        if (in.range(0, 3) == 0) img.narrow(in);
        float out[2] = {};
        if (in.range(0, 5) == 0) BMTrack_ResetTracker(t, w, h, in.range(-1, 4));
        BMTrack_Run(t, &img.img, in.flag() ? out : nullptr, in.flag());
        BMTrack_Check(t);
    }
    BMTrack_DestroyTracker(&t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    if (in.flag()) {
        point_tracker(in, heap().mgr());
    } else {
        block_match(in, heap().mgr());
    }
    heap().check_restored();
    return 0;
}
