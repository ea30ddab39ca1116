/* Projection: point transforms between a frame's image plane and the panorama surface, and the
 * image warp through a coordinate callback. Plain C. */
#ifndef ZVT_PROJECTION_H
#define ZVT_PROJECTION_H

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* Projection modes of the engine; any other mode is the sphere. */
#define YRN_PROJMODE_HORZ_CYLINDER 0
#define YRN_PROJMODE_VERT_CYLINDER 1

/* ---- Point transforms (Film: the frame's image plane, Picture: the panorama surface) ---- */

/* x, y in Q12: on the image plane relative to the frame centre ((W - 1) / 2, (H - 1) / 2), x right,
 * y down; on the surface the unrolled surface coordinates, 0 at the panorama's forward direction.
 * f is the Q12 focal length of the plane or radius of the surface the point belongs to. */
typedef struct PTMPoint {
    int32_t x;
    int32_t y;
    int32_t f;
} PTMPoint;

/* out->f must hold the target plane's focal length or surface radius; x and y of out are written.
 * m holds the frame's rotation in row-major Q12 (camera rays to panorama rays). Film2Picture
 * applies it, Picture2Film its transpose. */
typedef int32_t (*PTMTransformFunc)(PTMPoint* out, const PTMPoint* in, const int32_t* m);

/* Cylinders: 1 when mapped; 0 with out untouched when the rotated depth is 0, a radius or focal
 * length is 0, or a result does not fit 32 bits. Spheres: 0 with out untouched at depth 0, else 1;
 * callers may ignore it. Surface angles along the wrap axis run from 0 to 2 pi times the radius. */
ZVT_API int32_t YRN_PTMPicture2Film_Vert_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMPicture2Film_Horz_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMPicture2Film_Vert_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMPicture2Film_Horz_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMFilm2Picture_Vert_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMFilm2Picture_Horz_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMFilm2Picture_Vert_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);
ZVT_API int32_t YRN_PTMFilm2Picture_Horz_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m);

/* ---- Cylinder projection of one frame ---- */

struct DRML_FrameRecord;
struct MLMLayoutCtx;
struct SBMImageAndMaskBlock;

/* Render frame k (src, record rec) onto the layout's cylinder inside its scan region: luma bilinear
 * plus the record's luma offset, chroma from the nearest pair, a one-bit coverage mask (least
 * significant bit first). Pixels whose ray lies behind the camera, whose source position is not in
 * the frame (integer part 0 .. W - 2, 0 .. H - 2) or does not fit are left uncovered (luma 0, chroma
 * 128, bit clear). Formats NV12, NV21, I420, YUYV, YVYU; any other gives MERR_NONE with nothing done.
 * The ForMT operations lay out the caller's block (SBMImageAndMaskBlockSize bytes) through
 * SBMAllocImageAndMaskForMT, write *maskOut and ignore the progress range; the vertical one blends
 * the frame's rotation with its foreground rotation by the context's project-weights map of frame k.
 * The plain operations allocate image and mask from the engine pool (*imageOut, *maskOut; the
 * caller frees them as YRN_SBMAllocImageAndMask says) and report progress start .. end through the
 * engine's callback. Result: the layout's code, the callback's non-zero answer, else MERR_NONE. */
ZVT_API int32_t YRN_PMMProject2CylinderVertForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                                 const QimrImage* src, const struct DRML_FrameRecord* rec,
                                                 struct MLMLayoutCtx* layout, int32_t k,
                                                 int32_t progressStart, int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2CylinderHorzForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                                 const QimrImage* src, const struct DRML_FrameRecord* rec,
                                                 struct MLMLayoutCtx* layout, int32_t k,
                                                 int32_t progressStart, int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2CylinderVert(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                            const struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout,
                                            int32_t k, int32_t progressStart, int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2CylinderHorz(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                            const struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout,
                                            int32_t k, int32_t progressStart, int32_t progressEnd);

/* ---- Image warp through a coordinate callback ---- */

/* Writes the source position (source pixels) of destination position (dstX, dstY). */
typedef void (*TransformImageMapFunc)(float* srcX, float* srcY, float dstX, float dstY, void* user);

/* Warps src into dst (same format: 0x701, 0x501, 0x601, 0x801, 0x802) inside rect (null: the whole
 * destination; clipped to it), evaluating fn on a 32-pixel grid; luma bilinear, chroma nearest.
 * Destination pixels whose source position falls outside the source keep their value.
 * MERR_UNSUPPORTED_FORMAT for differing or other formats, odd rectangle sides in the 4:2:0 and
 * packed formats or an odd I420 luma pitch; MERR_INVALID_PARAM for a null image or fn;
 * MERR_NO_MEMORY when the grid cannot be allocated from pool; else MERR_NONE. */
ZVT_API int32_t TransformImage_MultiColors(TransformImageMapFunc fn, void* user, const QimrImage* src,
                                           QimrImage* dst, const QimrRect* rect, PoolHeader* pool);

/* ---- Projection pixel helpers ---- */

/* Bilinear luma (8-bit weights) at Q12 (sx, sy) with cell (x0, y0) = (sx >> 12, sy >> 12), through the
 * tone table (null: identity), plus offsets[index] (null: 0), clamped to 0 .. 255 into *out; *chroma
 * gets the chroma pair's address (plane 1, luma pitch). The cell is read without bounds tests. The
 * second i32 is not read. The two names are the same operation. */
ZVT_API void PMMSampleLumaLutVert(int32_t* out, uint8_t** chroma, const QimrImage* src, int32_t sx, int32_t sy,
                                  int32_t x0, int32_t y0, const int16_t* offsets, int32_t index, int32_t unused,
                                  const uint8_t* table);
ZVT_API void PMMSampleLumaLutHorz(int32_t* out, uint8_t** chroma, const QimrImage* src, int32_t sx, int32_t sy,
                                  int32_t x0, int32_t y0, const int16_t* offsets, int32_t index, int32_t unused,
                                  const uint8_t* table);

/* One NV12 destination row along source positions (x + i dx, y + i dy), fixed point with `shift`
 * fraction bits (0 .. 30): luma bilinear plus lumaOffset, clamped; mask bit firstBit + i of maskRow
 * set. The bounded warp skips positions whose integer part is outside 0 .. width - 3, 0 .. height - 3
 * and copies chroma to even destination chroma addresses; the fast warp tests nothing, renders
 * exactly count pixels and copies pixel 2j's chroma pair to destination pair j (its chroma pointer
 * rounded down to even). */
ZVT_API void s_TransformImageROI_line_in_fast_NV12_Mask(uint8_t* dstLuma, uint8_t* dstChroma, int32_t x, int32_t y,
                                                        const uint8_t* srcLuma, const uint8_t* srcChroma,
                                                        int32_t srcPitch, int32_t dx, int32_t dy, int32_t count,
                                                        int32_t shift, int32_t copyChroma, uint8_t* maskBits,
                                                        int32_t maskRow, int32_t maskPitch, int32_t firstBit,
                                                        int32_t lumaOffset);
ZVT_API void s_TransformImageROI_line_in_NV12_Mask(uint8_t* dstLuma, uint8_t* dstChroma, int32_t x, int32_t y,
                                                   const uint8_t* srcLuma, const uint8_t* srcChroma,
                                                   int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                                   int32_t dx, int32_t dy, int32_t count, int32_t shift,
                                                   int32_t copyChroma, uint8_t* maskBits, int32_t maskRow,
                                                   int32_t maskPitch, int32_t firstBit, int32_t lumaOffset);

/* Expands a gw x gh grid of offsets (cells of 2^s pixels, s 0 .. 15, fraction t 0 .. 2^s across the
 * cell) along grid column c (Column) or row r (Row) into out[start .. end], out indexed by position:
 * positions from max(start, 0) up to the grid's last cell are interpolated, positions before 0 take
 * out[0] and those past the grid, end included, the last computed value. Nothing is read outside the
 * grid; when no position lies inside it nothing is written. */
ZVT_API void PMMInterpOffsetColumn(int16_t* out, int32_t start, int32_t end, int32_t c, const int16_t* grid,
                                   int32_t gw, int32_t gh, int32_t t, int32_t s);
ZVT_API void PMMInterpOffsetRow(int16_t* out, int32_t start, int32_t end, int32_t r, const int16_t* grid,
                                int32_t gw, int32_t gh, int32_t t, int32_t s);

/* ---- Render worker ---- */

/* The worker's argument: the layout (its context holds the job list, slots, images, records and
 * lock), the capture index of each slot, and the event signalled when the worker ends. */
typedef struct PMMRenderThreadArg {
    struct MLMLayoutCtx* pLayout;
    const int32_t* pi32SlotCaptures;
    MEvent* pDoneEvent;
} PMMRenderThreadArg;

/* Takes jobs (slot indices) off the context's render job list under its lock until a negative job
 * (left in place for the other workers) or a slot without block, rendering each capture with a non-empty scan region into its slot's block
 * by the context's surface and mode and setting the slot's mask to the one laid out. Progress range
 * per job at blend position p of n captures: 100 (p - 1) / (n - 1) and 9/10 of the way to
 * 100 p / (n - 1); (0, 0) for n = 1. Returns the event signal's result (MERR_INVALID_PARAM without
 * argument or event). */
ZVT_API int32_t RenderProjectThread(void* arg);

/* ---- Sphere projection runs and edge band (NV12, NV21) ---- */

/* One line of a sphere rendering. Panorama coordinate p runs along the line from i32First to i32Last
 * (both inclusive) at destination indices i32FirstIndex + (p - i32First); i32Line is the line's own
 * destination index (row of a row run, column of a column run). Row runs: pu8Luma, pu8Chroma the
 * starts of luma row i and chroma row i >> 1; column runs: luma byte j of row 0 and the chroma pair
 * at j & ~1 of chroma row 0, stepped by i32Pitch. fLineFactor is r cos(latitude); the line constants
 * m3 k, m4 k, m5 k (rows) or m0 k, m1 k, m2 k (columns), k = trunc(r sin(latitude)). Focal length and
 * radius are Q12. The offset line (null: 0), tone table (null: identity) and position lines (Q12
 * source x and y, written for every sample with depth) are indexed by destination index. */
typedef struct PMMSphereRun {
    uint8_t* pu8Luma;
    uint8_t* pu8Chroma;
    int32_t i32Pitch;
    MMBitMask* pMask;
    const int32_t* pi32Rotation;
    double fLineFactor;
    int64_t ai64LineConst[3];
    const QimrImage* pSource;
    int32_t i32Focal;
    int32_t i32Radius;
    int32_t i32First;
    int32_t i32Last;
    int32_t i32FirstIndex;
    int32_t i32Line;
    int16_t* pi16Offsets;
    const uint8_t* pu8Tone;
    int32_t* pi32PosX;
    int32_t* pi32PosY;
} PMMSphereRun;

/* Exact samples every 16 pixels, an exact tail (from up to 16 pixels before the last sample) where
 * the line's end is not bracketed by covered samples, Q12 interpolation in between; a segment next
 * to a zero-depth sample goes pixel by pixel. The coarse probes accept source cells 1 .. W - 3,
 * 1 .. H - 3 and return how many samples they left unwritten (the row probe keeps pixels already
 * covered); the fine runs take exact samples at 0 .. W - 2, the rest at 1 .. W - 2 (y alike). A null
 * part, a radius <= 0 or a source other than NV12/NV21 renders nothing (count 0). */
ZVT_API int32_t PMMSphereHorzCoarseRow(const PMMSphereRun* run);
ZVT_API int32_t PMMSphereVertCoarseColumn(const PMMSphereRun* run);
ZVT_API void PMMSphereHorzFineRun(const PMMSphereRun* run);
ZVT_API void PMMSphereVertFineRun(const PMMSphereRun* run);

/* Edge band of frame k's rectangle (rows relative to its top, band limit d): the top band renders
 * rows 0, 2, .. <= d over the full width and fills rows 1, 3, .. <= d from their neighbours; the
 * bottom band renders h - 1, h - 3, .. >= d and fills h - 2, h - 4, .. >= d. Rows stay inside the
 * rectangle whatever d is. The position lines (w entries each) are zeroed after every rendered row.
 * The image is *image, or the descriptor at the block's start. */
ZVT_API void PMMSphereHorzEdgeRowPass(QimrImage** image, MMBitMask** mask, const QimrImage* src,
                                      struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout, int32_t k, int32_t d,
                                      int32_t top, int32_t* posX, int32_t* posY, const uint8_t* tone);
ZVT_API void PMMSphereHorzEdgeRowPassForMT(struct SBMImageAndMaskBlock* block, MMBitMask** mask, const QimrImage* src,
                                           struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout, int32_t k,
                                           int32_t d, int32_t top, int32_t* posX, int32_t* posY,
                                           const uint8_t* tone);

/* ---- Sphere projection of one frame ---- */

/* Render frame k onto the layout's sphere inside its scan region, arguments and results as the
 * cylinder operations. NV12/NV21: luma through the tone table of the frame's gamma (the context's
 * table; identity when missing, <= 0 or not finite) plus the record's offset grid expanded into its
 * offset line (MERR_NO_MEMORY without that buffer), lines rendered by the sampled runs, wrapped lines
 * as two runs from the rectangle's edges, the first and last ring's edge band (horizontal sweep).
 * The ForMT members keep their two position lines in the block, which must hold
 * SBMImageAndMaskBlockSizeForSurface(rect, format, horizontal, 2) bytes. Packed and I420: pixel by
 * pixel, luma plus the record's luma offset. */
ZVT_API int32_t YRN_PMMProject2SphereHorzForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                               const QimrImage* src, const struct DRML_FrameRecord* rec,
                                               struct MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                               int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2SphereVertForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                               const QimrImage* src, const struct DRML_FrameRecord* rec,
                                               struct MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                               int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2SphereHorz(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                          const struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout,
                                          int32_t k, int32_t progressStart, int32_t progressEnd);
ZVT_API int32_t YRN_PMMProject2SphereVert(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                          const struct DRML_FrameRecord* rec, struct MLMLayoutCtx* layout,
                                          int32_t k, int32_t progressStart, int32_t progressEnd);

/* ---- Whole-mosaic layout run ---- */

/* Parameters of one layout run, all at the run's level (focal length F / 2^s): circumference
 * C = trunc(2 pi F / 2^s + 0.5), the clamp bounds of the non-wrap coordinate trunc(-5 F / 2^s) and
 * trunc(5 F / 2^s); fFocal is the context's full-size F. */
typedef struct MLMLayoutRunParams {
    int32_t i32LevelShift;
    int32_t i32Circumference;
    double fFocal;
    int32_t i32ClampLow;
    int32_t i32ClampHigh;
    QimrRect* pCanvas;
    SRMScanRegion* pRegions;
    DRML_Context* pContext;
} MLMLayoutRunParams;

/* Q12 (x, y) to pixels into pointOut[0..1]: the wrap coordinate (y for the vertical cylinder or with
 * the context's vertical flag, else x) modulo C keeping the dividend's sign, the other clamped;
 * widens *runMin, *runMax by the wrap coordinate. f is not read. */
ZVT_API void MLMWrapLayoutPoint(int32_t* runMin, int32_t* runMax, int32_t* pointOut, int32_t x, int32_t y,
                                int32_t f, const MLMLayoutRunParams* params);
/* Moves the count points (x, y pairs) of frame b by C along x (Y: along y) when its {min, max} entry
 * minMax[2b..2b+1] lies more than C/2 beyond frame a's, then recomputes b's entry. Nothing moves for
 * a frame without points or a reference without any. */
ZVT_API void MLMUnwrapImagePointsX(int32_t a, int32_t b, int32_t C, int32_t* points, int32_t count,
                                   int32_t* minMax);
ZVT_API void MLMUnwrapImagePointsY(int32_t a, int32_t b, int32_t C, int32_t* points, int32_t count,
                                   int32_t* minMax);
/* Every frame against its neighbours along the relation lists (links for one frame per row). */
ZVT_API void MLMUnwrapMosaicHorizontal(DRML_Context* ctx, int32_t C, int32_t** points, int32_t* counts,
                                       int32_t* minMax);
ZVT_API void MLMUnwrapMosaicVertical(DRML_Context* ctx, int32_t C, int32_t** points, int32_t* counts,
                                     int32_t* minMax);
/* Lays out all n frames of ctx at level shift s (0 .. 15): regions[f] for frame id f, which must
 * hold no spans yet (scan regions from the engine pool, released by the caller; an empty rectangle
 * for a frame wider than three quarters of a turn next to the reference row), the canvas (even
 * origin, sides multiples of 16; empty without regions), each record's projected rectangle, pole
 * caps with their third-array values. Progress 10 j / n after each border frame. MERR_NONE;
 * MERR_NO_MEMORY; the callback's non-zero answer; the scan-region code; MERR_INVALID_PARAM for null
 * or incomplete arguments. */
ZVT_API int32_t YRN_MLMMosaicLayoutRun(SRMScanRegion* regions, QimrRect* canvas, int32_t s, DRML_Context* ctx);

ZVT_EXTERN_C_END

#endif
