/* Platform services: memory managers and locked pools, locks, threads, events, the task pool,
 * time stamps and debug dump files. Plain C. */
#ifndef ZVT_PLATFORM_H
#define ZVT_PLATFORM_H

#include <pthread.h>

#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Memory manager ---- */

/* 8 bytes in front of every block of a manager. */
typedef struct MMemBlockHeader {
    uint32_t u32BlockSize; /* payload bytes behind the header */
    uint32_t u32InUse;     /* 1 handed out, 0 free */
} MMemBlockHeader;

ZVT_API MMemMgr MMemMgrCreate(void* pBuffer, uint32_t size);
ZVT_API void MMemMgrDestroy(MMemMgr hMemMgr);
ZVT_API void* MMemAlloc(MMemMgr hMemMgr, uint32_t size);
ZVT_API void MMemFree(MMemMgr hMemMgr, void* p);
ZVT_API void* MMemRealloc(MMemMgr hMemMgr, void* p, uint32_t size);
ZVT_API void* MMemAllocStatic(MMemMgr hMemMgr, uint32_t size);
ZVT_API void MMemFreeStatic(MMemMgr hMemMgr, void* p);
ZVT_API void* MMemReallocStatic(MMemMgr hMemMgr, void* p, uint32_t size);
ZVT_API uint32_t GetMaxAllocMemSize(MMemMgr hMemMgr);
ZVT_API void* MMemSet(void* dst, int32_t value, uint32_t size);
ZVT_API void* MMemCpy(void* dst, const void* src, uint32_t size);
ZVT_API void* MMemMove(void* dst, const void* src, uint32_t size);
ZVT_API int32_t MMemCmp(const void* a, const void* b, uint32_t size);

/* ---- Locks, threads, events ---- */

/* A non-recursive lock stored by value in the caller's storage. */
typedef pthread_mutex_t SynVariable;

/* A started thread, 0 for none; wide enough for the platform's thread identifier. */
typedef uintptr_t MThread;
typedef void* (*MThreadProc)(void* arg);

/* Auto-reset event holding at most one signal; only an infinite wait (-1) blocks. */
typedef struct MEventRecord* MEvent;

ZVT_API int InitSynVariable(SynVariable* lock);
ZVT_API int LockSynVariable(SynVariable* lock);
ZVT_API int UnLockSynVariable(SynVariable* lock);
ZVT_API int UnSynVariable(SynVariable* lock);

ZVT_API MThread ZVTMThreadCreate(MThreadProc entry, void* arg);
ZVT_API uint32_t ZVTMThreadExit(MThread t);
ZVT_API uint32_t ZVTMThreadDestory(MThread t);
ZVT_API MEvent ZVTMEventCreate(uint32_t reserved);
ZVT_API int32_t ZVTMEventSignal(MEvent e);
ZVT_API int32_t ZVTMEventWait(MEvent e, int32_t timeout);
ZVT_API uint32_t ZVTMEventDestroy(MEvent e);

ZVT_API MThread YRN_MThreadCreate(MThreadProc entry, void* arg);
ZVT_API uint32_t YRN_MThreadExit(MThread t);
ZVT_API uint32_t YRN_MThreadDestory(MThread t);
ZVT_API MEvent YRN_MEventCreate(uint32_t reserved);
ZVT_API int32_t YRN_MEventSignal(MEvent e);
ZVT_API int32_t YRN_MEventWait(MEvent e, int32_t timeout);
ZVT_API uint32_t YRN_MEventDestroy(MEvent e);

/* ---- Task pool ---- */

typedef void (*McvTaskFunc)(void* arg);

typedef struct McvTask {
    McvTaskFunc fn;
    void* arg;
    int32_t id;
} McvTask;

/* Up to 16 workers and a ring of 32 pending tasks; the record is opaque to callers. */
typedef struct McvParallelEngine McvParallelEngine;

ZVT_API McvParallelEngine* mcvParallelInit(MMemMgr mem, uint32_t threads);
ZVT_API int32_t mcvAddTask(McvParallelEngine* pool, McvTaskFunc fn, void* arg);
/* Blocks until the task has finished; one that no worker has started yet runs on the calling thread. */
ZVT_API int32_t mcvWaitTask(McvParallelEngine* pool, int32_t id);
ZVT_API int32_t mcvParallelUninit(McvParallelEngine* pool);
ZVT_API uint32_t mcvParallelEngineCores(McvParallelEngine* pool);
ZVT_API void* mcvMemAlloc(MMemMgr mem, uint32_t size);
ZVT_API void mcvMemFree(MMemMgr mem, void* p);
ZVT_API void mcvTryFireCpu(McvParallelEngine* pool);
ZVT_API void mcvTryRestoreCpu(McvParallelEngine* pool);

/* ---- Locked memory pools (stitch side) ---- */

/* Head of a locked pool, laid at the start of the pool's buffer; the manager follows it. */
typedef struct PoolHeader {
    MMemMgr hMemMgr;
    SynVariable lock;
} PoolHeader;

ZVT_API PoolHeader* MMemMgrCreate_EX(void* pBuffer, uint32_t size);
ZVT_API void MMemMgrDestroy_EX(PoolHeader* pool);
ZVT_API void* MMemAlloc_EX(PoolHeader* pool, uint32_t size);
ZVT_API void MMemFree_EX(PoolHeader* pool, void* p);
ZVT_API void* MMemRealloc_EX(PoolHeader* pool, void* p, uint32_t size);
ZVT_API MMemMgr MMemMgrCreate_ORG(void* pBuffer, uint32_t size);
ZVT_API void MMemMgrDestroy_ORG(MMemMgr hMemMgr);
ZVT_API void* MMemAlloc_ORG(MMemMgr hMemMgr, uint32_t size);
ZVT_API void MMemFree_ORG(MMemMgr hMemMgr, void* p);
ZVT_API void* MMemRealloc_ORG(MMemMgr hMemMgr, void* p, uint32_t size);
/* Memory-tracking hooks: present for callers, they do nothing. */
ZVT_API void PintMemInfo_Ex(void);
ZVT_API void AddMemInfor_Ex(void* p, uint32_t size, const char* file, int32_t line);
ZVT_API void SetFreedFlag(void* p);
ZVT_API void FreeMemInfo(void);

/* ---- Time stamps and debug dump files ---- */

#define ZVT_FILE_MODE_READ 1
#define ZVT_FILE_MODE_WRITE 2
#define ZVT_FILE_MODE_APPEND 3

ZVT_API uint32_t gettime(void);
ZVT_API uint32_t get_time_stamp(uint32_t* stamp);
ZVT_API uint32_t calc_time(uint32_t a, uint32_t b, uint32_t* difference);
ZVT_API void get_present_time(char* text);
ZVT_API char* idbgDefaultRawSuffix(char* suffix, uint32_t format);
ZVT_API uint32_t idbgGetFullRawdataFileName(char* fileName, const char* folder, const char* name,
                                            const char* suffix, uint32_t withSize, uint32_t format,
                                            int32_t width, int32_t height, const int32_t* pitches);
ZVT_API uint32_t mCreateDirectory(const char* folder);
ZVT_API uint32_t file_io_txt(const char* folder, const char* name, const char* suffix, char* text,
                             int32_t mode);
ZVT_API uint32_t file_io_rawdata(const char* folder, const char* name, const char* suffix,
                                 uint32_t format, uint8_t** planes, int32_t width, int32_t height,
                                 const int32_t* pitches, uint32_t withSize, int32_t mode);
ZVT_API uint32_t file_dumplog(const char* folder, const char* name, const char* suffix,
                              const char* text);

/* ---- Sensor feed ----
 * Where the platform has no sensor service (Linux hosts, tests), the library's own service stands in
 * for it: one gyroscope and one accelerometer whose samples the host pushes. On Android the
 * platform's service runs and these calls do nothing. */

#define ZVT_SENSOR_ACCELEROMETER 1
#define ZVT_SENSOR_GYROSCOPE 4

typedef struct ZVTSensorFeedStatus {
    int32_t i32QueueCount;          /* event queues open */
    int32_t bGyroscopeEnabled;      /* enabled on some queue */
    int32_t bAccelerometerEnabled;
    int32_t i32GyroscopeRateUs;     /* last event rate set, microseconds (0 before any) */
    int32_t i32AccelerometerRateUs;
    int32_t i32PendingEvents;       /* pushed, not yet read */
} ZVTSensorFeedStatus;

/* Which parts of the service exist (all do by default); read when a reader sets up. */
ZVT_API void ZVTSensorFeed_Configure(int32_t bService, int32_t bGyroscope, int32_t bAccelerometer);
/* One sample (type, time stamp in ns, three values: rad/s or m/s^2) to every queue on which that
 * sensor is enabled; returns the number of queues that took it. */
ZVT_API int32_t ZVTSensorFeed_Push(int32_t type, int64_t i64StampNs, float x, float y, float z);
/* Waits until a queue exists with every present sensor enabled at its rate: 1, or 0 after timeoutMs
 * (negative: no time-out). */
ZVT_API int32_t ZVTSensorFeed_WaitQueue(int32_t timeoutMs);
ZVT_API void ZVTSensorFeed_GetStatus(ZVTSensorFeedStatus* pStatus);
/* Both sensors present again, rates cleared, waiting events dropped. */
ZVT_API void ZVTSensorFeed_Reset(void);

ZVT_EXTERN_C_END

#endif
