// Locks, threads and auto-reset events over POSIX threads. The capture side (ZVTM*) and the stitch
// side (YRN_M*) each call their own family; both are thin names over one implementation.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "zvt_platform.h"

struct MEventRecord {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t signalled;  // 0 or 1: the event holds at most one signal
};

namespace {

static_assert(sizeof(pthread_t) <= sizeof(MThread), "MThread must hold a pthread_t");
static_assert(std::is_integral_v<pthread_t> || std::is_pointer_v<pthread_t>,
              "pthread_t is stored in an integer handle");

MThread to_handle(pthread_t t) { return (MThread)t; }
pthread_t from_handle(MThread t) { return (pthread_t)t; }

MThread thread_create(MThreadProc entry, void* arg) {
    if (!entry) return 0;
    pthread_t t;
    if (pthread_create(&t, nullptr, entry, arg) != 0) return 0;
    return to_handle(t);
}

// Joins; it never ends the calling thread, whatever its name says.
uint32_t thread_join(MThread t) {
    if (t != 0) pthread_join(from_handle(t), nullptr);
    return 0;
}

MEvent event_create() {
    // Always the C heap: events outlive the memory slices of their users.
    auto* e = static_cast<MEventRecord*>(std::malloc(sizeof(MEventRecord)));
    if (!e) return nullptr;
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        std::free(e);
        return nullptr;
    }
    if (pthread_cond_init(&e->cond, nullptr) != 0) {
        pthread_mutex_destroy(&e->mutex);
        std::free(e);
        return nullptr;
    }
    e->signalled = 0;
    return e;
}

int32_t event_signal(MEvent e) {
    if (!e) return MERR_INVALID_PARAM;
    if (pthread_mutex_lock(&e->mutex) != 0) return 1;
    e->signalled = 1;
    int rc = pthread_cond_signal(&e->cond);
    int urc = pthread_mutex_unlock(&e->mutex);
    return (rc != 0 || urc != 0) ? 1 : 0;
}

// Only timeout -1 blocks; any other value just consumes a pending signal, if there is one.
int32_t event_wait(MEvent e, int32_t timeout) {
    if (!e) return MERR_INVALID_PARAM;
    if (pthread_mutex_lock(&e->mutex) != 0) return 1;
    int rc = 0;
    if (e->signalled == 0 && timeout == -1) {
        // Re-test after every wake-up: a spurious wake-up keeps waiting.
        while (e->signalled == 0 && rc == 0) rc = pthread_cond_wait(&e->cond, &e->mutex);
    }
    e->signalled = 0;
    int urc = pthread_mutex_unlock(&e->mutex);
    return (rc != 0 || urc != 0) ? 1 : 0;
}

uint32_t event_destroy(MEvent e) {
    if (!e) return MERR_INVALID_PARAM;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    std::free(e);
    return 0;
}

}  // namespace

int InitSynVariable(SynVariable* lock) { return lock ? pthread_mutex_init(lock, nullptr) : EINVAL; }
int LockSynVariable(SynVariable* lock) { return lock ? pthread_mutex_lock(lock) : EINVAL; }
int UnLockSynVariable(SynVariable* lock) { return lock ? pthread_mutex_unlock(lock) : EINVAL; }
int UnSynVariable(SynVariable* lock) { return lock ? pthread_mutex_destroy(lock) : EINVAL; }

MThread ZVTMThreadCreate(MThreadProc entry, void* arg) { return thread_create(entry, arg); }
uint32_t ZVTMThreadExit(MThread t) { return thread_join(t); }
uint32_t ZVTMThreadDestory(MThread t) { return thread_join(t); }
MEvent ZVTMEventCreate(uint32_t) { return event_create(); }
int32_t ZVTMEventSignal(MEvent e) { return event_signal(e); }
int32_t ZVTMEventWait(MEvent e, int32_t timeout) { return event_wait(e, timeout); }
uint32_t ZVTMEventDestroy(MEvent e) { return event_destroy(e); }

MThread YRN_MThreadCreate(MThreadProc entry, void* arg) { return thread_create(entry, arg); }
uint32_t YRN_MThreadExit(MThread t) { return thread_join(t); }
uint32_t YRN_MThreadDestory(MThread t) { return thread_join(t); }
MEvent YRN_MEventCreate(uint32_t) { return event_create(); }
int32_t YRN_MEventSignal(MEvent e) { return event_signal(e); }
int32_t YRN_MEventWait(MEvent e, int32_t timeout) { return event_wait(e, timeout); }
uint32_t YRN_MEventDestroy(MEvent e) { return event_destroy(e); }
