// Test images over owned buffers with explicit plane layouts, random content and a small memory
// manager for the allocation failures.
#ifndef ZVT_TESTS_IMAGE_IMAGE_BUFFERS_H
#define ZVT_TESTS_IMAGE_IMAGE_BUFFERS_H

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "support/test_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace zvt_test {

// One buffer holding up to three planes, each with its own pitch and row count, with slack
// between the planes so that a write past a plane shows up as a changed guard byte.
struct TestImage {
    static constexpr int kGuard = 7;
    std::vector<uint8_t> bytes;
    QimrImage img{};
    size_t offsets[3] = {0, 0, 0};
    size_t sizes[3] = {0, 0, 0};

    TestImage(uint32_t format, int32_t w, int32_t h, std::initializer_list<int32_t> pitches,
              std::initializer_list<int32_t> rows) {
        size_t total = 0;
        int k = 0;
        auto r = rows.begin();
        for (int32_t p : pitches) {
            offsets[k] = total + kGuard;
            sizes[k] = static_cast<size_t>(p) * static_cast<size_t>(*r++);
            total = offsets[k] + sizes[k];
            img.pi32Pitch[k] = p;
            ++k;
        }
        bytes.assign(total + kGuard, 0xEE);
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        for (int i = 0; i < k; ++i) img.ppu8Plane[i] = bytes.data() + offsets[i];
    }
    uint8_t* plane(int k) { return img.ppu8Plane[k]; }
    uint8_t at(int k, int x, int y) const { return img.ppu8Plane[k][y * img.pi32Pitch[k] + x]; }
    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < sizes[k]; ++i)
                bytes[offsets[k] + i] = static_cast<uint8_t>(rng() & 0xFF);
    }
    // True when every byte outside the planes still holds the guard value.
    bool guards_intact() const {
        size_t pos = 0;
        for (int k = 0; k < 3 && sizes[k]; ++k) {
            for (; pos < offsets[k]; ++pos)
                if (bytes[pos] != 0xEE) return false;
            pos = offsets[k] + sizes[k];
        }
        for (; pos < bytes.size(); ++pos)
            if (bytes[pos] != 0xEE) return false;
        return true;
    }
};

// A memory manager over an owned buffer of a given size (the manager's own 16 bytes included).
struct SmallHeap {
    std::vector<uint32_t> storage;
    MMemMgr mgr;
    explicit SmallHeap(uint32_t bytes) : storage((bytes + 3) / 4 + 1) {
        mgr = MMemMgrCreate(storage.data(), bytes);
    }
};

}  // namespace zvt_test

#endif
