// Face engine internals shared by the grouping, scanning, driver and interface files, and the
// engine creation over any set of model tables (the built-in set or test cascades).
#ifndef ZVT_FACE_DETECT_FACE_ENGINE_INTERNAL_H
#define ZVT_FACE_DETECT_FACE_ENGINE_INTERNAL_H

#include <cstddef>

#include "face/detect/face_engine_records.h"
#include "zvt_face_detect.h"

namespace zvt_face {

// The ten tables an engine loads, by cascade index (frontal, yaw +60, yaw -60, roll +30,
// roll -30). Entries 2 and 4 are mirrors of 1 and 3. A stage cap above 0 loads only that many
// leading stages of the table (the rest stays in the table, unused).
struct TableSet {
    const void* apLUT[HVX_CASCADE_NUM];
    const void* apSparse[HVX_CASCADE_NUM];
    int32_t ai32LUTStageCap[HVX_CASCADE_NUM];
    int32_t ai32SparseStageCap[HVX_CASCADE_NUM];
};

// The loaders with a stage cap (0 or at least the table's count: all stages). The whole table is
// still checked; only the leading stages are loaded.
qzLUTHidCascade* load_lut_cascade(MMemMgr mem, const qzLUTHidCascade* partner, const void* table, int32_t scales,
                                  int32_t stage_cap);
qzLUTHidSparseCascade* load_sparse_cascade(MMemMgr mem, const qzLUTHidSparseCascade* partner, const void* table,
                                           int32_t scales, int32_t stage_cap);

// The built-in tables with the stage caps that fit the stitch side's budget.
const TableSet& builtin_tables();

// Creation steps, in order; a test can make one of them fail.
enum CreateStep : int32_t {
    kStepEngine = 1,
    kStepResultRects,
    kStepResultCodes,
    kStepFaceList,
    kStepBumpManager,
    kStepImages,
    kStepCascade0,  // ten loads: LUT Haar 0 to 4, then sparse 0 to 4
    kStepHandle = kStepCascade0 + 2 * HVX_CASCADE_NUM,
    kStepCount
};

// HVX_InitialFaceEngine over the given tables; i32FailStep (0 none) makes that step fail as if
// its allocation or load had failed.
int32_t create_engine(MMemMgr mem, HVX_EngineHandle* out, int32_t orient_priority, int32_t scale,
                      int32_t max_faces, const TableSet& tables, int32_t fail_step = 0);

// Detection set-up for an input of width x height (even): rotation, zoom ratio, work size, mask
// size, start and split scales.
void plan_detection(HVX_Engine* e, int32_t width, int32_t height);

// The driver's split scale before the first level.
double first_split(double start, double split);

// One level of the pyramid at e->dScale: its size (with the border when it gets one), Q10 scale,
// window step, and whether it is scanned. N x NH are the level images' sizes.
struct LevelPlan {
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32ScaleQ10;
    int32_t i32Step;
    bool bBordered;
    bool bScan;
};
LevelPlan level_plan(const HVX_Engine* e, int32_t N, int32_t NH);

// Bytes of the bump pool for work size N and the images cut from it.
size_t bump_pool_bytes(int32_t n);

// Clears the search mask under a detection (half resolution).
void clear_mask_under(HVX_Engine* e, const qzDetection& d);
bool append_seq(qzSeq* dst, const qzSeq* src, MMemMgr mem);
// Index of the eligible item first in the out priority's order, -1 when none.
int32_t select_by_priority(const qzDetection* const* items, const uint8_t* eligible, int32_t n, int32_t priority,
                           int32_t work_w, int32_t work_h);
// Clusters src, keeps one per cluster in keep, then the non-nested ones of keep in nonnested
// (which may be src). -1 when the labels cannot be allocated (nothing changed).
int32_t cluster_keep_nest(MMemMgr mem, qzSeq* src, qzSeq* keep, qzSeq* nonnested, int32_t rotation);

// Candidate pairs from apCandidate[r] to the end of the block.
int32_t candidate_room(const HVX_Engine* e, int32_t r);
// True when the current level carries the 10-pixel grey border.
bool level_bordered(const HVX_Engine* e);

}  // namespace zvt_face

#endif
