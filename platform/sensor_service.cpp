// The sensor service where the platform has none: one manager with a gyroscope and an
// accelerometer (each can be configured absent), event queues bound to a per-thread looper, and a
// locked FIFO per queue that the host or a test fills through ZVTSensorFeed_Push.
#include "platform/sensor_service.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "zvt_platform.h"

#if defined(__ANDROID__)

// The platform's own service runs on Android; there is nothing to feed.
void ZVTSensorFeed_Configure(int32_t, int32_t, int32_t) {}
// Zero is also the answer of the fed service when no enabled queue took the event.
int32_t ZVTSensorFeed_Push(int32_t, int64_t, float, float, float) { return 0; }
// Returns at once whatever the time-out, even a negative one; 0 reads as no queue ready.
int32_t ZVTSensorFeed_WaitQueue(int32_t) { return 0; }
void ZVTSensorFeed_GetStatus(ZVTSensorFeedStatus* pStatus) {
    if (pStatus) *pStatus = ZVTSensorFeedStatus{};
}
void ZVTSensorFeed_Reset(void) {}

#else

struct ASensorManager {
    int unused;
};

// A sensor is recognised by its address: enable_flag compares pointers and does not read the type.
struct ASensor {
    int type;
};

// Lists the queues to poll without owning them. The list is read and changed under Service::lock,
// because other threads push events and destroy queues.
struct ALooper {
    std::vector<ASensorEventQueue*> queues;
};

// Owned by its creator until ASensorManager_destroyEventQueue. Two lists point at it, the
// service's and its looper's, and both must drop it before the delete.
struct ASensorEventQueue {
    // Null once the looper's thread has ended; the queue itself stays registered and can still be
    // destroyed.
    ALooper* looper;
    int ident;
    ALooper_callbackFunc callback;
    void* data;
    bool gyroscopeEnabled = false;
    bool accelerometerEnabled = false;
    bool gyroscopeRateSet = false;  // a rate was given on this queue
    bool accelerometerRateSet = false;
    // Oldest event first, with no upper bound: it grows until getEvents drains it or a reset
    // clears it.
    std::deque<ASensorEvent> events;
};

namespace {

struct Service {
    // One mutex guards the service, every queue's fields and every looper's queue list, so helpers
    // that take a Service expect the caller to hold it.
    std::mutex lock;
    std::condition_variable changed;  // an event arrived or a queue changed
    bool hasService = true;
    bool hasGyroscope = true;
    bool hasAccelerometer = true;
    std::vector<ASensorEventQueue*> queues;
    // The last rate given on any queue, kept for the status report; it does not pace the pushed
    // events.
    int32_t gyroscopeRateUs = 0;
    int32_t accelerometerRateUs = 0;
};

Service& service() {
    static Service s;
    return s;
}

ASensorManager g_manager;
const ASensor g_gyroscope{ASENSOR_TYPE_GYROSCOPE};
const ASensor g_accelerometer{ASENSOR_TYPE_ACCELEROMETER};

// The looper of the calling thread; freed with the thread.
struct ThreadLooper {
    ALooper* looper = nullptr;
    ~ThreadLooper();
};
thread_local ThreadLooper t_looper;

// Compares addresses without following q, so null or an unregistered pointer gives false. Callers
// test this before they touch the queue.
bool known_queue(const Service& s, const ASensorEventQueue* q) {
    for (auto* x : s.queues)
        if (x == q) return true;
    return false;
}

// Null for anything but the two sensor objects, which lets callers use it as the check of the
// sensor argument too.
bool* enable_flag(ASensorEventQueue* q, const ASensor* sensor) {
    if (sensor == &g_gyroscope) return &q->gyroscopeEnabled;
    if (sensor == &g_accelerometer) return &q->accelerometerEnabled;
    return nullptr;
}

// A queue on which every sensor the service offers is enabled and has its rate.
bool ready_queue_exists(const Service& s) {
    // An absent sensor counts as satisfied, so with both absent any open queue will do. One queue
    // must meet both conditions: a gyroscope-only queue beside an accelerometer-only queue does
    // not count.
    for (auto* q : s.queues)
        if ((!s.hasGyroscope || (q->gyroscopeEnabled && q->gyroscopeRateSet)) &&
            (!s.hasAccelerometer || (q->accelerometerEnabled && q->accelerometerRateSet)))
            return true;
    return false;
}

bool looper_has_events(const ALooper* looper) {
    for (auto* q : looper->queues)
        if (!q->events.empty()) return true;
    return false;
}

ThreadLooper::~ThreadLooper() {
    if (!looper) return;
    Service& s = service();
    // Taken before the unlinking because another thread may be destroying one of these queues,
    // which edits the same list.
    std::lock_guard<std::mutex> g(s.lock);
    for (auto* q : looper->queues) q->looper = nullptr;  // a queue outliving its thread is never polled
    delete looper;
}

}  // namespace

extern "C" {

ASensorManager* ASensorManager_getInstance(void) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    return s.hasService ? &g_manager : nullptr;
}

const ASensor* ASensorManager_getDefaultSensor(ASensorManager* manager, int type) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    // The service flag is tested again: a manager obtained before the service was configured away
    // finds no sensors.
    if (manager != &g_manager || !s.hasService) return nullptr;
    if (type == ASENSOR_TYPE_GYROSCOPE && s.hasGyroscope) return &g_gyroscope;
    if (type == ASENSOR_TYPE_ACCELEROMETER && s.hasAccelerometer) return &g_accelerometer;
    return nullptr;
}

ASensorEventQueue* ASensorManager_createEventQueue(ASensorManager* manager, ALooper* looper, int ident,
                                                   ALooper_callbackFunc callback, void* data) {
    if (manager != &g_manager || !looper) return nullptr;
    // The values follow the member order of the struct, so a new or moved member must be matched
    // here.
    auto* q = new ASensorEventQueue{looper, ident, callback, data, false, false, false, false, {}};
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    s.queues.push_back(q);
    looper->queues.push_back(q);
    // With both sensors configured absent, the new queue alone can satisfy
    // ZVTSensorFeed_WaitQueue.
    s.changed.notify_all();
    return q;
}

int ASensorManager_destroyEventQueue(ASensorManager* manager, ASensorEventQueue* queue) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    if (manager != &g_manager || !known_queue(s, queue)) return -1;
    std::erase(s.queues, queue);
    if (queue->looper) std::erase(queue->looper->queues, queue);
    delete queue;
    s.changed.notify_all();
    return 0;
}

int ASensorEventQueue_enableSensor(ASensorEventQueue* queue, const ASensor* sensor) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    bool* flag = known_queue(s, queue) ? enable_flag(queue, sensor) : nullptr;
    if (!flag) return -1;
    *flag = true;
    s.changed.notify_all();
    return 0;
}

// Stops new events only. Those already waiting stay readable and still wake the looper, and the
// rate mark stays, so enabling again is enough to be ready. No waiter is notified, as disabling
// cannot fulfil a wait.
int ASensorEventQueue_disableSensor(ASensorEventQueue* queue, const ASensor* sensor) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    bool* flag = known_queue(s, queue) ? enable_flag(queue, sensor) : nullptr;
    if (!flag) return -1;
    *flag = false;
    return 0;
}

int ASensorEventQueue_setEventRate(ASensorEventQueue* queue, const ASensor* sensor, int32_t usec) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    if (!known_queue(s, queue) || !enable_flag(queue, sensor)) return -1;
    // The check above leaves just two possible sensors, so "not the gyroscope" means the
    // accelerometer.
    bool gyroscope = sensor == &g_gyroscope;
    (gyroscope ? s.gyroscopeRateUs : s.accelerometerRateUs) = usec;
    (gyroscope ? queue->gyroscopeRateSet : queue->accelerometerRateSet) = true;
    s.changed.notify_all();
    return 0;
}

// Moves out up to count events, oldest first, and never waits: with 5 waiting and a count of 3 it
// returns 3, and the 2 left make the next poll dispatch at once. An empty queue gives 0.
ssize_t ASensorEventQueue_getEvents(ASensorEventQueue* queue, ASensorEvent* events, size_t count) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    if (!known_queue(s, queue) || !events) return -1;
    size_t n = 0;
    while (n < count && !queue->events.empty()) {
        events[n++] = queue->events.front();
        queue->events.pop_front();
    }
    return static_cast<ssize_t>(n);
}

// Null until ALooper_prepare has run on this same thread.
ALooper* ALooper_forThread(void) { return t_looper.looper; }

ALooper* ALooper_prepare(int) {
    if (!t_looper.looper) t_looper.looper = new ALooper;
    return t_looper.looper;
}

// Dispatches at once when events wait on this thread's queues, else waits up to the time-out
// (negative: without end) for one to arrive.
int ALooper_pollOnce(int timeoutMillis, int* outFd, int* outEvents, void** outData) {
    ALooper* looper = t_looper.looper;
    // Without a looper nothing could ever arrive, so even a negative time-out returns at once.
    if (!looper) return ALOOPER_POLL_TIMEOUT;
    Service& s = service();
    std::vector<ASensorEventQueue*> due;
    {
        std::unique_lock<std::mutex> g(s.lock);
        // The condition is shared by all threads and also signals queue changes, so each wake-up
        // must re-test this looper's own queues.
        auto ready = [&] { return looper_has_events(looper); };
        if (timeoutMillis < 0)
            s.changed.wait(g, ready);
        else if (!s.changed.wait_for(g, std::chrono::milliseconds(timeoutMillis), ready))
            return ALOOPER_POLL_TIMEOUT;
        // Due queues are collected under the lock but dispatched after its release: a callback
        // that calls getEvents takes the same non-recursive mutex and would deadlock otherwise.
        for (auto* q : looper->queues)
            if (!q->events.empty()) due.push_back(q);
    }
    int result = ALOOPER_POLL_CALLBACK;
    // Runs in creation order and stops at the first queue without a callback. With A (callback), B
    // (ident 7) and C (callback) due, A is called, 7 is returned and C's events wait for the next
    // poll.
    for (auto* q : due) {
        if (!q->callback) {
            // A queue without callback is reported by its identifier, as the platform does.
            if (outFd) *outFd = -1;
            if (outEvents) *outEvents = ALOOPER_EVENT_INPUT;
            if (outData) *outData = q->data;
            return q->ident;
        }
        // The callback's return value is ignored. One that leaves events in the queue is called
        // again on the next poll.
        q->callback(-1, ALOOPER_EVENT_INPUT, q->data);
    }
    return result;
}

}  // extern "C"

void ZVTSensorFeed_Configure(int32_t bService, int32_t bGyroscope, int32_t bAccelerometer) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    s.hasService = bService != 0;
    s.hasGyroscope = bGyroscope != 0;
    s.hasAccelerometer = bAccelerometer != 0;
}

// Copies the event into each queue that has this sensor enabled and returns how many took it. With
// 0 the event is dropped, not kept for a later enable, so a feeder waits with
// ZVTSensorFeed_WaitQueue first.
int32_t ZVTSensorFeed_Push(int32_t type, int64_t i64StampNs, float x, float y, float z) {
    ASensorEvent e{};
    e.version = static_cast<int32_t>(sizeof(ASensorEvent));
    e.sensor = type;
    e.type = type;
    e.timestamp = i64StampNs;
    e.data[0] = x;
    e.data[1] = y;
    e.data[2] = z;
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    int32_t delivered = 0;
    for (auto* q : s.queues) {
        bool enabled = (type == ASENSOR_TYPE_GYROSCOPE && q->gyroscopeEnabled) ||
                       (type == ASENSOR_TYPE_ACCELEROMETER && q->accelerometerEnabled);
        if (!enabled) continue;
        q->events.push_back(e);
        ++delivered;
    }
    if (delivered) s.changed.notify_all();
    return delivered;
}

int32_t ZVTSensorFeed_WaitQueue(int32_t timeoutMs) {
    Service& s = service();
    std::unique_lock<std::mutex> g(s.lock);
    auto ready = [&] { return ready_queue_exists(s); };
    // A negative time-out waits without end, so this branch can only return 1.
    if (timeoutMs < 0) {
        s.changed.wait(g, ready);
        return 1;
    }
    return s.changed.wait_for(g, std::chrono::milliseconds(timeoutMs), ready) ? 1 : 0;
}

void ZVTSensorFeed_GetStatus(ZVTSensorFeedStatus* pStatus) {
    if (!pStatus) return;
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    ZVTSensorFeedStatus st{};
    st.i32QueueCount = static_cast<int32_t>(s.queues.size());
    for (auto* q : s.queues) {
        // The flags are merged over all queues, while pending events are summed: one event pushed
        // to two queues counts as 2.
        st.bGyroscopeEnabled |= q->gyroscopeEnabled ? 1 : 0;
        st.bAccelerometerEnabled |= q->accelerometerEnabled ? 1 : 0;
        st.i32PendingEvents += static_cast<int32_t>(q->events.size());
    }
    st.i32GyroscopeRateUs = s.gyroscopeRateUs;
    st.i32AccelerometerRateUs = s.accelerometerRateUs;
    *pStatus = st;
}

// Back to a service with both sensors and no rates set. Queues still open keep working but lose
// their waiting events.
void ZVTSensorFeed_Reset(void) {
    Service& s = service();
    std::lock_guard<std::mutex> g(s.lock);
    s.hasService = s.hasGyroscope = s.hasAccelerometer = true;
    s.gyroscopeRateUs = s.accelerometerRateUs = 0;
    // The enable flags and rate marks of each queue are kept, so a queue that was ready before the
    // reset still satisfies ZVTSensorFeed_WaitQueue.
    for (auto* q : s.queues) q->events.clear();
}

#endif
