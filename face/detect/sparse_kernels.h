// One sparse stage's LUT sum over 32-bit point offsets: the scan's hot loop. The vector form
// (SSE2 or NEON) gives the same sum as the plain one for every table and window.
#ifndef ZVT_FACE_DETECT_SPARSE_KERNELS_H
#define ZVT_FACE_DETECT_SPARSE_KERNELS_H

#include <cstdint>

#include "zvt_face_detect.h"

namespace zvt_face {

// Features in kind order (1 to 4 points added, as many subtracted), point offsets from px.
int32_t sparse_stage_sum32(const qzLUTHidSparseStage* st, const int32_t* off, int32_t inv, const uint8_t* px);
int32_t sparse_stage_sum32_plain(const qzLUTHidSparseStage* st, const int32_t* off, int32_t inv, const uint8_t* px);

// Sum of lut[48 * i + bin_i] over n features from their point differences d (|d| below 2^15).
int32_t sparse_lut_sum(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv);
int32_t sparse_lut_sum_plain(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut,
                             int32_t inv);

// The stage sums of four windows at once (pixel pointers px[w], inverse deviations inv[w]): the
// point offsets are read once for the four. Each sum equals sparse_stage_sum32_plain's.
void sparse_stage_sum32_x4(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                           const uint8_t* const* px, int32_t* sums);

// The two above without the run-time choice of wider x86 instructions (SSE4.1, AVX2): the SSE2, NEON or
// plain form that every processor of the build's target has.
void sparse_stage_sum32_x4_base(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                const uint8_t* const* px, int32_t* sums);
int32_t sparse_lut_sum_base(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv);

// The stage sums of eight neighbouring windows of one row, at px, px + 1, ..., px + 7 (inverse
// deviations inv[w]): each point's eight pixels are read at once. Each sum equals
// sparse_stage_sum32_plain(st, off, inv[w], px + w).
void sparse_stage_sum32_row8(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                             const uint8_t* px, int32_t* sums);
// The same without the run-time choice of SSE4.1 or AVX2.
void sparse_stage_sum32_row8_base(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                  const uint8_t* px, int32_t* sums);

// The forms the run-time choice of sparse_stage_sum32_x4 and _row8 picks from, each callable where the
// build and processor have it (for tests and benchmarks): false, sums left, where not.
constexpr int32_t kSparseFormBase = 0, kSparseFormSse41 = 1, kSparseFormAvx2 = 2;
bool sparse_stage_sum32_x4_form(int32_t form, const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                const uint8_t* const* px, int32_t* sums);
bool sparse_stage_sum32_row8_form(int32_t form, const qzLUTHidSparseStage* st, const int32_t* off,
                                  const int32_t* inv, const uint8_t* px, int32_t* sums);

// Sixteen neighbouring windows at px, ..., px + 15: each sum equals
// sparse_stage_sum32_plain(st, off, inv[w], px + w). One pass with AVX2, two eight-window calls
// otherwise; sparse_row16_native says which.
void sparse_stage_sum32_row16(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                              const uint8_t* px, int32_t* sums);
bool sparse_row16_native();

// Stages 0 to n - 1 (offsets of rotation index r) over the eight windows at px, ..., px + 7, all
// inside the level: results[w] = -k for the stage k where window w fails first, 1 where it passes
// them all, for the windows whose bit w is set in alive; the others' results are left.
void sparse_run_stages_row8(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                            const uint8_t* px, uint32_t alive, int32_t* results);
// The same without the run-time choice of SSE4.1 or AVX2.
void sparse_run_stages_row8_base(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                                 const uint8_t* px, uint32_t alive, int32_t* results);

// sparse_run_stages_row8 over the sixteen windows at px, ..., px + 15 (bit w of alive for window w):
// one pass with AVX2 (sparse_row16_native), two eight-window runs otherwise.
void sparse_run_stages_row16(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                             const uint8_t* px, uint32_t alive, int32_t* results);

// runSparseClassifier_32shift on n windows (candidate pairs: position, inverse deviation), all
// from the same first stage, evaluated stage by stage over the windows still passing.
void sparse_run_windows(qzLUTHidSparseCascade* c, const int32_t* cand, int32_t n, int32_t rotation, int32_t first,
                        int32_t* results, int32_t* scores);

// runSparseClassifier_32shift's result from stage 0 for the windows at level position p0 + w of one
// row (inverse deviations inv[w]) whose bit w is set in lanes; results[w] of the others is left.
// All eight windows must lie inside the level: their pixels are read.
void sparse_run_row8(qzLUTHidSparseCascade* c, uint32_t p0, const int32_t* inv, uint32_t lanes, int32_t rotation,
                     int32_t* results);

// sparse_run_row8 over the sixteen windows at p0, ..., p0 + 15 (lanes bit w for window w).
void sparse_run_row16(qzLUTHidSparseCascade* c, uint32_t p0, const int32_t* inv, uint32_t lanes, int32_t rotation,
                      int32_t* results);

}  // namespace zvt_face

#endif
