#include "crypto/rand/KvRandPool.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/KvByteOrder.h"
#include "crypto/rand/KvForkWiped.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

namespace tinycrypto {
namespace {

constexpr uint32_t kPoolSize = 1023;
constexpr uint32_t kMdSize = KV_MD5_DIGEST;
constexpr uint32_t kEntropyNeeded = 32;
constexpr uint32_t kOutputPerRound = 8;
const char kStirSeed[] = "....................";

struct kv_rand_state_st {
    uint64_t stateCount;
    uint64_t stateIndex;
    uint8_t state[kPoolSize + kMdSize];
    uint8_t md[kMdSize];
    uint64_t mdCount0;
    uint64_t mdCount1;
    int32_t stirred;
    uint32_t seeded;
    pid_t seededPid;  // the process whose kernel entropy the pool holds
};

kv_rand_state_st g_pool;
pthread_rwlock_t g_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Set in a child right after fork; the next request draws fresh kernel entropy.
std::atomic<bool> g_forked{false};

void PrepareFork() {
    pthread_rwlock_wrlock(&g_lock);
}
void ParentAfterFork() {
    pthread_rwlock_unlock(&g_lock);
}
// The lock was taken by the parent's thread id; the child starts over with a fresh one.
void ChildAfterFork() {
    g_forked.store(true, std::memory_order_relaxed);
    pthread_rwlock_init(&g_lock, nullptr);
}

void SetUp() {
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
}

class WriteLock {
public:
    WriteLock() {
        pthread_once(&g_once, SetUp);
        pthread_rwlock_wrlock(&g_lock);
    }
    ~WriteLock() { pthread_rwlock_unlock(&g_lock); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
};

void PutCounts(BlkMd5CtxTag* md5, uint64_t c0, uint64_t c1) {
    uint8_t counts[16];
    KvStoreLe64(counts, c0);
    KvStoreLe64(counts + 8, c1);
    mrMd5_Update(md5, counts, sizeof counts);
}

void md_rand_add(kv_rand_state_st* pool, const void* buf, uint64_t n) {
    if (n == 0) {
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    uint64_t index = pool->stateIndex;
    uint8_t local[kMdSize];
    std::memcpy(local, pool->md, kMdSize);
    const uint64_t count0 = pool->mdCount0;
    uint64_t count1 = pool->mdCount1;

    pool->stateIndex += n;
    if (pool->stateIndex >= kPoolSize) {
        pool->stateIndex %= kPoolSize;
        pool->stateCount = kPoolSize;
    } else if (pool->stateCount < kPoolSize && pool->stateIndex > pool->stateCount) {
        pool->stateCount = pool->stateIndex;
    }
    pool->mdCount1 += (n + kMdSize - 1) / kMdSize;

    BlkMd5CtxTag md5;
    for (uint64_t done = 0; done < n; done += kMdSize) {
        const uint32_t chunk = static_cast<uint32_t>(n - done < kMdSize ? n - done : kMdSize);
        mrMd5_Init(&md5);
        mrMd5_Update(&md5, local, kMdSize);
        uint64_t k = index + chunk;
        if (k > kPoolSize) {
            mrMd5_Update(&md5, pool->state + index, kPoolSize - index);
            mrMd5_Update(&md5, pool->state, k - kPoolSize);
        } else {
            mrMd5_Update(&md5, pool->state + index, chunk);
        }
        mrMd5_Update(&md5, in + done, chunk);
        PutCounts(&md5, count0, count1);
        mrMd5_Final(&md5, local);
        ++count1;
        for (uint32_t i = 0; i < chunk; ++i) {
            pool->state[index] ^= local[i];
            if (++index >= kPoolSize) {
                index = 0;
            }
        }
    }
    for (uint32_t i = 0; i < kMdSize; ++i) {
        pool->md[i] ^= local[i];
    }
    KvMemSafeClear(local, sizeof local);
}

// Draws 32 bytes of kernel entropy into the pool; returns whether the kernel gave them.
bool md_rand_poll(kv_rand_state_st* pool) {
    uint8_t buf[kEntropyNeeded];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t r = getrandom(buf + got, sizeof buf - got, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<size_t>(r);
    }
    if (got != 0) {
        md_rand_add(pool, buf, got);
    }
    KvMemSafeClear(buf, sizeof buf);

    uint8_t proc[24];
    KvStoreLe64(proc, static_cast<uint64_t>(getpid()));
    KvStoreLe64(proc + 8, static_cast<uint64_t>(getuid()));
    KvStoreLe64(proc + 16, static_cast<uint64_t>(time(nullptr)));
    md_rand_add(pool, proc, sizeof proc);
    return got == sizeof buf;
}

// Makes sure the pool holds kernel entropy drawn in this very process.
bool EnsureSeeded(kv_rand_state_st* pool, pid_t pid) {
    if (g_forked.exchange(false, std::memory_order_relaxed) || pool->seededPid != pid) {
        pool->seeded = 0;
    }
    if (pool->seeded == 0 && md_rand_poll(pool)) {
        pool->seeded = 1;
        pool->seededPid = pid;
    }
    return pool->seeded != 0;
}

int rand_bytes(kv_rand_state_st* pool, uint8_t* out, int32_t n) {
    const pid_t pid = KvForkWipedPid();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (n <= 0) {
        return 1;
    }
    if (!EnsureSeeded(pool, pid)) {
        return 0;
    }
    if (!pool->stirred) {
        for (int i = 0; i < 64; ++i) {
            md_rand_add(pool, kStirSeed, kMdSize);
        }
        pool->stirred = 1;
    }

    uint64_t index = pool->stateIndex;
    const uint64_t count = pool->stateCount;
    const uint64_t count0 = pool->mdCount0;
    const uint64_t count1 = pool->mdCount1;
    uint8_t local[kMdSize];
    std::memcpy(local, pool->md, kMdSize);

    pool->stateIndex +=
        (static_cast<uint64_t>(n) + kOutputPerRound - 1) / kOutputPerRound * kOutputPerRound;
    if (pool->stateIndex > count) {
        pool->stateIndex %= count;
    }
    ++pool->mdCount0;

    BlkMd5CtxTag md5;
    bool first = true;
    for (int32_t done = 0; done < n; done += kOutputPerRound) {
        const int32_t chunk = n - done < static_cast<int32_t>(kOutputPerRound)
                                  ? n - done
                                  : static_cast<int32_t>(kOutputPerRound);
        mrMd5_Init(&md5);
        if (first) {
            uint8_t head[4 + 8 + 16];
            KvStoreLe32(head, static_cast<uint32_t>(pid));
            KvStoreLe64(head + 4, static_cast<uint64_t>(tv.tv_sec));
            KvStoreLe64(head + 12, static_cast<uint64_t>(tv.tv_sec));
            KvStoreLe64(head + 20, static_cast<uint64_t>(tv.tv_usec));
            mrMd5_Update(&md5, head, sizeof head);
            first = false;
        }
        mrMd5_Update(&md5, local, kMdSize);
        PutCounts(&md5, count0, count1);
        uint64_t k = index;
        for (uint32_t i = 0; i < kOutputPerRound; ++i) {
            mrMd5_Update(&md5, pool->state + k, 1);
            if (++k >= count) {
                k = 0;
            }
        }
        mrMd5_Final(&md5, local);
        for (uint32_t i = 0; i < kOutputPerRound; ++i) {
            pool->state[index] ^= local[i];
            if (++index >= count) {
                index = 0;
            }
        }
        std::memcpy(out + done, local + kOutputPerRound, static_cast<size_t>(chunk));
    }

    mrMd5_Init(&md5);
    PutCounts(&md5, count0, count1);
    mrMd5_Update(&md5, local, kMdSize);
    mrMd5_Update(&md5, pool->md, kMdSize);
    mrMd5_Final(&md5, pool->md);
    KvMemSafeClear(local, sizeof local);
    return 1;
}

}  // namespace

int RAND_bytes(uint8_t* buf, int32_t n) {
    WriteLock lock;
    int ok = rand_bytes(&g_pool, buf, n);
    if (!ok && n > 0) {
        KvMemSafeClear(buf, static_cast<uint32_t>(n));
    }
    return ok;
}

// The estimate is not counted: the pool counts as seeded from kernel entropy alone.
void RAND_add(const void* buf, int32_t n, int32_t /*entropy*/) {
    if (buf == nullptr || n <= 0) {
        return;
    }
    WriteLock lock;
    md_rand_add(&g_pool, buf, static_cast<uint64_t>(n));
}

void RAND_seed(const void* buf, int32_t n) {
    RAND_add(buf, n, n);
}

int RAND_status() {
    pthread_once(&g_once, SetUp);
    pthread_rwlock_rdlock(&g_lock);
    int ok = g_pool.seeded != 0 && g_pool.seededPid == getpid() &&
             !g_forked.load(std::memory_order_relaxed);
    pthread_rwlock_unlock(&g_lock);
    return ok;
}

}  // namespace tinycrypto

namespace {

// Requests of 2^31 bytes or more go to the pool in two parts.
uint32_t DrawInParts(uint8_t* out, uint32_t n) {
    constexpr uint32_t kMaxPart = 0x7FFFFFFF;
    int ok = 1;
    while (n != 0 && ok) {
        const uint32_t part = n > kMaxPart ? kMaxPart : n;
        ok = tinycrypto::RAND_bytes(out, static_cast<int32_t>(part));
        out += part;
        n -= part;
    }
    return ok ? KV_OK : KV_ERR_RANDOM;
}

}  // namespace

uint32_t tinyRandBytes(void* buf, uint32_t n) {
    if (buf == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t* out = static_cast<uint8_t*>(buf);
    KvMemSet(out, 0, n);
    uint32_t rc = DrawInParts(out, n);
    if (rc != KV_OK) {
        KvMemSafeClear(out, n);
    }
    return rc;
}

uint32_t tinyRandBytesEx(void* buf, uint32_t n) {
    if (buf == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t seed[48] = {};
    for (int i = 0; i < 4; ++i) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        seed[i] = static_cast<uint8_t>(ms >> (24 - 8 * i));
    }
    KvStoreBe32(seed + 4, static_cast<uint32_t>(getpid()));
    KvStoreBe32(seed + 8, static_cast<uint32_t>(syscall(SYS_gettid)));
    uint32_t rc = tinyRandBytes(seed + 16, 32);
    if (rc == KV_OK) {
        tinycrypto::RAND_seed(seed, sizeof seed);
        rc = tinyRandBytes(buf, n);
    } else {
        KvMemSet(buf, 0, n);
    }
    KvMemSafeClear(seed, sizeof seed);
    return rc;
}

uint32_t tinyRandSeed(const void* bytes, int32_t n) {
    if (bytes == nullptr || n <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    tinycrypto::RAND_seed(bytes, n);
    return KV_OK;
}
