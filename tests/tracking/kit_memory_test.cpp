// Tracking kit records: allocator request sizes and alignment, matrix and image headers, data
// blocks, views and release, over a memory manager and over the C heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tracking/kit_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

// A memory manager over a buffer owned by the test.
struct Manager {
    // The manager works inside buf, so buf must outlive it: the destructor body destroys the
    // manager before the vector member is freed.
    explicit Manager(uint32_t bytes) : buf(bytes) { mgr = MMemMgrCreate(buf.data(), bytes); }
    ~Manager() { MMemMgrDestroy(mgr); }
    // Used as a leak probe: the tests take it before and after and expect the same value once
    // everything is released.
    uint32_t free_bytes() const { return GetMaxAllocMemSize(mgr); }
    std::vector<uint8_t> buf;
    MMemMgr mgr;
};

// The allocator keeps the address of the raw block in the pointer-sized bytes just before the
// aligned one, since release needs the raw address. memcpy reads it without assuming anything
// about the type stored there.
void* raw_of(void* p) {
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
    return raw;
}

// The slack is 36 bytes below a size of 4096 and 68 from there on, so 4095 asks for 4131 and 4096
// for 4164. Sizes above 0x40000000 are refused; without a limit, 0xFFFFFFFF + 68 would wrap to 67
// in 32 bits and yield a tiny block.
TEST(KitAlloc, RequestSizesFollowTheSlackSteps) {
    struct Case {
        uint32_t size;
        bool ok;
        uint32_t request;
    } cases[] = {
        {0, true, 36},
        {1, true, 37},
        {4095, true, 4095 + 36},
        {4096, true, 4096 + 68},
        {0x40000000u, true, 0x40000044u},
        {0x40000001u, false, 0},
        {0xFFFFFFFFu, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t req = 0;
        EXPECT_EQ(zvt::kit::alloc_request_size(c.size, &req), c.ok) << c.size;
        if (c.ok) {
            EXPECT_EQ(req, c.request) << c.size;
        }
    }
}

// The first two calls fail on the size limit, with a manager and with the heap. The third passes
// the limit and fails in the manager, and must leave its room unchanged as well.
TEST(KitAlloc, TooLargeRequestsGiveNullWithoutTouchingTheManager) {
    Manager m(4096);
    const uint32_t before = m.free_bytes();
    EXPECT_EQ(ZVT_cmAlloc(m.mgr, 0x40000001u), nullptr);
    EXPECT_EQ(ZVT_cmAlloc(nullptr, 0x40000001u), nullptr);
    // Within the limit but beyond the manager's room.
    EXPECT_EQ(ZVT_cmAlloc(m.mgr, 0x40000000u), nullptr);
    EXPECT_EQ(m.free_bytes(), before);
}

TEST(KitAlloc, BlocksAreAlignedAndReleaseTheirRawBlock) {
    Manager m(1 << 20);
    const uint32_t before = m.free_bytes();
    std::vector<void*> blocks;
    // The sizes surround the 32-byte alignment and the slack step at 4096. Size 0 also has to give
    // a real block.
    for (uint32_t size : {0u, 1u, 3u, 31u, 32u, 33u, 100u, 4095u, 4096u, 5000u}) {
        void* p = ZVT_cmAlloc(m.mgr, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // The block the manager gave covers the aligned range and the saved pointer.
        auto* raw = static_cast<uint8_t*>(raw_of(p));
        uint32_t request = 0;
        ASSERT_TRUE(zvt::kit::alloc_request_size(size, &request));
        // The manager's own header lies directly before the raw block, which lets the test read
        // how much was really granted.
        const auto* hdr = reinterpret_cast<const MMemBlockHeader*>(raw - sizeof(MMemBlockHeader));
        EXPECT_GE(hdr->u32BlockSize, request);
        EXPECT_LE(raw + sizeof(void*), static_cast<uint8_t*>(p));
        // Together with the check above this bounds the aligned address: for size 100 the request
        // is 136, so with 8-byte pointers it lies 8 to 36 bytes past the raw one.
        EXPECT_LE(static_cast<uint8_t*>(p) + size, raw + request);
        // Filling the whole range would damage a neighbour's header or saved pointer if blocks
        // overlapped, and the releases below depend on both.
        std::memset(p, 0xA5, size);
        blocks.push_back(p);
    }
    // Taken by reference because the release sets the caller's pointer to null.
    for (void*& p : blocks) {
        ZVT_cmFree(m.mgr, &p);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(m.free_bytes(), before);
    // Releasing a null pointer, or passing no pointer address at all, does nothing.
    void* none = nullptr;
    ZVT_cmFree(m.mgr, &none);
    ZVT_cmFree(m.mgr, nullptr);

    // A null manager selects the C heap, and the release has to be given the same null manager.
    void* heap = ZVT_cmAlloc(nullptr, 77);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 32, 0u);
    ZVT_cmFree(nullptr, &heap);
}

// The product is formed in 64 bits and rounded towards minus infinity, not towards zero: -1 * 1
// gives -1, while 1 * 1 gives 0. The last row needs the width, as (255 << 14) * 12345 is about
// 5.2e10.
TEST(KitQ14, MulIsFloorOfProductOver16384) {
    struct Case {
        int32_t a, b, expect;
    } cases[] = {
        {16384, 16384, 16384}, {8192, 8192, 4096}, {-8192, 8192, -4096}, {-1, 1, -1},
        {1, 1, 0},             {-1, -1, 0},        {16383, 16383, 16382}, {255 << 14, 12345, 255 * 12345},
    };
    for (const Case& c : cases) EXPECT_EQ(ZVT_QJ_Mul(c.a, c.b), c.expect) << c.a << " " << c.b;
    // The fixed seed repeats the same pairs on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> q(-(255 << 14), 255 << 14), f(-32768, 32768);
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = q(rng), b = f(rng);
        const int64_t p = int64_t(a) * b;
        // Floor written with plain division, which truncates: for p = -1 it is -((1 + 16383) /
        // 16384) = -1, and for p = -16384 it is -(32767 / 16384) = -1.
        const int64_t fl = p >= 0 ? p / 16384 : -((-p + 16383) / 16384);
        ASSERT_EQ(ZVT_QJ_Mul(a, b), fl) << a << " " << b;
    }
}

TEST(KitTables, ElementSizesDepthCodesAndConstants) {
    const int32_t base[8] = {1, 1, 2, 2, 4, 4, 8, 0};
    // The low three bits of a type are the depth code and the next two the channel count less one.
    // Type 21 is depth 5 with 3 channels, so 4 * 3 = 12 bytes.
    for (int t = 0; t < 32; ++t) EXPECT_EQ(icmInt32PixSize[t], base[t & 7] * ((t >> 3) + 1)) << t;
    // The table index is the bit depth divided by four, plus one when the top bit marks a signed
    // depth: 16 gives 4 and signed 16 gives 5.
    auto idx = [](uint32_t d) { return ((d & 255u) >> 2) + ((d & 0x80000000u) ? 1u : 0u); };
    EXPECT_EQ(icmInt8DepthToType[idx(8)], 0);
    EXPECT_EQ(icmInt8DepthToType[idx(0x80000008u)], 1);
    EXPECT_EQ(icmInt8DepthToType[idx(16)], 2);
    EXPECT_EQ(icmInt8DepthToType[idx(0x80000010u)], 3);
    EXPECT_EQ(icmInt8DepthToType[idx(0x80000020u)], 4);
    EXPECT_EQ(icmInt8DepthToType[idx(32)], 5);
    // 64 / 4 = 16, the slot for 64-bit elements.
    EXPECT_EQ(icmInt8DepthToType[16], 6);
    EXPECT_EQ(icmInt8DepthToType[idx(1)], -1);
    // Exactly seven slots hold a type; the others are negative and mark depths the kit does not
    // support.
    int defined = 0;
    for (int8_t v : icmInt8DepthToType) defined += v >= 0;
    EXPECT_EQ(defined, 7);
    EXPECT_EQ(ZVT_kerX[0], -16384);
    EXPECT_EQ(ZVT_kerX[2], 16384);
    EXPECT_EQ(ZVT_kerY[0] + ZVT_kerY[1] + ZVT_kerY[2], 8192);
    // Each byte value scaled by 16384, the form the left operand of ZVT_QJ_Mul takes in the test
    // above.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(icmf8x32fpTab[i], i << 14);
}

// A single row stores step 0 and counts as continuous whatever non-negative step is passed. With
// more rows, 0 and 0x7FFFFFFF both mean tightly packed: 3 columns of 2 bytes give 6. A larger step
// such as 8 is kept but clears the continuous flag, and a smaller one such as 5 is refused.
TEST(KitMat, InitHeaderSteps) {
    struct Case {
        int32_t rows, cols, type, step;
        bool ok;
        int32_t stored;
        bool continuous;
    } cases[] = {
        {1, 5, CM_8U, 17, true, 0, true},      {1, 5, CM_8U, 0, true, 0, true},
        {1, 5, CM_8U, -1, false, 0, false},    {2, 3, CM_16S, 0, true, 6, true},
        {2, 3, CM_16S, 0x7FFFFFFF, true, 6, true}, {2, 3, CM_16S, 6, true, 6, true},
        {2, 3, CM_16S, 8, true, 8, false},     {2, 3, CM_16S, 5, false, 0, false},
        {2, 3, CM_16S, -6, false, 0, false},   {0, 3, CM_8U, 0, false, 0, false},
        {2, 0, CM_8U, 0, false, 0, false},     {3, 4, CM_MAKETYPE(CM_32F, 3), 0, true, 48, true},
    };
    for (const Case& c : cases) {
        cmMat m;
        // Four bytes are enough for each shape, because the call stores the address and does not
        // touch the elements.
        uint8_t data[4];
        // The extra bit 0x40 lies above the five type bits and must disturb neither the type nor
        // the magic value.
        cmMat* r = ZVT_cmInitMatHeader(&m, c.rows, c.cols, c.type | 0x40, data, c.step);
        ASSERT_EQ(r != nullptr, c.ok) << c.rows << "x" << c.cols << " step " << c.step;
        if (!r) continue;
        EXPECT_EQ(m.i32Step, c.stored);
        EXPECT_EQ((m.u32Type & CM_MAT_CONT_FLAG) != 0, c.continuous);
        EXPECT_EQ(m.u32Type & CM_MAT_MAGIC_MASK, CM_MAT_MAGIC);
        EXPECT_EQ(int32_t(m.u32Type & 31), c.type);
        EXPECT_EQ(m.pu8Data, data);
        // The header borrows the caller's data, so it carries no reference count.
        EXPECT_EQ(m.pi32RefCount, nullptr);
    }
    EXPECT_EQ(ZVT_cmInitMatHeader(nullptr, 1, 1, 0, nullptr, 0), nullptr);
}

TEST(KitMat, CreateHeaderRefusesEmptyElementTypes) {
    // These four types share depth code 7, whose element size is 0, so no step could be worked out
    // for them.
    for (int32_t t : {7, 15, 23, 31}) EXPECT_EQ(ZVT_cmCreateMatHeader(nullptr, 2, 2, t), nullptr) << t;
    EXPECT_EQ(ZVT_cmCreateMatHeader(nullptr, 0, 2, CM_8U), nullptr);
    cmMat* m = ZVT_cmCreateMatHeader(nullptr, 2, 4, CM_MAKETYPE(CM_8U, 3));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->i32Step, 12);
    // Three channels are stored as (3 - 1) << 3 = 16 on top of depth code 0.
    EXPECT_EQ(m->u32Type, CM_MAT_MAGIC | CM_MAT_CONT_FLAG | 16u);
    EXPECT_EQ(m->pu8Data, nullptr);
    ZVT_cmReleaseMat(nullptr, &m);
    EXPECT_EQ(m, nullptr);
    cmMat* one = ZVT_cmCreateMatHeader(nullptr, 1, 4, CM_32S);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->i32Step, 0);
    ZVT_cmReleaseMat(nullptr, &one);
}

TEST(KitMat, DataBlockCarriesReferenceCountAndIsReleased) {
    Manager m(64 * 1024);
    const uint32_t before = m.free_bytes();
    cmMat* mat = ZVT_cmCreateMat(m.mgr, 3, 5, CM_16S);
    ASSERT_NE(mat, nullptr);
    ASSERT_NE(mat->pi32RefCount, nullptr);
    EXPECT_EQ(*mat->pi32RefCount, 1);
    // The count sits at the start of the data block and the elements begin 32 bytes later, which
    // keeps them aligned.
    EXPECT_EQ(mat->pu8Data, reinterpret_cast<uint8_t*>(mat->pi32RefCount) + 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mat->pu8Data) % 32, 0u);
    std::memset(mat->pu8Data, 1, 3 * 10);
    // A matrix that already has data is refused, since a new block would overwrite the sole
    // pointer to the old one.
    EXPECT_EQ(ZVT_cmCreateData(m.mgr, mat), -14);
    // A second reference keeps the block alive through one release.
    ++*mat->pi32RefCount;
    // Kept aside because cmDecRefData clears the header's pointers even when the block lives on.
    int32_t* rc = mat->pi32RefCount;
    cmDecRefData(m.mgr, mat);
    EXPECT_EQ(mat->pu8Data, nullptr);
    EXPECT_EQ(mat->pi32RefCount, nullptr);
    EXPECT_EQ(*rc, 1);
    cmDecRefData(m.mgr, mat);  // no data: untouched
    // Puts the one remaining reference back into the header, so that releasing the matrix takes
    // the count to 0 and frees the block. Without this the final room check would fail.
    mat->pi32RefCount = rc;
    mat->pu8Data = reinterpret_cast<uint8_t*>(rc) + 32;
    ZVT_cmReleaseMat(m.mgr, &mat);
    EXPECT_EQ(m.free_bytes(), before);
}

// The row size in bits is rounded up to bytes and then to the alignment: 10 one-bit pixels take 2
// bytes and become 4, and 10 pixels of 3 bytes take 30 and become 32. Zero channels count as one,
// and an empty image is allowed, unlike an empty matrix.
TEST(KitImage, InitHeaderWidthSteps) {
    struct Case {
        int32_t w, h, depth, channels, align;
        bool ok;
        int32_t step;
    } cases[] = {
        {10, 3, CM_IMG_DEPTH_1U, 1, 4, true, 4},   {10, 3, CM_IMG_DEPTH_8U, 3, 4, true, 32},
        {10, 3, CM_IMG_DEPTH_8U, 3, 8, true, 32},  {9, 3, CM_IMG_DEPTH_8U, 1, 8, true, 16},
        {5, 2, CM_IMG_DEPTH_32F, 1, 4, true, 20},  {5, 2, CM_IMG_DEPTH_16S, 2, 4, true, 20},
        {5, 2, CM_IMG_DEPTH_8U, 0, 4, true, 8},    {0, 0, CM_IMG_DEPTH_8U, 1, 4, true, 0},
        {-1, 2, CM_IMG_DEPTH_8U, 1, 4, false, 0},  {2, -1, CM_IMG_DEPTH_8U, 1, 4, false, 0},
        {2, 2, 64, 1, 4, false, 0},                {2, 2, 12, 1, 4, false, 0},
        {2, 2, CM_IMG_DEPTH_8U, -1, 4, false, 0},  {2, 2, CM_IMG_DEPTH_8U, 1, 2, false, 0},
    };
    for (const Case& c : cases) {
        cmImage im;
        // The filler makes any field the call forgets to set show up as a wrong value.
        std::memset(&im, 0x5A, sizeof(im));
        cmImage* r = ZVT_cmInitImageHeader(&im, cmSize{c.w, c.h}, c.depth, c.channels, 7, c.align);
        // Checked before the result because the header size is written even when the call refuses
        // its arguments.
        EXPECT_EQ(im.i32HeaderSize, 40);
        ASSERT_EQ(r != nullptr, c.ok) << c.w << " " << c.depth;
        if (!r) continue;
        EXPECT_EQ(im.i32WidthStep, c.step);
        EXPECT_EQ(im.i32ImageSize, c.step * c.h);
        EXPECT_EQ(im.i32Channels, c.channels == 0 ? 1 : c.channels);
        EXPECT_EQ(im.i32Origin, 7);
        EXPECT_EQ(im.pu8Data, nullptr);
        EXPECT_EQ(im.pu8DataOrigin, nullptr);
    }
}

TEST(KitImage, CreateDataRefusesFilledHeadersAndForeignRecords) {
    Manager m(64 * 1024);
    const uint32_t before = m.free_bytes();
    cmImage* im = ZVT_cmCreateImageHeader(m.mgr, cmSize{8, 4}, CM_IMG_DEPTH_8U, 1);
    ASSERT_NE(im, nullptr);
    uint8_t own[32];
    im->pu8Data = own;
    // Measured with the header already allocated, so the check after the refusal shows that no
    // data block was taken.
    const uint32_t with_header = m.free_bytes();
    EXPECT_EQ(ZVT_cmCreateData(m.mgr, im), -14);
    EXPECT_EQ(m.free_bytes(), with_header);
    im->pu8Data = nullptr;
    ASSERT_EQ(ZVT_cmCreateData(m.mgr, im), 0);
    EXPECT_EQ(im->pu8Data, im->pu8DataOrigin);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->pu8Data) % 32, 0u);
    EXPECT_EQ(ZVT_cmCreateData(m.mgr, nullptr), -14);
    // A record whose first word is 41, one more than the image header size of 40, is accepted as
    // neither kind.
    uint32_t junk[12] = {41};
    EXPECT_EQ(ZVT_cmCreateData(m.mgr, junk), -14);
    // A matrix release does nothing to an image.
    cmMat* as_mat = reinterpret_cast<cmMat*>(im);
    ZVT_cmReleaseMat(m.mgr, &as_mat);
    EXPECT_EQ(as_mat, reinterpret_cast<cmMat*>(im));
    ZVT_cmReleaseImage(m.mgr, &im);
    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(m.free_bytes(), before);
}

TEST(KitImage, FailedCreationsReleaseWhatTheyMade) {
    // Room for headers but not for the data.
    Manager m(1024);
    const uint32_t before = m.free_bytes();
    EXPECT_EQ(ZVT_cmCreateImage(m.mgr, cmSize{64, 64}, CM_IMG_DEPTH_8U, 1), nullptr);
    EXPECT_EQ(ZVT_cmCreateMat(m.mgr, 64, 64, CM_8U), nullptr);
    EXPECT_EQ(ZVT_cmCreateImageHeader(m.mgr, cmSize{-1, 4}, CM_IMG_DEPTH_8U, 1), nullptr);
    EXPECT_EQ(m.free_bytes(), before);
    cmImage* im = ZVT_cmCreateImage(m.mgr, cmSize{8, 8}, CM_IMG_DEPTH_8U, 1);
    ASSERT_NE(im, nullptr);
    // Releasing the data clears both pointers but keeps the header, which then needs its own
    // release.
    ZVT_cmReleaseData(m.mgr, im);
    EXPECT_EQ(im->pu8Data, nullptr);
    EXPECT_EQ(im->pu8DataOrigin, nullptr);
    ZVT_cmReleaseImageHeader(m.mgr, &im);
    EXPECT_EQ(m.free_bytes(), before);
    ZVT_cmReleaseImage(m.mgr, nullptr);
    // im is already null here, so this and the calls around it show that releasing nothing is
    // accepted.
    ZVT_cmReleaseImageHeader(m.mgr, &im);
    ZVT_cmReleaseMat(m.mgr, nullptr);
    ZVT_cmReleaseData(m.mgr, nullptr);
}

// The matrix type is the depth code plus 8 for each channel after the first: 16-bit unsigned with
// 2 channels is 2 + 8 = 10, and 32-bit signed with 4 is 4 + 24 = 28.
TEST(KitView, ImagesViewedAsMatrices) {
    struct Case {
        int32_t depth, channels, type;
    } cases[] = {
        {CM_IMG_DEPTH_8U, 3, 16}, {CM_IMG_DEPTH_8U, 1, 0},   {CM_IMG_DEPTH_8S, 1, 1},
        {CM_IMG_DEPTH_16U, 2, 10}, {CM_IMG_DEPTH_16S, 1, 3}, {CM_IMG_DEPTH_32S, 4, 28},
        {CM_IMG_DEPTH_32F, 1, 5},
    };
    for (const Case& c : cases) {
        cmImage im;
        ASSERT_NE(ZVT_cmInitImageHeader(&im, cmSize{7, 3}, c.depth, c.channels, 0, 4), nullptr);
        // One byte will do, as a view copies the pointer without reading pixels.
        uint8_t data[1];
        im.pu8Data = data;
        cmMat hdr;
        cmMat* v = ZVT_cmGetMat(&im, &hdr);
        ASSERT_EQ(v, &hdr);
        EXPECT_EQ(int32_t(v->u32Type & 31), c.type);
        // The view keeps the padded image step: 7 pixels of 3 bytes are 21 bytes but the rows stay
        // 24 apart.
        EXPECT_EQ(v->i32Step, im.i32WidthStep);
        EXPECT_EQ(v->i32Rows, 3);
        EXPECT_EQ(v->i32Cols, 7);
        EXPECT_EQ(v->pu8Data, data);
        EXPECT_EQ(v->pi32RefCount, nullptr);
        cmSize s = ZVT_cmGetSize(&im);
        EXPECT_EQ(s.i32Width, 7);
        EXPECT_EQ(s.i32Height, 3);
    }
    cmImage bits;
    ASSERT_NE(ZVT_cmInitImageHeader(&bits, cmSize{8, 2}, CM_IMG_DEPTH_1U, 1, 0, 4), nullptr);
    cmMat hdr;
    // One-bit pixels have no matrix element type, so they cannot be viewed.
    EXPECT_EQ(ZVT_cmGetMat(&bits, &hdr), nullptr);
    cmMat m;
    ASSERT_NE(ZVT_cmInitMatHeader(&m, 2, 9, CM_8U, nullptr, 0), nullptr);
    // A matrix is returned as it is, without using the spare header, though a null spare header is
    // still refused.
    EXPECT_EQ(ZVT_cmGetMat(&m, &hdr), &m);
    EXPECT_EQ(ZVT_cmGetSize(&m).i32Width, 9);
    EXPECT_EQ(ZVT_cmGetMat(nullptr, &hdr), nullptr);
    EXPECT_EQ(ZVT_cmGetMat(&m, nullptr), nullptr);
    uint32_t junk[12] = {3};
    EXPECT_EQ(ZVT_cmGetMat(junk, &hdr), nullptr);
    // An unknown or null record gives a size of zero, so callers get no error code from this
    // function.
    EXPECT_EQ(ZVT_cmGetSize(junk).i32Width, 0);
    EXPECT_EQ(ZVT_cmGetSize(nullptr).i32Height, 0);
}

}  // namespace
