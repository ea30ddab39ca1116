// Gyroscope reader: the sensor queue lives on a thread of its own so that its looper can be
// dispatched on demand; the host only posts commands and reads the sums after a rendezvous.
#include <atomic>
#include <cmath>

#include "platform/sensor_service.h"
#include "platform/zvt_log.h"
#include "zvt_tracking.h"

// Turns gyroscope events into three running angle sums in degrees and a still-or-moving state.
// run_thread_sensor starts a thread, which creates the looper and event queue through init_sensor
// and then sleeps on a semaphore. A poll or stop command wakes it for one looper dispatch, in
// which get_sensor_events drains the queue into the NDKSensor record, and a second semaphore hands
// control back to the host. pSensor names the active reader from init_sensor until release_sensor.
// Start has to come first, and stop ends the thread after releasing the sensors.
NDKSensor* pSensor = nullptr;
SynVariable synVariable;
// 1 while get_sensor_events is running. release_sensor reads it to decide which of the two
// destroys synVariable.
int32_t bInCallback = 0;
// Both semaphores exist only from a start to the end of the matching stop, or to a failed thread
// creation. The host posts this one and the thread posts the other, once per command.
sem_t wait_start_signal;
sem_t wait_finish_signal;
const int32_t MAX_TILTANGLE = 5;
const float MAX_MAGNITUDE = 0.3f;
const float RADIANS_TO_DEGREES = 57.29578f;
const int32_t THRESHOLD_CNT_NOMOVE = 25;
int32_t mFlat = 0;
int32_t mCnt_noMove = 0;

namespace {

constexpr int kLooperIdent = 10;
constexpr int32_t kReleaseRateMs = 400;
constexpr int32_t kWarmUpEvents = 30;
constexpr float kStillRateXY = 0.05f;  // rad/s; below it on x and y the phone counts as still
constexpr float kStillRateZ = 0.03f;

// The queue pointer and the command word are the fields both threads touch outside the
// rendezvous, so they are read and written atomically.
ASensorEventQueue* queue_of(NDKSensor* r) {
    return std::atomic_ref<ASensorEventQueue*>(r->sensorEventQueue).load();
}
void set_queue(NDKSensor* r, ASensorEventQueue* q) {
    std::atomic_ref<ASensorEventQueue*>(r->sensorEventQueue).store(q);
}
int32_t command_of(NDKSensor* r) { return std::atomic_ref<int32_t>(r->i32Command).load(); }
void set_command(NDKSensor* r, int32_t c) { std::atomic_ref<int32_t>(r->i32Command).store(c); }

// One axis: rates within the dead band add nothing.
void integrate(float& sum, float rate, float threshold, uint32_t dtNs) {
    float a = 0.0f;
    // The sign is reversed, so a positive rate lowers the sum. A rate of 0.1 rad/s over 10,000,000
    // ns gives a = -0.001 rad, which the sum takes as about -0.057 degrees.
    if (rate > threshold || rate < -threshold) a = (-rate * static_cast<float>(dtNs)) / 1e9f;
    sum = static_cast<float>(sum + static_cast<double>(a * 180.0f) / M_PI);
}

// The queue has a callback, so get_sensor_events runs inside ALooper_pollOnce on the calling
// thread. i32Period is the timeout in milliseconds.
void poll_looper(NDKSensor* r) {
    uint32_t start = gettime();
    int ident = ALooper_pollOnce(r->i32Period, nullptr, nullptr, nullptr);
    ZVT_LOGE("ALooper_pollOnce total cost %d ms, ident = %d.\n",
             static_cast<int>(gettime() - start), ident);
}

}  // namespace

void run_thread_sensor(NDKSensor* pSensorState, int32_t command) {
    if (!pSensorState) return;
    NDKSensor* r = pSensorState;
    switch (command) {
        case GYRO_CMD_START:
            // A second start is ignored; initialising the semaphores again while a thread waits on
            // them would break the rendezvous.
            if (r->hThread) return;
            // The command, the semaphores and the done event must be in place before the thread
            // exists, since its first steps read the command and wait on wait_start_signal.
            set_command(r, GYRO_CMD_START);
            sem_init(&wait_start_signal, 0, 0);
            sem_init(&wait_finish_signal, 0, 0);
            r->hDoneEvent = ZVTMEventCreate(0);
            r->hThread = ZVTMThreadCreate(get_sensor_data_thread, r);
            if (!r->hThread) {
                // Nothing runs: leave the reader as it was before the start.
                if (r->hDoneEvent) ZVTMEventDestroy(r->hDoneEvent);
                r->hDoneEvent = nullptr;
                sem_destroy(&wait_start_signal);
                sem_destroy(&wait_finish_signal);
                ZVT_LOGE("Create sensor thread failed.\n");
            }
            return;
        case GYRO_CMD_POLL:
            // Start does not wait for the thread's setup, so an early poll may find no queue and
            // returns at once with the sums unchanged.
            if (!r->hThread || !queue_of(r)) return;
            set_command(r, GYRO_CMD_POLL);
            sem_post(&wait_start_signal);
            // One post is answered by one post. When this returns, the dispatch is over and the
            // thread leaves the sums alone until the next command.
            sem_wait(&wait_finish_signal);
            return;
        case GYRO_CMD_STOP:
            if (!r->hThread) return;
            // Stop skips the queue test that poll makes, because the thread must be ended even if
            // its setup failed.
            set_command(r, GYRO_CMD_STOP);
            sem_post(&wait_start_signal);
            sem_wait(&wait_finish_signal);
            // The thread may still be inside its last sem_post: join it before the semaphores go.
            if (r->hDoneEvent) ZVTMEventWait(r->hDoneEvent, -1);
            ZVTMThreadDestory(r->hThread);
            if (r->hDoneEvent) ZVTMEventDestroy(r->hDoneEvent);
            sem_destroy(&wait_start_signal);
            sem_destroy(&wait_finish_signal);
            // A cleared handle makes later polls and stops return early and lets a new start
            // through.
            r->hThread = 0;
            r->hDoneEvent = nullptr;
            return;
        default:
            return;
    }
}

void* get_sensor_data_thread(void* arg) {
    auto* self = static_cast<NDKSensor*>(arg);
    // Setup runs on this thread because a looper belongs to the thread that prepares it, and
    // ALooper_pollOnce serves the caller's own looper.
    if (!pSensor && command_of(self) == GYRO_CMD_START) init_sensor(self);
    for (;;) {
        sem_wait(&wait_start_signal);
        // Read again on each pass. If no reader is active the loop ends, and the post after it
        // still frees a waiting host.
        NDKSensor* r = pSensor;
        if (!r) break;
        int32_t cmd = command_of(r);
        // Without a queue or with either sensor absent there is nothing to dispatch, yet the host
        // is blocked in sem_wait: a poll is answered straight away and a stop still releases.
        if (!queue_of(r) || (cmd != GYRO_CMD_POLL && cmd != GYRO_CMD_STOP) || !r->gyroscopeSensor ||
            !r->accelerometerSensor) {
            if (cmd == GYRO_CMD_STOP) {
                release_sensor();
                break;
            }
            sem_post(&wait_finish_signal);
            continue;
        }
        // A stop also gets one dispatch, so events already queued can reach the sums before the
        // queue is destroyed.
        poll_looper(r);
        if (cmd == GYRO_CMD_STOP) {
            release_sensor();
            break;
        }
        sem_post(&wait_finish_signal);
    }
    // Answers the stop that ended the loop. The done event comes after it, so once the host sees
    // that event this thread no longer touches the semaphores.
    sem_post(&wait_finish_signal);
    if (self->hDoneEvent) ZVTMEventSignal(self->hDoneEvent);
    return nullptr;
}

void init_sensor(NDKSensor* pSensorState) {
    if (!pSensorState || queue_of(pSensorState)) return;
    // init_sensorEventQueue and enable_sensor take the reader from pSensor, so it has to be set
    // first.
    pSensor = pSensorState;
    init_sensorEventQueue(pSensorState->i32Period);
    if (!queue_of(pSensorState)) return;
    // enable_sensor returns 0 only for want of a reader or queue, and then the accelerometer would
    // fail too. A device without a gyroscope skips this and still gets its accelerometer enabled.
    if (pSensorState->gyroscopeSensor && !enable_sensor(pSensorState->gyroscopeSensor, pSensorState->i32Period))
        return;
    if (pSensorState->accelerometerSensor)
        enable_sensor(pSensorState->accelerometerSensor, pSensorState->i32Period);
}

void init_sensorEventQueue(int32_t period) {
    InitSynVariable(&synVariable);
    LockSynVariable(&synVariable);
    bInCallback = 0;
    NDKSensor* r = pSensor;
    if (!r || queue_of(r)) {
        UnLockSynVariable(&synVariable);
        return;
    }
    r->i32Period = period;
    r->sensorManager = ASensorManager_getInstance();
    if (!r->sensorManager) {
        UnLockSynVariable(&synVariable);
        return;
    }
    r->gyroscopeSensor = ASensorManager_getDefaultSensor(r->sensorManager, ASENSOR_TYPE_GYROSCOPE);
    r->accelerometerSensor = ASensorManager_getDefaultSensor(r->sensorManager, ASENSOR_TYPE_ACCELEROMETER);
    r->looper = ALooper_forThread();
    if (!r->looper) r->looper = ALooper_prepare(ALOOPER_PREPARE_ALLOW_NON_CALLBACKS);
    set_queue(r, ASensorManager_createEventQueue(r->sensorManager, r->looper, kLooperIdent,
                                                 get_sensor_events, nullptr));
    r->i32AccReleaseRate = kReleaseRateMs;
    r->i32GyroReleaseRate = kReleaseRateMs;
    UnLockSynVariable(&synVariable);
}

int32_t enable_sensor(const ASensor* sensor, int32_t period) {
    NDKSensor* r = pSensor;
    if (!r || !queue_of(r)) return 0;
    ASensorEventQueue_enableSensor(r->sensorEventQueue, sensor);
    // Periods are in milliseconds and the NDK call takes microseconds, so 20 becomes 20000.
    ASensorEventQueue_setEventRate(r->sensorEventQueue, sensor, period * 1000);
    return 1;
}

int32_t disable_sensor(const ASensor* sensor, int32_t rate) {
    NDKSensor* r = pSensor;
    if (!r || !queue_of(r)) return 0;
    ASensorEventQueue_setEventRate(r->sensorEventQueue, sensor, rate * 1000);
    ASensorEventQueue_disableSensor(r->sensorEventQueue, sensor);
    return 1;
}

void release_sensor(void) {
    NDKSensor* r = pSensor;
    if (!r) return;
    LockSynVariable(&synVariable);
    if (queue_of(r) && r->sensorManager) {
        // disable_sensor looks up pSensor and the queue again, so both must stay valid until the
        // two sensors are off; only then is the queue destroyed and the pointer cleared.
        if (r->gyroscopeSensor) {
            disable_sensor(r->gyroscopeSensor, r->i32GyroReleaseRate);
            r->gyroscopeSensor = nullptr;
        }
        if (r->accelerometerSensor) {
            disable_sensor(r->accelerometerSensor, r->i32AccReleaseRate);
            r->accelerometerSensor = nullptr;
        }
        ASensorManager_destroyEventQueue(r->sensorManager, r->sensorEventQueue);
        set_queue(r, nullptr);
    }
    pSensor = nullptr;
    UnLockSynVariable(&synVariable);
    // A running callback still has to unlock synVariable. Destroying it is then left to the
    // callback, which does so on finding pSensor null.
    if (bInCallback != 1) UnSynVariable(&synVariable);
}

// Returning 1 keeps the callback registered with the looper. Events are taken one at a time until
// the queue is empty, and pSensor is looked up again for each.
int get_sensor_events(int, int, void*) {
    if (!pSensor) return 1;
    bInCallback = 1;
    LockSynVariable(&synVariable);
    int32_t still = 0;
    int32_t n = 0;
    ASensorEvent e;
    for (;;) {
        NDKSensor* r = pSensor;
        if (!r || !queue_of(r) || ASensorEventQueue_getEvents(r->sensorEventQueue, &e, 1) <= 0) break;
        // The first 30 events, whatever their type, only set the time stamps, so the first
        // integrated step runs from the last of them instead of from an unset stamp.
        if (r->i32EventCount < kWarmUpEvents) {
            r->i64LastAccTime = e.timestamp;
            r->i64LastGyroTime = e.timestamp;
            ++r->i32EventCount;
            continue;
        }
        if (e.timestamp == 0) continue;
        // An event with the last gyroscope stamp, compared by its low 32 bits, would give a time
        // step of 0. It is dropped, accelerometer data included.
        if (static_cast<uint32_t>(e.timestamp) == static_cast<uint32_t>(r->i64LastGyroTime)) {
            r->i64LastAccTime = e.timestamp;
            r->i64LastGyroTime = e.timestamp;
            continue;
        }
        // Accelerometer samples are only stored. They enter neither the sums nor the still count.
        if (e.type == ASENSOR_TYPE_ACCELEROMETER) {
            r->i64PrevAccTime = r->i64LastAccTime;
            r->i64LastAccTime = e.timestamp;
            r->fAccX = e.data[0];
            r->fAccY = e.data[1];
            r->fAccZ = e.data[2];
            continue;
        }
        if (e.type != ASENSOR_TYPE_GYROSCOPE) continue;
        r->i64PrevGyroTime = r->i64LastGyroTime;
        r->i64LastGyroTime = e.timestamp;
        r->fGyroX = e.data[0];
        r->fGyroY = e.data[1];
        r->fGyroZ = e.data[2];
        // The stamps' low 32 bits: their difference stays right across a wrap of the low word.
        uint32_t dt = static_cast<uint32_t>(r->i64LastGyroTime) - static_cast<uint32_t>(r->i64PrevGyroTime);
        // Low words 0xFFFFFF00 and then 0x00000100 give a dt of 512 ns. The step is right for gaps
        // below 2^32 ns, about 4.29 s.
        integrate(r->fSumThetaX, r->fGyroX, kStillRateXY, dt);
        integrate(r->fSumThetaY, r->fGyroY, kStillRateXY, dt);
        integrate(r->fSumThetaZ, r->fGyroZ, kStillRateZ, dt);
        // Only x and y decide stillness, so turning about z alone counts as still. A rate exactly
        // at the threshold adds nothing to the sum but does not count as still.
        if (r->pState && std::fabs(r->fGyroX) < kStillRateXY && std::fabs(r->fGyroY) < kStillRateXY) ++still;
        ++n;
    }
    NDKSensor* r = pSensor;
    // The integer division drops the fraction: 59 still events of 100 give 5 and report moving, 60
    // give 6 and report still. A dispatch without integrated gyroscope events reports moving.
    if (r && r->pState) {
        // Still when at least 60 % of this dispatch's gyroscope events were below the dead band.
        r->pState->i32StateCode = (n != 0 && (still * 10) / n > 5) ? SENSOR_STATE_STILL : SENSOR_STATE_MOVING;
    }
    UnLockSynVariable(&synVariable);
    if (!pSensor) UnSynVariable(&synVariable);
    bInCallback = 0;
    return 1;
}

// Dispatches on the caller's thread without the semaphores, so it delivers events only when called
// on the thread whose looper holds the queue.
void get_sensor_data(void) {
    NDKSensor* r = pSensor;
    if (!r || !queue_of(r) || !r->gyroscopeSensor || !r->accelerometerSensor) return;
    poll_looper(r);
}

void wrap_handle_sensor(void) {
    NDKSensor* r = pSensor;
    if (!r) return;
    if (!enable_sensor(r->gyroscopeSensor, r->i32Period)) return;
    if (!enable_sensor(r->accelerometerSensor, r->i32Period)) return;
    // Never returns once both sensors are enabled; get_sensor_events updates the sums from inside
    // these polls. The caller must be the thread that owns the looper.
    for (;;) ALooper_pollOnce(r->i32Period, nullptr, nullptr, nullptr);
}
