// Owned test images laid out as the image descriptor lays them (plane rows and pitches by format),
// with guard bytes around every plane so that a write past a plane shows (the memory manager of
// a fixed size for the allocation failures and leak checks is the shared test heap).
#ifndef ZVT_TESTS_IMAGE_LAYOUT_IMAGES_H
#define ZVT_TESTS_IMAGE_LAYOUT_IMAGES_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "support/test_heap.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace zvt_test {

class LayoutImage {
public:
    static constexpr uint8_t kGuard = 0xEE;
    static constexpr size_t kSlack = 16;

    // pitch 0 means the packed pitch of the format (w, or 2w for packed 4:2:2).
    LayoutImage(uint32_t format, int32_t w, int32_t h, int32_t pitch = 0) {
        const bool packed = format >= QIMR_PAF_YUYV && format <= QIMR_PAF_YYUV;
        const int32_t p0 = pitch ? pitch : (packed ? 2 * w : w);
        int planes = 1;
        int32_t pitches[3] = {p0, 0, 0}, rows[3] = {h, 0, 0};
        switch (format) {
            case QIMR_PAF_I420:
            case QIMR_PAF_YV12:
                planes = 3;
                pitches[1] = pitches[2] = p0 / 2;
                rows[1] = rows[2] = h / 2;
                break;
            case QIMR_PAF_NV12:
            case QIMR_PAF_NV21:
                planes = 2;
                pitches[1] = p0;
                rows[1] = h / 2;
                break;
            case QIMR_PAF_LPI422H:
            case QIMR_PAF_LPI422H2:
                planes = 2;
                pitches[1] = p0;
                rows[1] = h;
                break;
            case QIMR_PAF_I444:
            case QIMR_PAF_YV24:
                planes = 3;
                pitches[1] = pitches[2] = p0;
                rows[1] = rows[2] = h;
                break;
            default:
                break;
        }
        size_t total = 0;
        for (int k = 0; k < planes; ++k) {
            offsets_[k] = total + kSlack;
            sizes_[k] = size_t(pitches[k]) * size_t(std::max(rows[k], 0));
            total = offsets_[k] + sizes_[k];
        }
        bytes_.assign(total + kSlack, kGuard);
        planes_ = planes;
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        for (int k = 0; k < planes; ++k) {
            img.ppu8Plane[k] = bytes_.data() + offsets_[k];
            img.pi32Pitch[k] = pitches[k];
            std::fill_n(img.ppu8Plane[k], sizes_[k], uint8_t(0));
        }
    }
    LayoutImage(const LayoutImage& o) : bytes_(o.bytes_), planes_(o.planes_), img(o.img) {
        std::copy(o.offsets_, o.offsets_ + 3, offsets_);
        std::copy(o.sizes_, o.sizes_ + 3, sizes_);
        for (int k = 0; k < planes_; ++k) img.ppu8Plane[k] = bytes_.data() + offsets_[k];
    }
    LayoutImage& operator=(const LayoutImage&) = delete;

    uint8_t* plane(int k) { return img.ppu8Plane[k]; }
    uint8_t& at(int k, int32_t x, int32_t y) {
        return img.ppu8Plane[k][ptrdiff_t(y) * img.pi32Pitch[k] + x];
    }
    uint8_t at(int k, int32_t x, int32_t y) const {
        return img.ppu8Plane[k][ptrdiff_t(y) * img.pi32Pitch[k] + x];
    }
    int32_t pitch(int k) const { return img.pi32Pitch[k]; }
    size_t plane_size(int k) const { return sizes_[k]; }
    int plane_count() const { return planes_; }

    // Sets every byte of plane k (the bytes past the width included) from f(x, y).
    void fill(int k, const std::function<uint8_t(int32_t, int32_t)>& f) {
        const int32_t p = img.pi32Pitch[k];
        const int32_t rows = p ? int32_t(sizes_[k] / size_t(p)) : 0;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < p; ++x) at(k, x, y) = f(x, y);
    }
    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int k = 0; k < planes_; ++k)
            for (size_t i = 0; i < sizes_[k]; ++i) bytes_[offsets_[k] + i] = uint8_t(rng() >> 24);
    }
    // True when no byte outside the planes was written.
    bool guards_intact() const {
        size_t pos = 0;
        for (int k = 0; k < planes_; ++k) {
            for (; pos < offsets_[k]; ++pos)
                if (bytes_[pos] != kGuard) return false;
            pos = offsets_[k] + sizes_[k];
        }
        for (; pos < bytes_.size(); ++pos)
            if (bytes_[pos] != kGuard) return false;
        return true;
    }
    std::vector<uint8_t> plane_bytes(int k) const {
        return std::vector<uint8_t>(bytes_.begin() + ptrdiff_t(offsets_[k]),
                                    bytes_.begin() + ptrdiff_t(offsets_[k] + sizes_[k]));
    }

private:
    std::vector<uint8_t> bytes_;
    size_t offsets_[3] = {0, 0, 0};
    size_t sizes_[3] = {0, 0, 0};
    int planes_ = 0;

public:
    QimrImage img{};
};

}  // namespace zvt_test

#endif
