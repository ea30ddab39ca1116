// Blend kit: an engine context built from a photo sweep's true rotations, every frame rendered as
// NV21, outlined and projected onto the cylinder into its block exactly as the stitch worker does,
// ready for the blend run without registration. Options add exposure offsets, a block that moves
// between two frames and a scripted face; the ground-truth cylinder is sampled from the scene.
#ifndef ZVT_TESTS_BLEND_KIT_H
#define ZVT_TESTS_BLEND_KIT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/photo_sweep.h"
#include "zvt_compositing.h"

namespace zvt_test {

struct BlendKitOptions {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t frames = 8;
    double overlapMin = 0.35;  // share of the frame width two neighbours have in common
    double overlapMax = 0.45;
    double jitterDeg = 1.0;    // yaw, pitch and roll jitter of every frame
    uint32_t seed = 1;
    std::vector<int32_t> exposure;  // luma offset rendered into each frame (empty: none)
    // A bright block in the overlap of frames movingFrame and movingFrame + 1, moved down by
    // movingShift rows in the second; -1: none.
    int32_t movingFrame = -1;
    int32_t movingSize = 64;
    int32_t movingShift = 160;
    // A face pattern in the overlap of faceFrame and faceFrame + 1, moved right by faceShift columns
    // in the second, with its rectangle in both frames' face lists; -1: none.
    int32_t faceFrame = -1;
    int32_t faceSize = 96;
    int32_t faceShift = 12;
    // Grey pyramids of this many levels (the coarsest one filled) for the brightness correction; 0: none.
    int32_t pyramidLevels = 0;
};

class BlendKit {
public:
    // pool: the engine pool (null: the C heap). resultBytes 0: planned from the canvas.
    BlendKit(const BlendKitOptions& options, PoolHeader* pool, int32_t resultBytes = 0);
    ~BlendKit();
    BlendKit(const BlendKit&) = delete;
    BlendKit& operator=(const BlendKit&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    DRML_Context& ctx() { return *ctx_; }
    MLMLayoutCtx& layout() { return *layout_; }
    QimrImage& result() { return result_; }
    const PhotoSweep& sweep() const { return *sweep_; }
    int32_t frames() const { return opt_.frames; }
    const Rotation& rotation(int32_t k) const { return rotations_[size_t(k)]; }
    QimrRect projected(int32_t k) const { return layout_->pScanRegions[k].rcRect; }

    // Ground truth of the cylinder at panorama pixel (x, y): plane 0 Y, 1 U, 2 V.
    double truth(double x, double y, int plane) const;
    // Capture k's projected luma and coverage as the projection made them (kept before the blend).
    uint8_t projected_luma(int32_t k, int32_t x, int32_t y) const;  // panorama coordinates
    bool projected_covered(int32_t k, int32_t x, int32_t y) const;
    // The moving block's top-left corner in the panorama, in frame movingFrame (0) and the next (1).
    QimrPoint moving_block(int32_t which) const { return moving_[which]; }
    // The face's rectangle in the panorama in faceFrame (0) and the next (1).
    QimrRect face(int32_t which) const { return face_[which]; }

    int32_t blend();  // the blend run on the kit's context
    // The brightness correction on the pyramids, then each offset added to the luma of its capture's
    // block inside its mask, as the stitch does; returns the correction's result.
    int32_t correct_brightness();
    // Result pixel (x, y) sits at panorama (origin_x() + x, origin_y() + y).
    int32_t origin_x() const { return layout_->rcCanvas.left + layout_->rcCrop.left; }
    int32_t origin_y() const { return layout_->rcCanvas.top + layout_->rcCrop.top; }

private:
    BlendKitOptions opt_;
    std::unique_ptr<PhotoSweep> sweep_;
    std::string error_;
    std::unique_ptr<DRML_Context> ctx_;
    std::unique_ptr<MLMLayoutCtx> layout_;
    std::vector<DRML_FrameRecord> records_;
    std::vector<SRMScanRegion> regions_;
    std::vector<HVX_FaceResult> faces_;
    std::vector<std::vector<HVX_FaceRect>> faceRects_;
    std::vector<std::vector<int32_t>> faceOrients_;
    std::vector<ProjectedImageSlot> slots_;
    std::vector<int32_t> order_;
    int32_t* rows_[1] = {nullptr};
    int32_t counts_[1] = {0};
    int32_t starts_[1] = {0};
    std::vector<Rotation> rotations_;
    std::vector<std::vector<uint8_t>> keptLuma_;
    std::vector<std::vector<uint8_t>> keptMask_;
    std::vector<uint8_t> buffer_;
    std::vector<std::vector<uint8_t>> pyramidPixels_;
    std::vector<QimrImage> pyramidImages_;
    std::vector<std::vector<QimrImage*>> pyramids_;
    QimrImage result_{};
    PoolHeader* pool_ = nullptr;
    QimrPoint moving_[2] = {};
    QimrRect face_[2] = {};
};

}  // namespace zvt_test

#endif
