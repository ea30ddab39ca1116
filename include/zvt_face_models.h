/* Face detector model tables, exported read-only. Plain C.
 *
 * Every table is an array of 32-bit little-endian words. Word 0 is the table's size in bytes, word
 * 1 the stage count, words 2 and 3 the window width and height (20, 20); the stages follow.
 *
 * LUT Haar stage: 13 words (feature count n, counts of kinds 1 to 11, stage threshold); n feature
 * records grouped by kind, each two rectangles (three for kind 5) of one word each (bytes x, y,
 * width, height, x lowest) then the LUT offset word and the LUT scale; the 48-entry i16 LUTs of
 * the kind-1 and kind-5 features; then those of the other features (absent in a mirrored table).
 *
 * Sparse stage: 6 words (feature count n, stage threshold, counts of kinds 1 to 4); the point words
 * (k per kind-k feature, two u16 points each, the first in the low half: x bits 0-4, y bits 5-9,
 * level bits 10-15); n pairs {LUT offset, LUT scale}; n 48-entry i16 LUTs (the pairs and LUTs are
 * absent in a mirrored table).
 *
 * A mirrored table ("n" or "_mirror" in the name) is loaded with its partner, the same name without
 * the marker. Several names share one table (see README, "Model data"). */
#ifndef ZVT_FACE_MODELS_H
#define ZVT_FACE_MODELS_H

#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* LUT Haar tables: frontal, head turned (and its mirror), head tilted (and its mirror). */
extern ZVT_API_VAR const uint32_t qzFaceModelTable[];
extern ZVT_API_VAR const uint32_t qzFaceModelTableyaw60[];
extern ZVT_API_VAR const uint32_t qzFaceModelTableyawn60[];
extern ZVT_API_VAR const uint32_t qzFaceModelTableRoll30[];
extern ZVT_API_VAR const uint32_t qzFaceModelTableRolln30[];

/* Sparse tables loaded by the engine. */
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_P365[];
extern ZVT_API_VAR const uint32_t qzFaceSparseModelTableyaw60[];
extern ZVT_API_VAR const uint32_t qzFaceSparseModelTableyawn60[];
extern ZVT_API_VAR const uint32_t qzFaceSparseModelTableRoll30[];
extern ZVT_API_VAR const uint32_t qzFaceSparseModelTableRolln30[];

/* Sparse tables that nothing loads. */
extern ZVT_API_VAR const uint32_t qzFaceSparseModelTable[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTableyaw60[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTableyawn60[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTableRoll30[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTableRolln30[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_Roll_30[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_Roll_30_mirror[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_Roll_n30[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_90[];
extern ZVT_API_VAR const uint32_t qzSmallFaceSparseModelTable_YAW_90_mirror[];

ZVT_EXTERN_C_END

#endif
