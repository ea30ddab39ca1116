// Stages of the de-ghosting blend shared between its files (seam, band, pyramids, pixels, run).
#ifndef ZVT_STITCHENGINE_ZVT_DEGHOST_INTERNAL_H
#define ZVT_STITCHENGINE_ZVT_DEGHOST_INTERNAL_H

#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_compositing.h"

constexpr const char* kDeghostModule = "StitchEngine/ZVT/ZVTDeghostBlend";

// Map values: luma difference 0..255, an uncovered cell, a cell raised over a face.
constexpr uint16_t kDbmInvalid = 65535;
constexpr uint16_t kDbmFace = 1024;
// A path entry for a row that has no column.
constexpr uint16_t kDbmNoColumn = 65535;

inline PoolHeader* dbm_pool(const DBMDeghostBlendCtx* ctx) { return ctx->pContext->pEnginePool; }
void* dbm_alloc(DBMDeghostBlendCtx* ctx, uint32_t bytes);
void dbm_free(DBMDeghostBlendCtx* ctx, void* p);
// True for the five formats the blend handles.
bool dbm_format_supported(uint32_t format);
// Reports percent unless it is 0 or 100 or no callback is set; the callback's answer, else 0.
int32_t dbm_report(DBMDeghostBlendCtx* ctx, int32_t percent);

// Seam path access: first and last map rows, and the column of map row y.
inline int32_t dbm_path_last(const uint16_t* path) { return path[1]; }
inline int32_t dbm_path_first(const uint16_t* path) { return int32_t(path[1]) - (int32_t(path[0]) - 3); }
inline uint16_t& dbm_path_col(uint16_t* path, int32_t y) { return path[2 + (int32_t(path[1]) - y)]; }

// Seam stage.
int32_t DBMCalcDiffMap(DBMDeghostBlendCtx* ctx, uint16_t* map);
// What the face shaping of one pass decided: the table's clipped rectangles and the corridors.
struct DbmShapeTrace {
    int32_t i32Entries;
    int32_t i32Main;
    QimrRect arcClipped[20];
    int32_t i32Corridors;
    QimrRect arcCorridors[20];
};
int32_t DBMCalcDiffMapTraced(DBMDeghostBlendCtx* ctx, uint16_t* map, DbmShapeTrace* trace);
int32_t DBMTransposeMap(DBMDeghostBlendCtx* ctx, uint16_t* map);
int32_t DBMFindSeamPath(DBMDeghostBlendCtx* ctx, const uint16_t* map);
// The middle-path variant's seam on the same map.
int32_t DBMFindMiddlePath(DBMDeghostBlendCtx* ctx, const uint16_t* map);
enum DbmSeamMode { kDbmSeamMain, kDbmSeamWider, kDbmSeamMiddle };
int32_t DBMPrepareSeam(DBMDeghostBlendCtx* ctx, int32_t start, int32_t mid, DbmSeamMode mode);

// Band and pyramids.
int32_t DBMBuildBand(const uint16_t* map, DBMDeghostBlendCtx* ctx);
// Level-0 weights of the band from the row extents.
void DBMLevel0Weights(DBMDeghostBlendCtx* ctx);
int32_t DBMBlendPyramids(DBMDeghostBlendCtx* ctx, int32_t start, int32_t end);
// which: 0 A's pyramid, 1 B's, 2 the weights.
int32_t DBMAllocPyramid(int32_t which, DBMDeghostBlendCtx* ctx);
void DBMFreePyramid(int32_t which, DBMDeghostBlendCtx* ctx);
void DBMFreeAllPyramids(DBMDeghostBlendCtx* ctx);
// Level sizes of the band pyramid.
void dbm_level_size(const DBMDeghostBlendCtx* ctx, int32_t level, int32_t* w, int32_t* h);
int32_t DBMReduceLevel(int16_t* coarse, const int16_t* fine, int32_t w, int32_t h, DBMDeghostBlendCtx* ctx);
int32_t DBMReduceLevel32(int32_t* coarse, const int32_t* fine, int32_t w, int32_t h, DBMDeghostBlendCtx* ctx);
int32_t DBMLaplaceLevel(int16_t* fine, const int16_t* coarse, int32_t w, int32_t h, DBMDeghostBlendCtx* ctx);
// fine += expansion of coarse (the collapse of one level).
int32_t DBMExpandAddLevel32(int32_t* fine, const int32_t* coarse, int32_t w, int32_t h, DBMDeghostBlendCtx* ctx);
int32_t DBMCollapsePyramid(DBMDeghostBlendCtx* ctx, int32_t start, int32_t end);
void DBMReduceRow16(int32_t* out, const int16_t* in, int32_t w, const int32_t* k);
void DBMReduceRow32(int32_t* out, const int32_t* in, int32_t w, const int32_t* k);
void DBMExpandRow16(int32_t* out, const int16_t* in, int32_t cw, const int32_t* k);
void DBMExpandRow32(int32_t* out, const int32_t* in, int32_t cw, const int32_t* k);
// Output of fine row 2i (odd = 0) or 2i + 1 (odd = 1) at column x from expanded rows i - 2 .. i + 2.
int16_t DBMExpandColumn16(const int32_t* const rows[5], int32_t x, int32_t odd, const int32_t* k);
int32_t DBMExpandColumn32(const int32_t* const rows[5], int32_t x, int32_t odd, const int32_t* k);

// Band pixels and the far-side copy.
void DBMLoadBandChannel(DBMDeghostBlendCtx* ctx);
void DBMWriteBandChannel(DBMDeghostBlendCtx* ctx);
void DBMCopySeamSide_Vert(DBMDeghostBlendCtx* ctx);
void DBMCopySeamSide_Horz(DBMDeghostBlendCtx* ctx);
// Copy into B, either walk.
void DBMCopySeamSide_IntoB(DBMDeghostBlendCtx* ctx);

// Frees the seam path, band map and row extents.
void dbm_free_seam(DBMDeghostBlendCtx* ctx);

#endif
