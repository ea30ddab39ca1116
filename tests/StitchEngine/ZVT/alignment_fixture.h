// A stitch context with its records, frame infos, capture images, rings and work pool, for the
// global alignment and the coordinate transform; rotations by yaw, pitch and roll in degrees.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_ALIGNMENT_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_ALIGNMENT_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace align_test {

inline MTMMatrix3 rot(double yaw, double pitch = 0, double roll = 0) {
    const zvt_test::Rotation r = zvt_test::camera_rotation(yaw, pitch, roll);
    MTMMatrix3 m;
    for (int i = 0; i < 9; ++i) m.m[i] = r.m[i];
    return m;
}

inline MTMMatrix3 mul(const MTMMatrix3& a, const MTMMatrix3& b) {
    MTMMatrix3 d;
    YRN_MTMMatrixMultiple(&d, &a, &b);
    return d;
}

inline MTMMatrix3 tr(const MTMMatrix3& a) {
    MTMMatrix3 d;
    YRN_MTMMatrixTranspose(&d, &a);
    return d;
}

// Angle of the rotation a^T b, in degrees.
inline double angle_between(const MTMMatrix3& a, const MTMMatrix3& b) {
    const MTMMatrix3 d = mul(tr(a), b);
    // The trace of a rotation is 1 + 2 cos(angle): the identity has trace 3, which gives c = 1 and
    // 0 degrees.
    double c = (d.m[0] + d.m[4] + d.m[8] - 1) / 2;
    // Rounding can push c slightly outside -1 to 1, where acos would return NaN.
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 180.0 / M_PI;
}

// Owns what the context points at, and the constructor does the wiring. The context keeps raw
// pointers into these vectors, so they must not be resized afterwards; only the lists in rows may
// change, through set_row.
struct Rig {
    static constexpr int32_t kMax = 29;
    zvt_test::TestPool pool{8u << 20};
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(kMax);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(kMax);
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<QimrImage> images = std::vector<QimrImage>(kMax);
    std::vector<int32_t> ringCounts;
    // The start value -7, like -9 for the row starts, differs from the usual 0, so a test can tell
    // whether an entry was written.
    std::vector<int32_t> weightIds = std::vector<int32_t>(kMax, -7);
    std::vector<int32_t> rowCounts = std::vector<int32_t>(kMax, 0);
    std::vector<std::vector<int32_t>> rows = std::vector<std::vector<int32_t>>(kMax);
    std::vector<int32_t*> rowLists = std::vector<int32_t*>(kMax, nullptr);
    std::vector<int32_t> rowStarts = std::vector<int32_t>(kMax, -9);

    // A width sweep has 7 rings with 16 targets on the middle ring 3; a height sweep 5 rings with 20
    // on ring 2.
    Rig(bool vert, int32_t w, int32_t h, double f) {
        DRML_Context& c = *ctx;
        c.pWorkPool = pool.get();
        c.pEnginePool = pool.get();
        c.pRecords = records.data();
        c.pFrameInfos = infos.data();
        c.nMaxImageCount = kMax;
        c.i32Width = w;
        c.i32Height = h;
        c.fFocalLength = f;
        c.fInitialFocalLength = f;
        c.bVert = vert ? 1 : 0;
        c.i32HorizontalFlag = vert ? 0 : 1;
        c.i32VerticalFlag = vert ? 1 : 0;
        c.i32ProjectionMode = vert ? 1 : 0;
        // Has to agree with the middle ring and its count set below: entry 3 of the width list is
        // 16, entry 2 of the height list is 20.
        ringCounts = vert ? std::vector<int32_t>{10, 16, 20, 16, 10} : std::vector<int32_t>{4, 8, 12, 16, 12, 8, 4};
        c.targetRings.i32RingCount = int32_t(ringCounts.size());
        c.targetRings.i32MiddleRing = vert ? 2 : 3;
        c.targetRings.i32MiddleCount = vert ? 20 : 16;
        // Taken only after the assignment above, which can replace the vector's buffer.
        c.targetRings.pi32Counts = ringCounts.data();
        c.projectWeights.pi32Ids = weightIds.data();
        c.pi32RowCounts = rowCounts.data();
        c.ppi32RowLists = rowLists.data();
        c.pi32RowStarts = rowStarts.data();
        pixels.resize(kMax);
        for (int32_t k = 0; k < kMax; ++k) {
            // NV21 needs w * h luma bytes and half as many for the interleaved chroma, 460800 in
            // all for 640 x 480. Image k is filled with the single value 40 + k, so the images can
            // be told apart.
            pixels[k].assign(size_t(w) * h * 3 / 2, uint8_t(40 + k));
            QimrImage& img = images[k];
            img = QimrImage{};
            img.u32PixelFormat = QIMR_PAF_NV21;
            img.i32Width = w;
            img.i32Height = h;
            img.ppu8Plane[0] = pixels[k].data();
            img.ppu8Plane[1] = pixels[k].data() + size_t(w) * h;
            img.pi32Pitch[0] = w;
            img.pi32Pitch[1] = w;
            c.apImages[k] = &img;
            infos[k].i32TargetIndex = k;
            infos[k].i32Ring = 2;
            YRN_MTMMatrixIdentity(&records[k].mInputRotation);
            YRN_MTMMatrixIdentity(&records[k].mGlobalRotation);
            YRN_MTMMatrixIdentity(&records[k].mForegroundRotation);
            YRN_MTMMatrixIdentity(&records[k].mLevelledRotation);
            for (int32_t& l : records[k].ai32LinkIds) l = -1;
        }
    }
    // The destructor body runs before the members are destroyed, so the store is released while
    // the pool and the context still exist.
    ~Rig() { YRN_GAT_ReleaseGlobalAlignment(&ctx->pAlignmentStore); }

    // Copies the ids into the rig first, so the list pointer stays valid after the caller's vector
    // is gone. A second call for the same row replaces list, pointer and count together; r must be
    // below kMax.
    void set_row(int32_t r, const std::vector<int32_t>& ids) {
        rows[r] = ids;
        rowLists[r] = rows[r].data();
        rowCounts[r] = int32_t(ids.size());
    }

    // Creates the store at the first call and returns the same one from then on.
    GAT_Handle* store() {
        if (!ctx->pAlignmentStore) ctx->pAlignmentStore = YRN_GAT_CreateGlobalAlignment(pool.get());
        return ctx->pAlignmentStore;
    }

    // Image infos 0 .. n-1 with the records' global and input rotations.
    void add_infos(int32_t n) {
        // n must not exceed kMax, the length of the arrays read here. Set the two rotations in the
        // records before calling.
        for (int32_t k = 0; k < n; ++k)
            YRN_GAT_AddImageInfo(store(), ctx->apImages[k], ctx->i32Width, ctx->i32Height, ctx->fFocalLength,
                                 infos[k].i32TargetIndex, infos[k].i32Ring, k, &records[k].mGlobalRotation,
                                 &records[k].mInputRotation);
    }

    // Quarter-resolution correspondences of pixels of B seen through the true rotations (B's camera
    // rays into A's: Ra^T Rb) on a grid inside the frame; up to `count` points.
    MatchPointList true_points(const MTMMatrix3& Ra, const MTMMatrix3& Rb, int32_t count = 20,
                               double focal = 0) const {
        // A positive focal projects with a focal length other than the context's; 0 or less takes
        // the context's own.
        const double f = focal > 0 ? focal : ctx->fFocalLength;
        const int32_t w = ctx->i32Width, h = ctx->i32Height;
        const MTMMatrix3 M = mul(tr(Ra), Rb);
        MatchPointList l{};
        for (int32_t gy = 1; gy <= 5 && l.i32Count < count; ++gy)
            for (int32_t gx = 1; gx <= 7 && l.i32Count < count; ++gx) {
                // Seven columns and five rows strictly inside the quarter-size frame: w = 640
                // gives x = 20, 40 up to 140, and h = 480 gives y = 20 up to 100.
                const int32_t xb = gx * (w / 4) / 8, yb = gy * (h / 4) / 6;
                // Quarter-size coordinates are scaled by 4 and centred on the full frame. The
                // camera looks along -z, hence -f.
                const MTMVector3 v{{4.0 * xb - (w - 1) / 2.0, 4.0 * yb - (h - 1) / 2.0, -f}};
                MTMVector3 a;
                YRN_MTMMatrixMultipleVector(&a, &M, &v);
                // Such a ray points sideways or behind camera A and has no image there; this also
                // keeps the divisions below away from zero.
                if (a.v[2] >= 0) continue;
                // Projects onto the plane at distance f, then undoes the centring and the factor
                // 4. If M is the identity, a.v[2] is -f and xa comes back as xb.
                const double xa = (-f * a.v[0] / a.v[2] + (w - 1) / 2.0) / 4.0;
                const double ya = (-f * a.v[1] / a.v[2] + (h - 1) / 2.0) / 4.0;
                // Points outside A's frame are skipped, so the list can hold fewer than count
                // entries, or none when the views do not overlap.
                if (xa < 0 || ya < 0 || xa >= w / 4 || ya >= h / 4) continue;
                l.aPoints[l.i32Count++] = MatchPoint{int32_t(std::lround(xa)), int32_t(std::lround(ya)), xb, yb};
            }
        return l;
    }
};

}  // namespace align_test

#endif
