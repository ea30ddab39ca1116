// Gradient magnitude and orientation maps: per interior pixel the central-difference gradient,
// its orientation folded into 0..pi over n circular bins, and the magnitude split (q10) between
// the two bins whose centres enclose it. Table-driven fixed point; no float per pixel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "platform/fixed_point.h"
#include "vision/gradient_tables.h"
#include "zvt_vision.h"

namespace {

struct Grad {
    int32_t gx, gy;
    int32_t energy() const { return gx * gx + gy * gy; }
};

// Central differences of plane p at (x, y); Sign is the horizontal derivative's sign.
template <int Sign>
inline Grad gradient(const uint8_t* p, int32_t pitch, int32_t x) {
    return Grad{Sign * (int32_t(p[x + 1]) - int32_t(p[x - 1])), int32_t(p[x + pitch]) - int32_t(p[x - pitch])};
}

struct Voter {
    int32_t n;
    int32_t scale;  // n / pi in q20
    const int32_t* atan;
    const int32_t* sqrt;

    explicit Voter(int32_t bins)
        : n(bins),
          scale(zvt::sat_i32(double(bins) / std::numbers::pi * 1048576.0 + 0.5)),
          atan(mcvAtanTableQ20()),
          sqrt(mcvSqrtTableQ20()) {}

    void operator()(const Grad& g, uint8_t* bin, uint32_t* mag) const {
        const int32_t ax = std::abs(g.gx), ay = std::abs(g.gy);
        int32_t a = atan[ay * 256 + ax];
        if ((g.gx < 0) != (g.gy < 0)) a = kPiQ20 - a;
        // q20 bin coordinate; 64-bit so that bin counts outside 1..256 cannot overflow.
        const int64_t t = int64_t(int32_t((int64_t(a) * scale) >> 20)) - kHalfBinQ20;
        int64_t b0 = t >> 20;
        const int32_t f = int32_t(t & 0xFFFFF);
        if (b0 < 0) {
            b0 += n;
        } else if (b0 >= n) {
            b0 -= n;
        }
        const int64_t b1 = b0 + 1 < n ? b0 + 1 : 0;
        const int32_t hi = std::max(ax, ay), lo = std::min(ax, ay);
        const int64_t r = sqrt[hi * (hi + 1) / 2 + lo];
        bin[0] = uint8_t(b0);
        bin[1] = uint8_t(b1);
        mag[0] = uint32_t((r * ((1 << 20) - f)) >> 30);  // q20 * q20 -> q10
        mag[1] = uint32_t((r * f) >> 30);
    }
};

// Output maps: 2 bins (bytes) and 2 q10 weights (u32) per pixel; pitches in bytes.
struct Maps {
    uint32_t* mag;
    int32_t magPitch;
    uint8_t* bins;
    int32_t binPitch;

    uint32_t* mag_row(int32_t y) const { return mag + ptrdiff_t(y) * (magPitch / 4); }
    uint8_t* bin_row(int32_t y) const { return bins + ptrdiff_t(y) * binPitch; }
    void vote(const Voter& v, int32_t y, int32_t x, const Grad& g) const {
        v(g, bin_row(y) + 2 * x, mag_row(y) + 2 * x);
    }

    // Rows 0 and height - 1 (width pixels, or the whole pitch) and columns 0 and width - 1.
    void clear_border(int32_t width, int32_t height, bool wholePitch) const {
        const size_t magBytes = wholePitch ? size_t(std::max(magPitch / 4, 0)) * 4 : size_t(width) * 8;
        const size_t binBytes = wholePitch ? size_t(std::max(binPitch, 0)) : size_t(width) * 2;
        for (int32_t y : {0, height - 1}) {
            std::memset(mag_row(y), 0, magBytes);
            std::memset(bin_row(y), 0, binBytes);
        }
        for (int32_t y = 1; y < height - 1; ++y) {
            for (int32_t x : {0, width - 1}) {
                std::memset(mag_row(y) + 2 * x, 0, 8);
                std::memset(bin_row(y) + 2 * x, 0, 2);
            }
        }
    }
};

template <int Sign>
int32_t gray_maps(const uint8_t* src, int32_t pitch, const Maps& out, int32_t width, int32_t height, int32_t n) {
    if (!src || !out.mag || !out.bins) return MCV_ERR_NULL;
    if (width <= 0 || height <= 0) return MCV_OK;
    out.clear_border(width, height, false);
    const Voter vote(n);
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint8_t* p = src + ptrdiff_t(y) * pitch;
        for (int32_t x = 1; x < width - 1; ++x) out.vote(vote, y, x, gradient<Sign>(p, pitch, x));
    }
    return MCV_OK;
}

// Interior luma pixels of an I422H image. A pixel pair 2c, 2c + 1 whose chroma column has both
// neighbours inside the chroma plane takes the stronger of the U and V gradients (V on a tie)
// when that is strictly stronger than its own luma gradient; pixels 1 and width - 2 use luma.
template <int Sign>
int32_t i422h_maps(uint8_t* const planes[3], const int32_t pitches[3], const Maps& out, int32_t width,
                   int32_t height, int32_t n, bool wholePitchBorder) {
    if (!planes || !pitches || !planes[0] || !planes[1] || !planes[2] || !out.mag || !out.bins) return MCV_ERR_NULL;
    if (width <= 0 || height <= 0) return MCV_OK;
    out.clear_border(width, height, wholePitchBorder);
    const Voter vote(n);
    const int32_t py = pitches[0], pu = pitches[1], pv = pitches[2];
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint8_t* Y = planes[0] + ptrdiff_t(y) * py;
        const uint8_t* U = planes[1] + ptrdiff_t(y) * pu;
        const uint8_t* V = planes[2] + ptrdiff_t(y) * pv;
        auto luma_only = [&](int32_t x) { out.vote(vote, y, x, gradient<Sign>(Y, py, x)); };
        if (width - 2 >= 1) luma_only(1);
        for (int32_t c = 1; c <= width / 2 - 2; ++c) {
            const Grad gu = gradient<Sign>(U, pu, c), gv = gradient<Sign>(V, pv, c);
            const int32_t eu = gu.energy(), ev = gv.energy();
            const Grad& gc = eu > ev ? gu : gv;
            const int32_t ec = std::max(eu, ev);
            for (int32_t x : {2 * c, 2 * c + 1}) {
                const Grad gl = gradient<Sign>(Y, py, x);
                out.vote(vote, y, x, gl.energy() < ec ? gc : gl);
            }
        }
        if (width - 2 > 1) luma_only(width - 2);
    }
    return MCV_OK;
}

}  // namespace

int32_t mcvCalcGradientMagAngleFix_Gray(const uint8_t* src, int32_t srcPitch, uint32_t* mag, int32_t magPitch,
                                        uint8_t* bins, int32_t binPitch, int32_t width, int32_t height, int32_t n,
                                        int32_t direction) {
    const Maps out{mag, magPitch, bins, binPitch};
    return direction > 0 ? gray_maps<1>(src, srcPitch, out, width, height, n)
                         : gray_maps<-1>(src, srcPitch, out, width, height, n);
}

int32_t mcvCalcGradientMagAngleFix_Gray_left(const uint8_t* src, int32_t srcPitch, uint32_t* mag, int32_t magPitch,
                                             uint8_t* bins, int32_t binPitch, int32_t width, int32_t height,
                                             int32_t n) {
    return gray_maps<1>(src, srcPitch, Maps{mag, magPitch, bins, binPitch}, width, height, n);
}

int32_t mcvCalcGradientMagAngleFix_Gray_right(const uint8_t* src, int32_t srcPitch, uint32_t* mag,
                                              int32_t magPitch, uint8_t* bins, int32_t binPitch, int32_t width,
                                              int32_t height, int32_t n) {
    return gray_maps<-1>(src, srcPitch, Maps{mag, magPitch, bins, binPitch}, width, height, n);
}

// This member clears the whole pitch of the first and last rows; _left and _right clear the
// width only.
int32_t mcviCalcGradientMagAngle_I422H_FixPoint(uint8_t* const planes[3], const int32_t pitches[3], uint32_t* mag,
                                                int32_t magPitch, uint8_t* bins, int32_t binPitch, int32_t width,
                                                int32_t height, int32_t n, int32_t direction) {
    const Maps out{mag, magPitch, bins, binPitch};
    return direction > 0 ? i422h_maps<1>(planes, pitches, out, width, height, n, true)
                         : i422h_maps<-1>(planes, pitches, out, width, height, n, true);
}

int32_t mcviCalcGradientMagAngle_I422H_left(uint8_t* const planes[3], const int32_t pitches[3], uint32_t* mag,
                                            int32_t magPitch, uint8_t* bins, int32_t binPitch, int32_t width,
                                            int32_t height, int32_t n) {
    return i422h_maps<1>(planes, pitches, Maps{mag, magPitch, bins, binPitch}, width, height, n, false);
}

int32_t mcviCalcGradientMagAngle_I422H_right(uint8_t* const planes[3], const int32_t pitches[3], uint32_t* mag,
                                             int32_t magPitch, uint8_t* bins, int32_t binPitch, int32_t width,
                                             int32_t height, int32_t n) {
    return i422h_maps<-1>(planes, pitches, Maps{mag, magPitch, bins, binPitch}, width, height, n, false);
}
