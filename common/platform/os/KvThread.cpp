#include "platform/os/KvThread.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/base/KvResult.h"
#include "platform/os/LinuxGlobalApi.h"

namespace {

constexpr uint32_t kStopLooks = 29;
constexpr uint32_t kStopLookMs = 100;

pthread_t ToPthread(uint64_t id) {
    return static_cast<pthread_t>(id);
}

// Joins the thread when it ends within ms milliseconds; false when it is still running.
bool JoinWithin(uint64_t id, uint32_t ms) {
    return LinuxTimedWait(ms, [id](const timespec& deadline) {
               int rc;
               do {
                   rc = pthread_timedjoin_np(ToPthread(id), nullptr, &deadline);
               } while (rc == EINTR);
               return rc;
           }) == 0;
}

}  // namespace

uint32_t LinuxBeginthreadex(KvThreadEntry entry, void* argument, uint64_t* threadId) {
    if (entry == nullptr || threadId == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return KV_ERR_THREAD_START;
    }
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return KV_ERR_THREAD_START;
    }
    *threadId = static_cast<uint64_t>(thread);
    return KV_OK;
}

uint32_t LinuxWaitThreadToExit(uint64_t threadId, void** exitValue) {
    return pthread_join(ToPthread(threadId), exitValue) == 0 ? KV_OK : KV_ERR_INVALID_PARAM;
}

uint32_t LinuxSetThreadExitState(uint64_t threadId) {
    return pthread_cancel(ToPthread(threadId)) == 0 ? KV_OK : KV_ERR_INVALID_PARAM;
}

uint32_t LinuxThreadIsRunning(uint64_t threadId) {
    return pthread_kill(ToPthread(threadId), 0) == ESRCH ? 0 : 1;
}

uint32_t KvThreadBegin(KvThreadEntry entry, void* argument, BlkThreadTag** out) {
    if (entry == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    auto* thread = static_cast<BlkThreadTag*>(std::calloc(1, sizeof(BlkThreadTag)));
    if (thread == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    const uint32_t rc = LinuxBeginthreadex(entry, argument, &thread->threadId);
    if (rc != KV_OK) {
        std::free(thread);
        return KV_ERR_THREAD_START;
    }
    *out = thread;
    return KV_OK;
}

uint32_t KvThreadEnd(BlkThreadTag* thread) {
    if (thread == nullptr || thread->threadId == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    __atomic_store_n(&thread->state, KV_THREAD_STOPPING, __ATOMIC_SEQ_CST);
    // An exited but unjoined thread still answers a signal probe, so the grace period is a
    // series of bounded joins: a thread that has returned is collected at once.
    bool joined = false;
    for (uint32_t look = 0; look < kStopLooks && !joined; ++look) {
        joined = JoinWithin(thread->threadId, kStopLookMs);
    }
    if (!joined) {
        LinuxSetThreadExitState(thread->threadId);
        LinuxWaitThreadToExit(thread->threadId, nullptr);
    }
    __atomic_store_n(&thread->state, KV_THREAD_ENDED, __ATOMIC_SEQ_CST);
    std::free(thread);
    return KV_OK;
}

uint32_t KvThreadShouldExit(BlkThreadTag* thread) {
    pthread_testcancel();
    if (thread == nullptr) {
        return 0;
    }
    return __atomic_load_n(&thread->state, __ATOMIC_SEQ_CST) == KV_THREAD_STOPPING ? 1 : 0;
}

uint32_t KvThreadGetState(BlkThreadTag* thread) {
    return thread == nullptr ? 0 : __atomic_load_n(&thread->state, __ATOMIC_SEQ_CST);
}

uint32_t KvThreadSetState(BlkThreadTag* thread, uint32_t state) {
    if (thread == nullptr || state < KV_THREAD_RUNNING || state > KV_THREAD_ENDED) {
        return KV_ERR_INVALID_PARAM;
    }
    __atomic_store_n(&thread->state, state, __ATOMIC_SEQ_CST);
    return KV_OK;
}

uint32_t KvThreadCloseHandle(BlkThreadTag* thread) {
    std::free(thread);
    return KV_OK;
}
