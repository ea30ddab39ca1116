/*
 * Builds a synthetic panorama capture with known poses and runs the engine's blending and
 * brightness stages on it. The constructor renders each frame from a photograph, paints optional
 * test patches into it, projects it onto the cylinder with the engine's own code and connects the
 * results through one context. Copies of the projected luma and masks are kept, so a test can
 * still read the input after a stage has changed the blocks. The first failure leaves a text in
 * error_ and ends construction early, so no stage should run unless that text is empty.
 */
#include "support/blend_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "StitchEngine/ZVT/brightness_correction.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_projection.h"

namespace zvt_test {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kBlockLuma = 250;

MTMMatrix3 to_matrix(const Rotation& r) {
    MTMMatrix3 m;
    for (int i = 0; i < 9; ++i) m.m[i] = r.m[i];
    return m;
}

// Checkerboard of 8-pixel cells, unlike anything in the photograph.
uint8_t face_pattern(int32_t x, int32_t y) { return ((x >> 3) + (y >> 3)) & 1 ? 215 : 35; }

}  // namespace

// The per-capture arrays get their full size here and are not resized later, because the context,
// layout and face results hold raw pointers into them. The pool is borrowed: it must outlive this
// object, whose destructor returns blocks and scan regions to it.
BlendKit::BlendKit(const BlendKitOptions& options, PoolHeader* pool, int32_t resultBytes)
    : opt_(options), ctx_(std::make_unique<DRML_Context>()), layout_(std::make_unique<MLMLayoutCtx>()),
      records_(DRML_MAX_CAPTURES), regions_(DRML_MAX_CAPTURES), faces_(DRML_MAX_CAPTURES),
      faceRects_(DRML_MAX_CAPTURES), faceOrients_(DRML_MAX_CAPTURES), slots_(DRML_MAX_CAPTURES), pool_(pool) {
    const int32_t n = opt_.frames;
    if (n < 1 || n > DRML_MAX_CAPTURES) {
        error_ = "frame count";
        return;
    }
    SweepOptions so;
    so.width = opt_.width;
    so.height = opt_.height;
    so.model = SceneModel::CylinderAboutY;
    sweep_ = std::make_unique<PhotoSweep>(so);
    if (!sweep_->ok()) {
        error_ = sweep_->error();
        return;
    }
    const double f = sweep_->focal();
    const int32_t W = opt_.width, H = opt_.height;

    DRML_Context& c = *ctx_;
    MLMLayoutCtx& l = *layout_;
    c.pEnginePool = pool;
    c.u32PixelFormat = QIMR_PAF_NV21;
    c.i32Width = W;
    c.i32Height = H;
    c.fFocalLength = f;
    c.i32HorizontalFlag = 1;
    c.pRecords = records_.data();
    c.pSlots = slots_.data();
    c.pLayout = &l;
    c.nMaxImageCount = DRML_MAX_CAPTURES;
    c.i32Count = n;
    c.i32Surface = 1;
    l.pContext = &c;
    // The circumference is rounded to an integer and then down to a multiple of 4, and the radius
    // is derived from that, not from f. For f = 1000, 6283.19 becomes 6283, then 6280, and the
    // radius is about 999.49.
    l.i32Circumference = int32_t(0.5 + 2.0 * kPi * f) & ~3;
    l.fRadius = l.i32Circumference / (2.0 * kPi);
    l.pScanRegions = regions_.data();
    l.pFaces = faces_.data();
    for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
        faceRects_[k].assign(8, HVX_FaceRect{});
        faceOrients_[k].assign(8, HVX_ORIENT_0);
        faces_[k] = HVX_FaceResult{faceRects_[k].data(), 0, faceOrients_[k].data()};
        // Links start at -1; the outline loop below sets only entry 0, and only for frames after
        // the first.
        for (int32_t& id : records_[k].ai32LinkIds) id = -1;
        records_[k].fTheta = k;
    }

    // Poses: yaw steps of (1 - overlap) of the view, every angle jittered.
    std::mt19937 rng(opt_.seed);
    std::uniform_real_distribution<double> ov(opt_.overlapMin, opt_.overlapMax), jit(-opt_.jitterDeg, opt_.jitterDeg);
    // The sweep is centred on yaw 0 so that it stays inside one turn of the panorama's angle.
    std::vector<Pose> poses(static_cast<size_t>(n));
    double yaw = 0;
    for (int32_t k = 0; k < n; ++k) {
        // With a 60 degree view and an overlap of 0.25, the step is 45 degrees.
        if (k > 0) yaw += (1.0 - ov(rng)) * so.hfovDeg;
        poses[k].yaw = yaw;
    }
    for (int32_t k = 0; k < n; ++k) {
        Pose& p = poses[k];
        // By now yaw holds the total of all steps, which is why centring needs a second loop: yaws
        // 0, 45 and 90 become -45, 0 and 45 before jitter.
        p.yaw += jit(rng) - yaw / 2;
        p.pitch = jit(rng);
        p.roll = jit(rng);
        rotations_.push_back(p.rotation());
        order_.push_back(k);
    }
    // All frames form a single row, listed in capture order.
    rows_[0] = order_.data();
    counts_[0] = n;
    c.ppi32RowLists = rows_;
    c.pi32RowCounts = counts_;
    c.pi32RowStarts = starts_;

    // Outlines and scan regions first: the moving block and the face sit in overlaps.
    for (int32_t k = 0; k < n; ++k) {
        DRML_FrameRecord& rec = records_[k];
        rec.mGlobalRotation = to_matrix(rotations_[k]);
        HJTMatrixToQ12(rec.ai32FixedRotation, rec.mGlobalRotation.m);
        std::memcpy(rec.ai32FixedForegroundRotation, rec.ai32FixedRotation, sizeof rec.ai32FixedRotation);
        if (k > 0) {
            rec.ai32LinkIds[0] = k - 1;
            // The link describes this frame relative to the one before it, using the same
            // rotations the frames are rendered with.
            rec.amRelativeRotation[0] = to_matrix(relative_rotation(rotations_[k - 1], rotations_[k]));
        }
        QimrRect rect{};
        QimrPoint centre{};
        int32_t* pts = nullptr;
        int32_t count = 0;
        int32_t rc = YRN_MLMCalculateEdgeLinkInDst_oneImg(W, H, f, &rec.mGlobalRotation, &rect, &centre, &pts, &count,
                                                          1, 0, 1, 0, pool);
        if (rc == MERR_NONE) {
            regions_[k].rcRect = rect;
            rc = YRN_MLMScanLines_oneimg(pts, count, &regions_[k], pool);
        }
        // The outline points come from the pool and are freed before the error check, so a failed
        // scan does not leak them.
        if (pts) MMemFree_EX(pool, pts);
        if (rc != MERR_NONE) {
            error_ = "outline of frame " + std::to_string(k);
            return;
        }
        rec.rcProjected = rect;
    }
    // The overlap runs from the left edge of frame m + 1 to the right edge of frame m; edges at
    // 200 and 300 give x = 250. Height 0 is the horizon. It needs m + 1 < n and both rectangles
    // already computed.
    auto overlap_centre = [&](int32_t m) {
        return QimrPoint{(regions_[m].rcRect.right + regions_[m + 1].rcRect.left) / 2, 0};
    };
    if (opt_.movingFrame >= 0 && opt_.movingFrame + 1 < n) {
        const QimrPoint ctr = overlap_centre(opt_.movingFrame);
        // The two frames see the block at the same x but at different heights, half the shift to
        // each side of the horizon. Size 40 and shift 20 give tops at -30 and -10, so the centres
        // are at -10 and 10.
        moving_[0] = QimrPoint{ctr.x - opt_.movingSize / 2, -opt_.movingShift / 2 - opt_.movingSize / 2};
        moving_[1] = QimrPoint{moving_[0].x, moving_[0].y + opt_.movingShift};
    }
    if (opt_.faceFrame >= 0 && opt_.faceFrame + 1 < n) {
        const QimrPoint ctr = overlap_centre(opt_.faceFrame);
        const int32_t s = opt_.faceSize;
        // The face moves sideways instead. Centre 100, size 40 and shift 10 give 75 to 115 in the
        // first frame and 85 to 125 in the second.
        face_[0] = QimrRect{ctr.x - s / 2 - opt_.faceShift / 2, -s / 2, ctr.x + s / 2 - opt_.faceShift / 2, s / 2};
        face_[1] = face_[0];
        YRN_SRMOffsetRect(&face_[1], opt_.faceShift, 0);
    }

    const double rho = l.fRadius;
    keptLuma_.resize(size_t(n));
    keptMask_.resize(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
        std::vector<uint8_t> px = sweep_->render_nv21(rotations_[k]);
        const Rotation& R = rotations_[k];
        const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
        const bool block = opt_.movingFrame >= 0 && (k == opt_.movingFrame || k == opt_.movingFrame + 1);
        const bool face = opt_.faceFrame >= 0 && (k == opt_.faceFrame || k == opt_.faceFrame + 1);
        // Index 0 is the first frame of the pair and 1 the second. For other frames the value
        // means nothing and is not read, since block or face is false there.
        const int32_t which = (k == opt_.movingFrame) ? 0 : 1, fwhich = (k == opt_.faceFrame) ? 0 : 1;
        if (block || face || !opt_.exposure.empty()) {
            // The exposure list repeats over the frames: two entries serve frames 0, 2, 4 and 1,
            // 3, 5 in turn.
            const int32_t e = opt_.exposure.empty() ? 0 : opt_.exposure[size_t(k) % opt_.exposure.size()];
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    // Only the luma plane is altered; the chroma that follows it keeps the
                    // photograph's values.
                    uint8_t& v = px[size_t(y) * W + x];
                    if (!block && !face) {
                        v = uint8_t(std::clamp(int32_t(v) + e, 0, 255));
                        continue;
                    }
                    // Panorama position of the pixel.
                    const double ray[3] = {x - cx, y - cy, -f};
                    const double d[3] = {R.m[0] * ray[0] + R.m[1] * ray[1] + R.m[2] * ray[2],
                                         R.m[3] * ray[0] + R.m[4] * ray[1] + R.m[5] * ray[2],
                                         R.m[6] * ray[0] + R.m[7] * ray[1] + R.m[8] * ray[2]};
                    // The camera looks along -z. X is the arc length around the cylinder and Y the
                    // height where the ray meets it, the inverse of the mapping in truth(). A
                    // direction of (1, 0, -1) gives X = rho * pi / 4 and Y = 0.
                    const double X = rho * std::atan2(d[0], -d[2]), Y = rho * d[1] / std::hypot(d[0], d[2]);
                    if (block) {
                        const QimrPoint b = moving_[which];
                        if (X >= b.x && X < b.x + opt_.movingSize && Y >= b.y && Y < b.y + opt_.movingSize)
                            v = kBlockLuma;
                    }
                    if (face) {
                        // Pattern coordinates start at this frame's own face corner, so both
                        // frames show the same face, only moved. A face is painted after the block
                        // and covers it where they meet.
                        const QimrRect& fr = face_[fwhich];
                        if (X >= fr.left && X < fr.right && Y >= fr.top && Y < fr.bottom)
                            v = face_pattern(int32_t(std::floor(X - fr.left)), int32_t(std::floor(Y - fr.top)));
                    }
                    // The exposure is added after painting, so the patches are brightened or
                    // darkened along with the rest of the frame.
                    v = uint8_t(std::clamp(int32_t(v) + e, 0, 255));
                }
        }
        if (opt_.pyramidLevels > 0) {
            // The coarsest level: means of s x s luma pixels, as the engine's 2 x 2 pyramid makes them.
            const int32_t L = opt_.pyramidLevels - 1, s = 1 << L, lw = W >> L, lh = H >> L;
            // These sizes are the same in every pass, so only the first one allocates and the
            // image pointers stored for earlier frames stay valid.
            pyramidPixels_.resize(size_t(n));
            pyramidImages_.resize(size_t(n));
            pyramids_.resize(size_t(n));
            std::vector<uint8_t>& lv = pyramidPixels_[k];
            lv.assign(size_t(lw) * lh, 0);
            for (int32_t y = 0; y < lh; ++y)
                for (int32_t x = 0; x < lw; ++x) {
                    int32_t sum = 0;
                    for (int32_t j = 0; j < s; ++j)
                        for (int32_t i = 0; i < s; ++i) sum += px[size_t(y * s + j) * W + x * s + i];
                    // Adding half the divisor rounds to nearest: for s = 2, a sum of 10 gives 12 /
                    // 4 = 3.
                    lv[size_t(y) * lw + x] = uint8_t((sum + s * s / 2) / (s * s));
                }
            QimrImage& im = pyramidImages_[k];
            im = QimrImage{};
            im.u32PixelFormat = QIMR_PAF_GRAY;
            im.i32Width = lw;
            im.i32Height = lh;
            im.pi32Pitch[0] = lw;
            im.ppu8Plane[0] = lv.data();
            // Only the coarsest level is filled in and the finer ones stay null, so a stage run on
            // this kit must not read them.
            pyramids_[k].assign(size_t(opt_.pyramidLevels), nullptr);
            pyramids_[k][size_t(L)] = &im;
            records_[k].pPyramid = pyramids_[k].data();
            c.i32PyramidLevels = opt_.pyramidLevels;
        }
        QimrImage src{};
        src.u32PixelFormat = QIMR_PAF_NV21;
        src.i32Width = W;
        src.i32Height = H;
        src.ppu8Plane[0] = px.data();
        src.ppu8Plane[1] = px.data() + size_t(W) * H;
        src.pi32Pitch[0] = src.pi32Pitch[1] = W;
        const QimrRect rect = regions_[k].rcRect;
        const int32_t size = SBMImageAndMaskBlockSize(&rect, QIMR_PAF_NV21, 1);
        void* mem = size > 0 ? MMemAlloc_EX(pool, uint32_t(size)) : nullptr;
        if (!mem) {
            error_ = "block of frame " + std::to_string(k);
            return;
        }
        // The slot takes the block before the projection runs, so the destructor frees it even if
        // the projection fails.
        slots_[k].pBlock = static_cast<SBMImageAndMaskBlock*>(mem);
        slots_[k].i32BlockSize = size;
        const int32_t rc = YRN_PMMProject2CylinderHorzForMT(slots_[k].pBlock, &slots_[k].pMask, &src, &records_[k],
                                                            &l, k, 10, 20);
        if (rc != MERR_NONE || !slots_[k].pMask) {
            error_ = "projection of frame " + std::to_string(k);
            return;
        }
        const QimrImage& im = slots_[k].pBlock->sImage;
        // The copy keeps the block's row step, while projected_luma() steps by the rectangle's
        // width, so the two must be equal.
        keptLuma_[k].assign(im.ppu8Plane[0], im.ppu8Plane[0] + size_t(im.pi32Pitch[0]) * im.i32Height);
        keptMask_[k].assign(slots_[k].pMask->pu8Bits, slots_[k].pMask->pu8Bits + slots_[k].pMask->i32Size);
    }
    // Scripted faces, relative to each capture's projected rectangle (right and bottom inclusive).
    if (opt_.faceFrame >= 0 && opt_.faceFrame + 1 < n)
        for (int32_t w = 0; w < 2; ++w) {
            const int32_t k = opt_.faceFrame + w;
            const QimrRect& R = regions_[k].rcRect;
            // With the capture's left edge at 50, a face from 75 to 115 becomes 25 to 64
            // inclusive, still 40 pixels wide.
            faceRects_[k][0] = HVX_FaceRect{face_[w].left - R.left, face_[w].top - R.top, face_[w].right - 1 - R.left,
                                            face_[w].bottom - 1 - R.top};
            faces_[k].i32FaceNum = 1;
        }

    // The result buffer: 3/2 of the canvas unless the caller sizes it.
    QimrRect box = regions_[0].rcRect;
    for (int32_t k = 1; k < n; ++k) YRN_SRMUnionRect(&box, &box, &regions_[k].rcRect);
    // The canvas gets 32 spare pixels in each direction: 1000 x 400 gives 1032 * 432 * 3 / 2 =
    // 668736 bytes.
    const int64_t planned = int64_t(box.right - box.left + 32) * (box.bottom - box.top + 32) * 3 / 2;
    const int64_t bytes = resultBytes > 0 ? resultBytes : planned;
    // A caller may report fewer bytes than planned to the engine, but the storage behind the
    // pointer never shrinks below the plan.
    buffer_.assign(size_t(std::max<int64_t>(bytes, planned)), 0);
    result_.u32PixelFormat = QIMR_PAF_NV21;
    result_.ppu8Plane[0] = buffer_.data();
    c.pResult = &result_;
    c.pu8ResultPixels = buffer_.data();
    c.i32ResultBytes = int32_t(bytes);
}

// This also runs after a constructor that stopped early, when some slots have no block yet.
BlendKit::~BlendKit() {
    for (auto& s : slots_)
        if (s.pBlock) MMemFree_EX(pool_, s.pBlock);
    for (auto& r : regions_) YRN_SRMReleaseScanRegion(&r, pool_);
}

// Turns a panorama position back into a viewing ray and samples the photograph there, giving the
// ideal value without projection or blending. At x = rho * pi / 2 and y = 0 the ray is (1, 0, 0).
double BlendKit::truth(double x, double y, int plane) const {
    const double rho = layout_->fRadius, th = x / rho;
    const double d[3] = {std::sin(th), y / rho, -std::cos(th)};
    return sweep_->sample_ray(d, plane);
}

// There is no range check: (x, y) are panorama coordinates and must lie inside the rectangle of
// frame k.
uint8_t BlendKit::projected_luma(int32_t k, int32_t x, int32_t y) const {
    const QimrRect& R = regions_[k].rcRect;
    const int32_t w = R.right - R.left;
    return keptLuma_[k][size_t(y - R.top) * w + (x - R.left)];
}

bool BlendKit::projected_covered(int32_t k, int32_t x, int32_t y) const {
    const QimrRect& R = regions_[k].rcRect;
    if (x < R.left || y < R.top || x >= R.right || y >= R.bottom) return false;
    // Mask rows are padded to whole 32-bit words and the lowest bit comes first. A width of 100
    // takes 16 bytes per row, and dx = 10 is bit 2 of byte 1.
    const int32_t pitch = (R.right - R.left + 31) / 32 * 4, dx = x - R.left;
    return (keptMask_[k][size_t(y - R.top) * pitch + (dx >> 3)] >> (dx & 7)) & 1;
}

}  // namespace zvt_test

namespace zvt_test {

int32_t BlendKit::blend() { return YRN_SBMStitchBlendRun(ctx_.get()); }

}  // namespace zvt_test

namespace zvt_test {

// Runs the engine's stage, then adds each frame's resulting offset to its block, so that a later
// blend sees the corrected luma. The offsets are applied whatever the stage returns, and a second
// call would add to pixels already shifted. The kept copies do not change.
int32_t BlendKit::correct_brightness() {
    const int32_t rc = YRN_BCMBrightnessCorrectRun(ctx_.get());
    for (int32_t k = 0; k < opt_.frames; ++k) {
        const ProjectedImageSlot& s = slots_[k];
        if (!s.pBlock) continue;
        QimrImage& im = s.pBlock->sImage;
        const int32_t o = records_[k].i32LumaOffset;
        for (int32_t y = 0; y < im.i32Height; ++y)
            for (int32_t x = 0; x < im.i32Width; ++x)
                if (YRN_MMIsMask(s.pMask, y, x)) {
                    // Only pixels under the mask are shifted, and they saturate: 250 with an
                    // offset of 12 becomes 255 instead of wrapping to 6.
                    uint8_t& v = im.ppu8Plane[0][ptrdiff_t(y) * im.pi32Pitch[0] + x];
                    v = uint8_t(std::clamp(int32_t(v) + o, 0, 255));
                }
    }
    return rc;
}

}  // namespace zvt_test
