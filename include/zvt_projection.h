/* Projection: point transforms between a frame's image plane and the panorama surface, and the
 * image warp through a coordinate callback. Plain C. */
#ifndef ZVT_PROJECTION_H
#define ZVT_PROJECTION_H

#include "zvt_image.h"
#include "zvt_platform.h"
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

ZVT_EXTERN_C_END

#endif
