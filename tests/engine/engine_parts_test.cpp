// Sweep state and stitch part creation, and the release of parts and engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

// Only the fields set here differ from zero. The thumbnail scale of 0.5 makes a step in track
// pixels twice the step in thumbnail pixels.
KVNEModuleParam module(int32_t mode, uint32_t flags, int32_t tw, int32_t th) {
    KVNEModuleParam p;
    std::memset(&p, 0, sizeof p);
    p.i32DeviceMode = mode;
    p.u32ModeFlags = flags;
    p.i32MaxTrackArea = 82944;
    p.i32FixedDirection = -1;
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32TrackWidth = tw;
    p.i32TrackHeight = th;
    p.fThumbScale = 0.5f;
    return p;
}

// Comes from the default heap because KVNE_ReleaseLumidorParameter takes over the part itself and
// clears the caller's pointer. It is zeroed so that its target arrays and its buffer handle start
// out null.
KVNELumidorParameter* new_lumidor() {
    auto* p = static_cast<KVNELumidorParameter*>(MMemAlloc(nullptr, sizeof(KVNELumidorParameter)));
    std::memset(p, 0, sizeof *p);
    return p;
}

// The x positions in target order, so that a test can compare a whole unit in one line and see a
// wrong count as well.
std::vector<int32_t> xs(const KVNELumidorUnit& u) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < u.i32TargetCount; ++i) v.push_back(u.pptTargets[i].x);
    return v;
}

// Five captures are the start frame and two more each way. Target k of a side lies k steps from
// the start, so a step of 56 gives 56 and 112 in the first unit and the same distances with a
// minus sign in the second.
TEST(LumidorPart, TwoSidedTargetsRunBothWays) {
    KVNEModuleParam m = module(LUMIDOR_LANSCAPE, KVNE_MODE_TWO_SIDES, 320, 180);
    KVNELumidorParameter* p = new_lumidor();
    ASSERT_EQ(KVNE_InitialLumidorParameter(p, &m, 5, 56, 0, nullptr), MERR_NONE);
    EXPECT_EQ(xs(p->stUnit1), (std::vector<int32_t>{56, 112}));
    EXPECT_EQ(xs(p->stUnit2), (std::vector<int32_t>{-56, -112}));
    EXPECT_EQ(p->stUnit1.pptTargets[1].y, 0);
    EXPECT_EQ(p->stUnit1.i32UnitDirection, KVNE_DIR_UNKNOWN);
    EXPECT_EQ(p->i32CaptureCount, 5);
    EXPECT_EQ(p->i32StepX, 112);  // 56 thumbnail pixels at scale 0.5
    EXPECT_EQ(p->i32FirstDirection, -1);
    EXPECT_EQ(KVNE_ReleaseLumidorParameter(&p), MERR_NONE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(KVNE_ReleaseLumidorParameter(&p), MERR_NONE);  // twice is harmless
    EXPECT_EQ(KVNE_ReleaseLumidorParameter(nullptr), MERR_INVALID_PARAM);
}

// With one side, five captures give four targets in a single unit. The row starts one step behind
// the origin and runs through it: -56, 0, 56, 112. The other side mirrors the signs.
TEST(LumidorPart, OneSidedTargetsFillOneUnit) {
    KVNEModuleParam m = module(LUMIDOR_LANSCAPE, KVNE_MODE_ONE_SIDE_0, 320, 180);
    KVNELumidorParameter* p = new_lumidor();
    ASSERT_EQ(KVNE_InitialLumidorParameter(p, &m, 5, 56, 0, nullptr), MERR_NONE);
    EXPECT_EQ(xs(p->stUnit1), (std::vector<int32_t>{-56, 0, 56, 112}));
    EXPECT_EQ(p->stUnit2.i32TargetCount, 0);
    KVNE_ReleaseLumidorParameter(&p);

    m = module(LUMIDOR_LANSCAPE, KVNE_MODE_ONE_SIDE_1, 320, 180);
    p = new_lumidor();
    ASSERT_EQ(KVNE_InitialLumidorParameter(p, &m, 5, 56, 0, nullptr), MERR_NONE);
    EXPECT_EQ(xs(p->stUnit2), (std::vector<int32_t>{56, 0, -56, -112}));
    // For this side the first unit still has four targets, all at zero, whereas side 0 leaves the
    // second unit with a count of 0. Code that walks the units can't take a count above zero as
    // the sign of the active one.
    EXPECT_EQ(xs(p->stUnit1), (std::vector<int32_t>{0, 0, 0, 0}));
    KVNE_ReleaseLumidorParameter(&p);

    // A portrait sweep steps along y and its sign is turned round: side 0 starts at +40 and runs
    // down through 0 and -40 to -80.
    m = module(LUMIDOR_PORTRAIT, KVNE_MODE_ONE_SIDE_0, 180, 320);
    p = new_lumidor();
    ASSERT_EQ(KVNE_InitialLumidorParameter(p, &m, 5, 0, 40, nullptr), MERR_NONE);
    ASSERT_EQ(p->stUnit1.i32TargetCount, 4);
    EXPECT_EQ(p->stUnit1.pptTargets[0].y, 40);
    EXPECT_EQ(p->stUnit1.pptTargets[3].y, -80);
    KVNE_ReleaseLumidorParameter(&p);
}

// Device mode 5 is neither landscape nor portrait. It has to be refused before an array is
// allocated, which the null target pointer shows.
TEST(LumidorPart, RefusalsLeaveNoTargets) {
    KVNEModuleParam m = module(5, KVNE_MODE_TWO_SIDES, 320, 180);
    KVNELumidorParameter* p = new_lumidor();
    EXPECT_EQ(KVNE_InitialLumidorParameter(p, &m, 5, 56, 0, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(p->stUnit1.pptTargets, nullptr);
    EXPECT_EQ(KVNE_InitialLumidorParameter(nullptr, &m, 5, 56, 0, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_InitialLumidorParameter(p, nullptr, 5, 56, 0, nullptr), MERR_INVALID_PARAM);
    KVNE_ReleaseLumidorParameter(&p);
    // A slice too small for the second array: both go back.
    std::vector<uint8_t> slice(1024);
    MMemMgr mgr = MMemMgrCreate(slice.data(), uint32_t(slice.size()));
    ASSERT_NE(mgr, nullptr);
    m = module(LUMIDOR_LANSCAPE, KVNE_MODE_TWO_SIDES, 320, 180);
    // This part lives on the stack, so it must not go through KVNE_ReleaseLumidorParameter. The
    // initialiser has to give back what it took by itself.
    KVNELumidorParameter local;
    std::memset(&local, 0, sizeof local);
    local.hLumidorBuffer = mgr;
    // 201 captures split into 100 targets each way, as five split into two. One array of that
    // length fits the 1024 byte slice, the second does not.
    EXPECT_EQ(KVNE_InitialLumidorParameter(&local, &m, 201, 2, 0, mgr), MERR_NO_MEMORY);
    EXPECT_EQ(local.stUnit1.pptTargets, nullptr);
    EXPECT_EQ(local.stUnit2.pptTargets, nullptr);
    MMemMgrDestroy(mgr);
}

TEST(StitchPart, MarginsAndBandsFollowTheTrackSize) {
    struct Case { int32_t tw, th, marginX, marginY, bandX, bandY; };
    // The margins match two fifths of the side, rounded down to a multiple of 16: 180 gives 72 and
    // then 64, 128 gives 51 and then 48, 896 gives 358 and then 352. The bands stay at 32 for the
    // two smaller sizes and reach 64 at the largest.
    const Case cases[] = {{320, 180, 128, 64, 32, 32}, {640, 128, 256, 48, 32, 32}, {1280, 896, 512, 352, 64, 64}};
    for (const Case& c : cases) {
        KVNEModuleParam m = module(LUMIDOR_LANSCAPE, KVNE_MODE_TWO_SIDES, c.tw, c.th);
        auto* s = static_cast<KVNEStitchParameter*>(MMemAlloc(nullptr, sizeof(KVNEStitchParameter)));
        std::memset(s, 0, sizeof *s);
        ASSERT_EQ(KVNE_InitialStitchParameter(s, &m), MERR_NONE);
        EXPECT_EQ(s->i32MarginX, c.marginX) << c.tw;
        EXPECT_EQ(s->i32MarginY, c.marginY) << c.th;
        EXPECT_EQ(s->i32MatchBandX, c.bandX) << c.tw;
        EXPECT_EQ(s->i32MatchBandY, c.bandY) << c.th;
        EXPECT_EQ(s->i32BlendWidth, 8);
        EXPECT_EQ(s->i32Direction, -1);
        EXPECT_EQ(KVNE_ReleaseStitchParameter(&s), MERR_NONE);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(KVNE_ReleaseStitchParameter(&s), MERR_NONE);
    }
    EXPECT_EQ(KVNE_InitialStitchParameter(nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_ReleaseStitchParameter(nullptr), MERR_INVALID_PARAM);
}

// ReleaseEngineBuffer has to go through all its blocks and still report that one of them failed.
// The engine is taken with MMemAlloc because KVNE_ReleaseEngine frees the engine block as well.
TEST(EngineRelease, AllBlocksGoEvenPastAFailure) {
    auto* e = static_cast<KVNEEngine*>(MMemAlloc(nullptr, sizeof(KVNEEngine)));
    std::memset(e, 0, sizeof *e);
    const uint8_t fill[3] = {0, 0x80, 0x80};
    ASSERT_EQ(MPL_InitializeMatrix(&e->ThumbSrcImage, QIMR_PAF_NV21, 16, 8, 16, nullptr, 1, 1, nullptr), 0u);
    // An unknown format cannot be released: the blocks after it must still go (ASan reports a leak).
    e->ThumbResultImage.u32PixelFormat = 0x9999;
    // Any address that is not null makes the image count as filled. This one points into the
    // engine and is no heap block, so it must never reach a free.
    e->ThumbResultImage.ppu8Plane[0] = reinterpret_cast<uint8_t*>(&e->i32Progress);
    ASSERT_EQ(MPL_InitializeMatrix(&e->OutputThumbImage, QIMR_PAF_NV21, 16, 8, 16, fill, 1, 1, nullptr), 0u);
    ASSERT_EQ(MPL_InitializeMatrix(&e->OutputCropThumbImage, QIMR_PAF_NV21, 16, 8, 16, fill, 1, 1, nullptr), 0u);
    e->pParallelEngine = mcvParallelInit(nullptr, 2);
    EXPECT_NE(ReleaseEngineBuffer(e), MERR_NONE);
    EXPECT_EQ(e->pParallelEngine, nullptr);
    EXPECT_EQ(e->OutputCropThumbImage.ppu8Plane[0], nullptr);
    // Cleared by hand, since the failed release leaves the bad plane in place. The image then
    // counts as empty and the full release can return MERR_NONE. That release also meets the
    // blocks already gone, so they must have been set to null.
    e->ThumbResultImage.ppu8Plane[0] = nullptr;
    QRBHandle h = e;
    EXPECT_EQ(KVNE_ReleaseEngine(&h), MERR_NONE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(KVNE_ReleaseEngine(&h), MERR_NONE);
    EXPECT_EQ(KVNE_ReleaseEngine(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(ReleaseEngineBuffer(nullptr), MERR_INVALID_PARAM);
}

}  // namespace
