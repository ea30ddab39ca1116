// Motion cues of 8-bit planes: the absolute difference of two frames, and the three-frame
// difference min(|f2 - f0|, |f2 - f1|) of a whole plane or of a rectangle of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "zvt_vision.h"

namespace {

// Each output byte depends only on the input bytes at its own position, so rows are handled
// independently. The entry points check pointers, then turn pitches and an inclusive rectangle
// into row starts and a pixel count for the row helpers. The larger operand is always the minuend,
// so 10 against 250 gives 240 with no wrap.
inline uint8_t absdiff(uint8_t a, uint8_t b) { return uint8_t(a > b ? a - b : b - a); }

void absdiff_row(const uint8_t* a, const uint8_t* b, uint8_t* out, int64_t count) {
    for (int64_t x = 0; x < count; ++x) out[x] = absdiff(a[x], b[x]);
}

void diff3_row(const uint8_t* f0, const uint8_t* f1, const uint8_t* f2, uint8_t* out, int64_t count) {
    // The minimum keeps a pixel only where f2 differs from both other frames: 10, 200, 200 gives
    // min(190, 0) = 0.
    for (int64_t x = 0; x < count; ++x) out[x] = std::min(absdiff(f2[x], f0[x]), absdiff(f2[x], f1[x]));
}

// Rows top..bottom, columns left..right (inclusive) of the three-frame difference.
void diff3_rect(const uint8_t* f0, int32_t p0, const uint8_t* f1, int32_t p1, const uint8_t* f2, int32_t p2,
                uint8_t* out, int32_t outPitch, const QimrRect& r) {
    // 64-bit y lets the loop end even when bottom is the largest int32_t.
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        // Both edges count, so left 4 and right 7 give 4 pixels; left beyond right gives none.
        diff3_row(f0 + ptrdiff_t(y) * p0 + r.left, f1 + ptrdiff_t(y) * p1 + r.left, f2 + ptrdiff_t(y) * p2 + r.left,
                  out + ptrdiff_t(y) * outPitch + r.left, int64_t(r.right) - r.left + 1);
    }
}

}  // namespace

int32_t mcvGetMotionCue(const uint8_t* first, const uint8_t* second, uint32_t width, uint32_t height,
                        int32_t pitch, uint8_t* out) {
    if (!first || !second || !out) return MCV_ERR_NULL;
    for (uint32_t y = 0; y < height; ++y) {
        // One pitch serves both inputs and the output.
        const ptrdiff_t o = ptrdiff_t(y) * pitch;
        absdiff_row(first + o, second + o, out + o, width);
    }
    return MCV_OK;
}

int32_t mcvDetectMotion3FrameDiffY(const uint8_t* frame0, int32_t pitch0, const uint8_t* frame1, int32_t pitch1,
                                   const uint8_t* frame2, int32_t pitch2, int32_t width, int32_t height, uint8_t* out,
                                   int32_t outPitch) {
    if (!frame0 || !frame1 || !frame2 || !out) return MCV_ERR_NULL;
    if (width <= 0 || height <= 0) return MCV_ERR_PARAM;
    diff3_rect(frame0, pitch0, frame1, pitch1, frame2, pitch2, out, outPitch, QimrRect{0, 0, width - 1, height - 1});
    return MCV_OK;
}

int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t* frame0, int32_t pitch0, const uint8_t* frame1,
                                           int32_t pitch1, const uint8_t* frame2, int32_t pitch2, int32_t width,
                                           int32_t height, uint8_t* out, int32_t outPitch, const QimrRect* rect) {
    if (!frame0 || !frame1 || !frame2 || !out) return MCV_ERR_NULL;
    // The rectangle is not clipped to width and height, so the caller must keep it inside every
    // plane.
    const QimrRect r = rect ? *rect : QimrRect{0, 0, width - 1, height - 1};
    if (width > 0) {
        // Clearing precedes any frame read, so out must not overlap a frame; bytes past width stay
        // untouched.
        for (int32_t y = 0; y < height; ++y) MMemSet(out + ptrdiff_t(y) * outPitch, 0, uint32_t(width));
    }
    if (r.top > r.bottom) return MCV_OK;
    diff3_rect(frame0, pitch0, frame1, pitch1, frame2, pitch2, out, outPitch, r);
    return MCV_OK;
}
