// The stitch engine's context and per-capture records, shared by the engine core, registration,
// projection and compositing. Capture index k (0 .. nMaxImageCount - 1, at most 29) addresses the
// parallel tables: record k, info k, image k, slot k, scan region k and face table entry k.
//
// The host thread and the worker share the context; the words both read and write (state, counts,
// worker error, finished, align failed, count, projected count) are sequentially consistent atomics. Create the context
// value-initialised (`new (block) DRML_Context{}`): every field starts at zero.
#ifndef ZVT_STITCHENGINE_ZVT_DRML_CONTEXT_H
#define ZVT_STITCHENGINE_ZVT_DRML_CONTEXT_H

#include <atomic>
#include <cstdint>

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

// Records of other modules, reached only through pointers here.
typedef struct HVX_FaceResult HVX_FaceResult;
typedef struct GAT_Handle GAT_Handle;
typedef struct ORBObject ORBObject;
typedef struct FaceEngineWrapper FaceEngineWrapper;
typedef struct SBMImageAndMaskBlock SBMImageAndMaskBlock;

constexpr int32_t DRML_MAX_CAPTURES = 30;

// ---- Capture-target rings ----

struct PSMVec3f {
    float x, y, z;
};

struct PSMVec3d {
    double x, y, z;
};

struct PSMTargetPair {
    int32_t i32Target;
    int32_t i32Ring;
};

constexpr int32_t PSM_MAX_NEXT = 4;

// Target states.
constexpr uint8_t PSM_TARGET_OPEN = 0;
constexpr uint8_t PSM_TARGET_NEXT = 1;
constexpr uint8_t PSM_TARGET_TAKEN = 2;

struct PSMTargetPointersCircle {
    float fMiddleSpacing;  // pi/8 width sweep, pi/10 height sweep
    float fRingStep;
    float fRadius;          // focal length in pixels
    int32_t i32MiddleCount;  // 16 or 20
    int32_t i32RingCount;    // 7 or 5
    int32_t i32MiddleRing;   // 3 or 2
    int32_t i32TotalTargets;  // 22 or 24
    int32_t* pi32Counts;      // targets per ring
    float* pfSpacings;        // angle between targets per ring
    PSMVec3f** ppAngles;      // per ring, per target {a, b, 0}
    PSMVec3f** ppPoints;      // per ring, per target the direction on the sphere
    uint8_t** ppu8States;     // per ring, per target PSM_TARGET_*
    PSMTargetPair aNextPairs[PSM_MAX_NEXT];
};

struct PSMTargetState {
    void* apPreviewGrids[31];
    int32_t i32GridColumns;
    int32_t i32GridRows;
    PSMVec3d aNextPoints[PSM_MAX_NEXT];
    int32_t i32NextCount;
    int32_t i32Matched;  // index into the next targets the next capture takes, -1 for none
    PSMTargetPair aPlacements[DRML_MAX_CAPTURES];
};

// ---- Per-capture records ----

// Per-capture correction grid of the sphere projection.
struct DRML_OffsetGrid {
    QimrImage* pImage;
    int16_t* pi16Grid;  // gw x gh cells, row-major
    int16_t* pi16Line;  // one entry per destination pixel of a line
    int32_t i32GridWidth;
    int32_t i32GridHeight;
};

struct DRML_FrameRecord {
    QimrPyramid pPyramid;            // levels 0 .. L-1; level 0 is the capture's own luma
    MatchPointList aMatchLists[4];   // dir 1 match, dir 0 match, dir 1 foreground, dir 0 foreground
    int32_t ai32FrameSize[4];        // width, height, width, height
    int32_t ai32FixedRotation[9];    // Q12
    int32_t ai32FixedForegroundRotation[9];  // Q12
    MTMMatrix3 mLevelledRotation;
    MTMMatrix3 amRelativeRotation[2];  // dir 1, dir 0
    double afMatchValue[2];            // dir 1, dir 0
    int32_t i32LumaOffset;
    int32_t ai32LumaDiff[2];
    QimrRect arcOverlap[4];  // dir 1: in A (previous), in B (this); dir 0: the same
    QimrRect rcProjected;
    int32_t ai32LinkIds[4];  // -1 for none
    DRML_OffsetGrid offsetGrid;
    MTMMatrix3 mForegroundRotation;
    MTMMatrix3 mGlobalRotation;
    MTMMatrix3 mInputRotation;
    HVX_FaceResult* pFaceResult;
    HVX_FaceResult* pSecondFaceResult;
    int32_t i32DeviationWord;
    double fTheta;
};

struct DRML_FrameInfo {
    int32_t ai32RefinedOffsets[2];
    int32_t ai32Position[2];
    int32_t ai32SecondPosition[2];
    int32_t i32MatchedCapture;
    int32_t i32SelectCount;
    float afAngles[3];
    float afWrappedAngles[3];
    PSMVec3d aNextTargets[PSM_MAX_NEXT];
    int32_t i32NextCount;
    PSMTargetPair aNextPairs[PSM_MAX_NEXT];
    QimrRect rcPanorama;
    int32_t i32TargetIndex;
    int32_t i32Ring;
    MTMMatrix3 mInputRotation;
};

struct MLMLayoutCtx {
    int32_t i32LevelShift;
    int32_t i32Circumference;  // (i32)(0.5 + 2 pi f) rounded down to a multiple of 4
    double fRadius;            // circumference / 2 pi
    QimrRect rcCrop;
    QimrRect rcCanvas;
    SRMScanRegion* pScanRegions;    // 30 entries
    SRMScanRegion* apBodyRegions[DRML_MAX_CAPTURES];  // per capture an array of regions
    int32_t ai32BodyRegionCounts[DRML_MAX_CAPTURES];
    HVX_FaceResult* pFaces;  // 30 entries, room for 8 faces each, panorama coordinates
    DRML_Context* pContext;
};

struct ProjectWeightsList {
    int32_t* pi32Ids;  // nMaxImageCount entries
    int32_t i32Count;
    int16_t** ppi16Maps;  // 32 entries: half-resolution weight maps, pitch = width
    int32_t* pi32Norms;   // 32 entries
    int32_t* pi32Widths;  // 32 entries
    int32_t* pi32Heights;  // 32 entries
};

// A capture counts as projected when both block and mask are set.
struct ProjectedImageSlot {
    SBMImageAndMaskBlock* pBlock;
    int32_t i32BlockSize;
    MMBitMask* pMask;  // inside the block
};

struct DRML_WorkerArg {
    DRML_Context* pContext;
    MEvent pDoneEvent;
    MEvent pImageEvent;  // the context's
};

struct DRML_FeaturePair {
    int32_t i32First;
    int32_t i32Second;
};

struct DRML_Offset {
    int32_t x;
    int32_t y;
};

struct DRML_Context {
    PoolHeader* pEnginePool;
    QimrImage* pResult;
    int32_t i32ResultBytes;
    QimrRect rcCrop;
    DRML_FrameRecord* pRecords;
    MTMMatrix3* pRotationScratch;
    int32_t i32ProjectionMode;  // 0 width-sweep cylinder, 1 height-sweep cylinder, 2 sphere
    int32_t i32Surface;         // 1 cylinder, 2 sphere
    uint32_t u32PixelFormat;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32SecondWidth;
    int32_t i32SecondHeight;
    QimrImage* apImages[DRML_MAX_CAPTURES];
    void* pWorkBlock;
    PoolHeader* pWorkPool;
    std::atomic<int32_t> i32Count;
    int32_t i32PyramidLevels;
    QimrRect rcRectangleOut;  // stays zero
    int32_t i32LengthOut;
    double fFocalLength;
    double fInitialFocalLength;
    double fSweepAngle;
    double fCrossAngle;
    MTMMatrix3 mSelectionRotation;
    float afPreviousAngles[3];
    int32_t i32SelectCalls;
    float afOffsetAccumulators[2];
    DRML_FrameInfo* pFrameInfos;
    int32_t i32LastRow;
    int32_t** ppi32RowLists;
    int32_t* pi32RowCounts;
    int32_t* pi32RowStarts;
    PSMTargetState* pTargetState;
    float afInputRotation[9];
    int32_t i32LumaPlaneFlag;
    int32_t i32VerticalFlag;
    void* pUserData;
    YRN_ProgressCallback fnProgress;
    DRML_FeaturePair aFeaturePairs[DRML_MAX_CAPTURES];
    int32_t i32FeaturePairCount;
    int32_t i32FeatureLevel;
    int32_t i32StartRow;
    int32_t i32SelectFlag;
    int32_t bVert;
    int32_t i32CropFlag;
    int32_t i32HorizontalFlag;
    int32_t bOneSided;
    std::atomic<int32_t> i32AlignFailed;
    std::atomic<int32_t> i32ProjectedCount;
    PSMTargetPointersCircle targetRings;
    float afReferenceAngles[3];
    float afCurrentDelta[3];
    float afPreviousDelta[3];
    MThread hWorkerThread;
    DRML_WorkerArg* pWorkerArg;
    int32_t i32WorkerLoops;
    std::atomic<int32_t> i32WorkerError;
    int32_t* pi32RenderJobs;
    int32_t* pi32RenderPositions;
    int32_t i32NextRenderJob;
    ProjectedImageSlot* pSlots;
    SynVariable lock;
    std::atomic<int32_t> i32State;  // 1, 2, 16, 17, 18
    std::atomic<int32_t> i32WorkerFinished;
    std::atomic<int32_t> i32Processed;
    std::atomic<int32_t> i32Queued;
    MTMMatrix3 mReferenceInverse;
    MTMMatrix3 mCurrentRelativeRotation;
    int32_t i32GridShift;
    GAT_Handle* pAlignmentStore;
    int32_t i32BundleAdjusted;
    ORBObject* pFeatureObject;
    int32_t i32MisalignFlag;
    int32_t i32FirstDeviationLimit;   // 120
    int32_t i32SecondDeviationLimit;  // 100
    FaceEngineWrapper* pFaceDetector;
    FaceEngineWrapper* pOutlineTracker;
    MEvent pImageEvent;
    MLMLayoutCtx* pLayout;
    uint8_t* pu8ResultPixels;
    int32_t nMaxImageCount;
    double* pfGammaValues;
    ProjectWeightsList projectWeights;
    int32_t ai32UndoList[DRML_MAX_CAPTURES];
    int32_t i32UndoCount;
    DRML_Offset aOffsets[DRML_MAX_CAPTURES];
    // The engine's image slots: a copy the context frees is cleared there too.
    QimrImage** ppHostSlots;
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "shared words are lock-free");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(QimrImage) == 44, "image descriptor of the 32-bit target");
static_assert(sizeof(MMBitMask) == 36, "mask header of the 32-bit target");
static_assert(sizeof(PSMTargetPair) == 8 && sizeof(DRML_FeaturePair) * DRML_MAX_CAPTURES == 240,
              "feature table of 240 bytes");
#endif

#endif
