// Scene kit of the render worker tests: an engine context with N NV12 captures (each turned a little
// further), their scan regions, slots with caller blocks and a job list.
#ifndef ZVT_TESTS_RENDER_WORKER_FIXTURE_H
#define ZVT_TESTS_RENDER_WORKER_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "cylinder_projection_fixture.h"

namespace worker_test {

// Owns everything a render worker reaches through raw pointers: the context, layout, records,
// images, slots and job list. The destructor it declares and its unique_ptr members rule out
// copying and moving, which would leave ctx and layout pointing at old storage. For the same
// reason the vectors must keep their size once the constructor has handed out their addresses.
struct Captures {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::vector<DRML_FrameRecord> recs;
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<std::vector<SRMSpan>> rows, cols;
    std::vector<cyl_test::Frame> frames;
    std::vector<std::unique_ptr<cyl_test::Block>> blocks;
    std::vector<ProjectedImageSlot> slots;
    std::vector<int32_t> jobs, positions, slotCaptures;
    MEvent done = nullptr;

    // Slot i holds capture n - 1 - i, so slot and capture indices differ.
    explicit Captures(int32_t n, QimrRect rc = {-24, -16, 24, 16}) : recs(size_t(n)), rows(size_t(n)), cols(size_t(n)) {
        ctx->fFocalLength = 60.0;
        ctx->i32Surface = 1;
        ctx->i32ProjectionMode = YRN_PROJMODE_HORZ_CYLINDER;
        ctx->i32Count = n;
        ctx->nMaxImageCount = n;
        InitSynVariable(&ctx->lock);
        layout->fRadius = 55.0;
        layout->pScanRegions = regions.data();
        layout->pContext = ctx.get();
        ctx->pLayout = layout.get();
        ctx->pRecords = recs.data();
        for (int32_t k = 0; k < n; ++k) {
            frames.push_back(cyl_test::make_frame(
                QIMR_PAF_NV12, 64, 48, 2, [k](int32_t x, int32_t y) { return uint8_t(5 * x + 3 * y + 17 * k); },
                [](int32_t x, int32_t y, int c) { return uint8_t((c ? 140 : 30) + x + y); }));
            // Capture k is turned by 0.04 * k radians about the y axis, and the matrix is stored
            // in fixed point with 4096 as 1.0, cut toward zero. For k = 1, cos 0.04 becomes 4092
            // and sin 0.04 becomes 163.
            const double a = 0.04 * k, c = std::cos(a), s = std::sin(a);
            const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
            for (int i = 0; i < 9; ++i) recs[size_t(k)].ai32FixedRotation[i] = int32_t(std::trunc(m[i] * 4096.0));
            std::copy(recs[size_t(k)].ai32FixedRotation, recs[size_t(k)].ai32FixedRotation + 9,
                      recs[size_t(k)].ai32FixedForegroundRotation);
            set_rect(k, rc);
        }
        // Image addresses are taken in a second loop because push_back on frames may move the
        // earlier elements.
        for (int32_t k = 0; k < n; ++k) ctx->apImages[k] = &frames[size_t(k)].img;
        slots.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            blocks.push_back(std::make_unique<cyl_test::Block>(rc, QIMR_PAF_NV12, true));
            slots[size_t(i)].pBlock = blocks.back()->get();
            slots[size_t(i)].i32BlockSize = int32_t(blocks.back()->size);
            slotCaptures.push_back(n - 1 - i);
        }
        ctx->pSlots = slots.data();
        done = YRN_MEventCreate(0);
    }
    // Workers must have finished by now: the event, the lock and then all the buffers go away.
    ~Captures() {
        YRN_MEventDestroy(done);
        UnSynVariable(&ctx->lock);
    }
    // Spans are inclusive at both ends, hence the - 1: {-24, -16, 24, 16} gives 32 row spans {-24,
    // 23} and 48 column spans {-16, 15}. An empty or reversed side gives no spans instead of a
    // huge size_t. The region pointers are set again after each assign, since it may reallocate.
    void set_rect(int32_t k, QimrRect rc) {
        rows[size_t(k)].assign(size_t(std::max(rc.bottom - rc.top, 0)), SRMSpan{rc.left, rc.right - 1});
        cols[size_t(k)].assign(size_t(std::max(rc.right - rc.left, 0)), SRMSpan{rc.top, rc.bottom - 1});
        regions[size_t(k)].rcRect = rc;
        regions[size_t(k)].pRowSpans = rows[size_t(k)].data();
        regions[size_t(k)].pColSpans = cols[size_t(k)].data();
    }
    // The job list, a negative entry appended; blend positions default to the job's order.
    void set_jobs(std::vector<int32_t> j, std::vector<int32_t> p = {}) {
        if (p.empty())
            for (size_t i = 0; i < j.size(); ++i) p.push_back(int32_t(i));
        jobs = std::move(j);
        jobs.push_back(-1);
        positions = std::move(p);
        // Pads missing positions with -1, so both arrays have an entry for the end marker: jobs
        // {0, 1, 3} become {0, 1, 3, -1} with positions {0, 1, 2, -1}.
        positions.resize(jobs.size(), -1);
        ctx->pi32RenderJobs = jobs.data();
        ctx->pi32RenderPositions = positions.data();
        // The cursor lives in the context, so workers given the same context continue one list; a
        // new list has to start it over.
        ctx->i32NextRenderJob = 0;
    }
    // The argument only borrows from this object. For a second worker the caller replaces
    // pDoneEvent with an event of its own.
    PMMRenderThreadArg arg() { return PMMRenderThreadArg{layout.get(), slotCaptures.data(), &done}; }
};

}  // namespace worker_test

#endif
