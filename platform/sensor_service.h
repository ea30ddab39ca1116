// The sensor and looper calls the gyroscope reader makes. On Android they are the platform's own;
// elsewhere this library provides a small service of the same shape, fed by the host or by tests
// through the ZVTSensorFeed_* calls of zvt_platform.h.
#ifndef ZVT_PLATFORM_SENSOR_SERVICE_H
#define ZVT_PLATFORM_SENSOR_SERVICE_H

#if defined(__ANDROID__)
#include <android/looper.h>
#include <android/sensor.h>
#else
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ASensorManager ASensorManager;
typedef struct ASensor ASensor;
typedef struct ASensorEventQueue ASensorEventQueue;
typedef struct ALooper ALooper;

enum {
    ASENSOR_TYPE_ACCELEROMETER = 1,
    ASENSOR_TYPE_GYROSCOPE = 4,
};

enum {
    ALOOPER_PREPARE_ALLOW_NON_CALLBACKS = 1,
    ALOOPER_POLL_CALLBACK = -2,
    ALOOPER_POLL_TIMEOUT = -3,
    ALOOPER_EVENT_INPUT = 1,
};

// One sensor sample: the reader uses the type, the time stamp and the first three values.
typedef struct ASensorEvent {
    int32_t version;
    int32_t sensor;
    int32_t type;
    int32_t reserved0;
    int64_t timestamp;
    float data[16];
} ASensorEvent;

typedef int (*ALooper_callbackFunc)(int fd, int events, void* data);

ASensorManager* ASensorManager_getInstance(void);
const ASensor* ASensorManager_getDefaultSensor(ASensorManager* manager, int type);
ASensorEventQueue* ASensorManager_createEventQueue(ASensorManager* manager, ALooper* looper, int ident,
                                                   ALooper_callbackFunc callback, void* data);
int ASensorManager_destroyEventQueue(ASensorManager* manager, ASensorEventQueue* queue);
int ASensorEventQueue_enableSensor(ASensorEventQueue* queue, const ASensor* sensor);
int ASensorEventQueue_disableSensor(ASensorEventQueue* queue, const ASensor* sensor);
int ASensorEventQueue_setEventRate(ASensorEventQueue* queue, const ASensor* sensor, int32_t usec);
ssize_t ASensorEventQueue_getEvents(ASensorEventQueue* queue, ASensorEvent* events, size_t count);

ALooper* ALooper_forThread(void);
ALooper* ALooper_prepare(int opts);
int ALooper_pollOnce(int timeoutMillis, int* outFd, int* outEvents, void** outData);

#ifdef __cplusplus
}
#endif
#endif  // __ANDROID__

#endif
