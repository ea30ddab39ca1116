// Inside the outline tracker: the model record, the tracker record, the rule tables and the
// helpers the fitting stages share.
#ifndef ZVT_FACE_OUTLINE_INTERNAL_H
#define ZVT_FACE_OUTLINE_INTERNAL_H

#include <cstdint>

#include "zvt_face_outline.h"

namespace zvt::fot {

inline constexpr int kPatch = 200;
inline constexpr int kStages = 4;
inline constexpr int kPoints = 37;
inline constexpr int kRegressed = 34;  // landmarks 3..36
inline constexpr int kDescLen = 128;
inline constexpr int kFeatureLen = kPoints * kDescLen + 1;           // 4737, the feature buffer
inline constexpr int kStageRows = 2 * kRegressed;                    // 68
inline constexpr int kStageCols = kRegressed * kDescLen + 1;         // 4353
inline constexpr int kSelected = 24;
inline constexpr int kCheekCoefs = 3 * 2 * kSelected * 2;            // 288
inline constexpr int kScoreLen = kSelected * kDescLen;               // 3072
inline constexpr int32_t kQ20One = 1 << 20;

// The trained part of a model, as pointers; the rule tables are shared by every model.
struct FotModel {
    const int16_t* stage[kStages];  // each [68][4353], row 2j / 2j + 1: x / y of landmark 3 + j
    const float* cheek;             // [3][2][24][2]
    const float* meanShape;         // [37][2], upright, in the 200 x 200 patch
    const int32_t* scoreWeights;    // [24][128]
    const float* yawWeights;        // [24][2]
};

// The stand-in model compiled into the library (zero stages, rank-one cheek map, zero weights).
const FotModel& builtin_model();
// The mean shape the built-in model carries.
extern const float kMeanShape[kPoints * 2];

// Rule tables, computed once into static storage.
struct Tables {
    int16_t ori[256][511];  // [a][g + 255]: integer degrees of atan2(a, g)
    int16_t mag[256][256];  // [gx][gy]: rounded length
    int8_t pos[16][2];      // (cell, weight) per pixel offset in the 16-pixel window
    int8_t orient[360][2];  // (bin, weight) per angle; bin -1 stands for 7
    int8_t wrap[10];
    int32_t bounds[8];
};
const Tables& tables();
inline constexpr int32_t kSmoothKernel[3] = {1, 3, 1};

// Landmarks (of the 37) that the cheek, yaw and score models read.
inline constexpr int kSelectedLandmarks[kSelected] = {3,  5,  7,  9,  11, 13, 15, 17, 19, 20, 21, 22,
                                                      23, 24, 25, 26, 27, 28, 30, 31, 32, 34, 35, 36};

}  // namespace zvt::fot

// One tracker's state; field order as the tracker keeps it.
struct FotTracker {
    int32_t i32PatchSize;
    int32_t i32StageNum;
    int32_t i32FeatureLen;
    int32_t i32PointNum;
    int32_t i32DescLen;
    int32_t i32WinSize;
    int32_t bTracked;
    float fScore;
    float fAngle;
    int32_t i32Square[4];  // left, top, side, side in input-image pixels
    FotImage* pPatch;
    FotImage* pPatchTmp;
    FotImage* pMag;
    FotImage* pOri;
    const int16_t** pStageMatrix;
    int32_t* pi32Feature;
    int32_t* pi32Desc;
    float* pfOffset;
    int64_t* pi64Offset;
    const int32_t* pi32ScoreWeight;
    const int16_t* pi16OriTable;
    QimrPointF* pfMeanShapes;  // 4 x 37, then the five shapes below in the same block
    QimrPointF* pfImageShape;
    QimrPointF* pfShape;
    QimrPointF* pfPrevImageShape;
    QimrPointF* pfMeanShape;
    QimrPointF* pfUprightShape;
    float* pfRotMat;
    // The model the stages, the cheek map, the yaw and the score read.
    const zvt::fot::FotModel* pModel;
    // The block pi64Offset lies in, aligned for 64-bit values on the 32-bit target too.
    void* pOffsetBlock;
};

namespace zvt::fot {

FotTracker* create_one(MMemMgr hMemMgr, const FotModel& model);
FotHandle create(MMemMgr hMemMgr, const FotModel& model);

// Yaw over the model's weights; 0 when the points coincide.
float predict_yaw_with(const float* pfPoints, int32_t n, const float* pfWeights);
// Sideways start shift for a predicted yaw, in patch pixels (-10..10).
int32_t yaw_shift(float fYaw);
// Side of the square norm_face cuts for a rectangle (the enlargement by rotation code included).
void patch_square(int32_t l, int32_t t, int32_t w, int32_t h, int32_t bTracked, int32_t code, int32_t sq[4]);

}  // namespace zvt::fot

#endif
