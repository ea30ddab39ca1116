// Small helpers of the luminance, pyramid, match and blend tests: seeded bytes, descriptors over
// test buffers and a memory manager over a test-owned block that can tell whether it leaked.
#ifndef ZVT_TESTS_IMAGE_GREY_TEST_IMAGES_H
#define ZVT_TESTS_IMAGE_GREY_TEST_IMAGES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zvt_platform.h"
#include "zvt_types.h"

namespace zvt_test {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen() >> 24);
    return v;
}

// Hex text of a format code (stream manipulators trip the ARM sanitizer build on Thumb addresses).
inline std::string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do s.insert(s.begin(), digits[v & 15]), v >>= 4;
    while (v);
    return "0x" + s;
}

inline QimrImage wrap_plane(uint32_t fmt, int32_t w, int32_t h, int32_t pitch, uint8_t* p) {
    QimrImage img{};
    img.u32PixelFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = p;
    img.pi32Pitch[0] = pitch;
    return img;
}

// A first-fit manager over a block of its own; free() of everything restores the largest block.
class MemArena {
public:
    explicit MemArena(uint32_t bytes) : buf_(bytes) {
        mgr_ = MMemMgrCreate(buf_.data(), bytes);
        initial_ = GetMaxAllocMemSize(mgr_);
    }
    ~MemArena() { MMemMgrDestroy(mgr_); }
    MemArena(const MemArena&) = delete;
    MemArena& operator=(const MemArena&) = delete;
    MMemMgr get() const { return mgr_; }
    bool all_free() const { return GetMaxAllocMemSize(mgr_) == initial_; }

private:
    std::vector<uint8_t> buf_;
    MMemMgr mgr_;
    uint32_t initial_;
};

}  // namespace zvt_test

#endif
