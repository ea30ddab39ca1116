// The face engine's working records: the detector's face list and the engine record with its
// settings, images, cascades and detection sequences. Sequences and candidate arrays indexed by
// rotation use entries 1 to 4.
#ifndef ZVT_FACE_DETECT_FACE_ENGINE_RECORDS_H
#define ZVT_FACE_DETECT_FACE_ENGINE_RECORDS_H

#include "zvt_face_detect.h"

// Face-list states.
#define HVX_FACE_EMPTY 0
#define HVX_FACE_ADDED 1
#define HVX_FACE_REPORTED 2

#define HVX_CASCADE_NUM 5
#define HVX_ROTATION_SLOTS 5

struct HVX_FaceList {
    int32_t i32FaceNum;
    HVX_FaceRect* prcFace;  // work-image pixels, inclusive
    int32_t* pi32State;
    int32_t* pi32Checked;
    int32_t* pi32ViewCode;
};

struct HVX_Engine {
    qzMemManager* hBumpMgr;
    QimrImage* pSrcImage;
    uint32_t u32SrcFormat;
    qzImage* pSearchMask;
    qzImage* pVerifyPatch;
    qzImage* pPatchSum;
    qzImage* pSqSumImage;
    qzImage* pSum16Image;
    qzImage* pWorkImage;
    qzImage* apLevelImage[4];
    int32_t i32Scale;
    HVX_FaceResult stResult;
    float fLevelScale;  // work pixels per level pixel
    float fZoomRatio;   // input pixels per work pixel
    int32_t i32OrientPriority;
    int32_t i32InputWidth;
    int32_t i32InputHeight;
    int32_t i32Rotation;
    int32_t i32MaxFaceNum;
    int32_t i32OutPriority;
    int32_t* apCandidate[HVX_ROTATION_SLOTS];
    int32_t ai32CandidateNum[HVX_ROTATION_SLOTS];
    int32_t ai32SurvivorNum[HVX_ROTATION_SLOTS][HVX_CASCADE_NUM];  // carried windows per rotation and cascade
    int32_t i32CandidateCapacity;  // candidate pairs the block holds, carried windows included
    int32_t i32NextLabel;
    int32_t i32WorkWidth;
    int32_t i32WorkHeight;
    int32_t i32LevelWidth;
    int32_t i32LevelHeight;
    int32_t i32ScaleQ10;
    double dScale;
    double dSplitScale;
    double dEndScale;
    int32_t i32LockState;
    qzLUTHidCascade* apLUTCascade[HVX_CASCADE_NUM];
    qzLUTHidSparseCascade* apSparseCascade[HVX_CASCADE_NUM];
    qzSeq* pDetectSeq;
    qzSeq* apRotationSeq[HVX_ROTATION_SLOTS];
    qzSeq* apRemainSeq[HVX_ROTATION_SLOTS];
    qzSeq* pScratchSeq;
    qzSeq* pFaceRectSeq;
    int32_t bCarryLevel;
    qzMemStorage* pStorage;
    // Band maps of the edge-sum helper; creation leaves them null.
    qzImage* pBandMapRow;
    qzImage* pBandMapRowSum;
    qzImage* pBandMapCol;
    qzImage* pBandMapColSum;
};

#endif
