#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "crypto/asym/KvAsym.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/rand/KvRandPool.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvResult.h"

namespace {

using Block = std::array<uint8_t, 32>;

Block Draw() {
    Block b{};
    EXPECT_EQ(KV_OK, tinyRandBytes(b.data(), b.size()));
    return b;
}

// Runs body in a child process (killed after a minute, times the tests' time scale, should it
// hang) and returns its exit code.
template <typename F>
int RunInChild(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60 * kvtest::TimeScale());
        _exit(body());
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Draws a block in a child and hands it back through a pipe.
Block DrawInChild() {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    Block b{};
    int rc = RunInChild([&] {
        close(fds[0]);
        Block c{};
        if (tinyRandBytes(c.data(), c.size()) != KV_OK) {
            return 1;
        }
        return write(fds[1], c.data(), c.size()) == static_cast<ssize_t>(c.size()) ? 0 : 2;
    });
    close(fds[1]);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(static_cast<ssize_t>(b.size()), read(fds[0], b.data(), b.size()));
    close(fds[0]);
    return b;
}

// Makes getrandom(2) fail with ENOSYS in this process, as on a kernel without it.
bool DenyKernelEntropy() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                              filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(RandomPool, RequestsDifferAndArgumentsAreChecked) {
    std::set<Block> seen;
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(seen.insert(Draw()).second);
    }
    Block b{};
    EXPECT_EQ(KV_OK, tinyRandBytesEx(b.data(), 13));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, tinyRandBytes(b.data(), 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, tinyRandBytes(nullptr, 4));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, tinyRandBytesEx(b.data(), 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, tinyRandSeed(b.data(), 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, tinyRandSeed(nullptr, 3));
    EXPECT_EQ(KV_OK, tinyRandSeed(b.data(), 13));
    EXPECT_EQ(1, tinycrypto::RAND_status());
}

TEST(RandomPool, OutputLooksUniform) {
    // A stuck or biased pool shows up in the byte counts long before any subtle flaw would.
    std::vector<uint8_t> buf(1 << 16);
    ASSERT_EQ(KV_OK, tinyRandBytes(buf.data(), buf.size()));
    std::array<int, 256> counts{};
    for (uint8_t v : buf) {
        ++counts[v];
    }
    for (int c : counts) {
        EXPECT_GT(c, 256 - 100);
        EXPECT_LT(c, 256 + 100);
    }
}

TEST(RandomPool, ThreadsDrawDistinctBytes) {
    constexpr int kThreads = 8;
    constexpr int kDraws = 200;
    std::vector<std::vector<Block>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kDraws; ++i) {
                Block b{};
                tinyRandBytesEx(b.data(), b.size());
                results[t].push_back(b);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<Block> all;
    for (const auto& r : results) {
        all.insert(r.begin(), r.end());
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kDraws), all.size());
}

TEST(RandomPool, ChildNeverRepeatsParent) {
    Draw();  // the parent's pool is seeded and stirred before the forks
    std::set<Block> seen;
    for (int i = 0; i < 4; ++i) {
        Block child = DrawInChild();
        Block parent = Draw();
        EXPECT_TRUE(seen.insert(child).second);
        EXPECT_TRUE(seen.insert(parent).second);
    }
}

TEST(RandomPool, GrandchildDiffersFromChild) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    Draw();
    int rc = RunInChild([&] {
        close(fds[0]);
        // The child forks before drawing anything itself: both inherit the same state.
        Block grand{};
        pid_t pid = fork();
        if (pid == 0) {
            tinyRandBytes(grand.data(), grand.size());
            _exit(write(fds[1], grand.data(), grand.size()) == 32 ? 0 : 1);
        }
        Block own{};
        tinyRandBytes(own.data(), own.size());
        int status = 0;
        waitpid(pid, &status, 0);
        return (write(fds[1], own.data(), own.size()) == 32 && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0)
                   ? 0
                   : 1;
    });
    close(fds[1]);
    ASSERT_EQ(0, rc);
    Block a{}, b{};
    ASSERT_EQ(32, read(fds[0], a.data(), a.size()));
    ASSERT_EQ(32, read(fds[0], b.data(), b.size()));
    close(fds[0]);
    EXPECT_NE(a, b);
}

TEST(RandomPool, RawForkChildNeverRepeatsParent) {
    // A fork made by the system call runs no fork handlers: the child still finds out, and
    // draws fresh kernel entropy before its first output.
    Draw();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t pid = static_cast<pid_t>(syscall(SYS_fork));
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        close(fds[0]);
        Block c{};
        // Seeded afterwards means seeded in this process: the kernel entropy was drawn anew.
        const bool ok = tinyRandBytes(c.data(), c.size()) == KV_OK &&
                        tinycrypto::RAND_status() == 1 &&
                        write(fds[1], c.data(), c.size()) == static_cast<ssize_t>(c.size());
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const Block parent = Draw();
    Block child{};
    EXPECT_EQ(static_cast<ssize_t>(child.size()), read(fds[0], child.data(), child.size()));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(child, parent);
}

BlkAsymKeyTag NewKey(uint32_t alg, uint32_t keyLen) {
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof key);
    key.algorithm = alg;
    key.keyLen = keyLen;
    EXPECT_EQ(KV_OK, KvAsymGenKeyPair(&key));
    return key;
}

TEST(RandomPool, WithoutKernelEntropyEverythingFails) {
    Draw();  // a seeded parent must not lend its state to a child that cannot reseed
    // Keys made while the pool still had entropy; the child signs with them.
    const BlkAsymKeyTag sm2 = NewKey(KV_ASYM_SM2, 32), p256 = NewKey(KV_ASYM_SECP256R1, 32);
    int rc = RunInChild([&] {
        if (!DenyKernelEntropy()) {
            return 77;
        }
        uint8_t buf[24];
        std::memset(buf, 0xAA, sizeof buf);
        if (tinyRandBytes(buf, sizeof buf) != KV_ERR_RANDOM || KvMemCmpValue(buf, 0, 24) != 0) {
            return 1;
        }
        // Mixing in caller bytes never makes the pool count as seeded.
        std::memset(buf, 0xAA, sizeof buf);
        if (tinyRandBytesEx(buf, sizeof buf) != KV_ERR_RANDOM || KvMemCmpValue(buf, 0, 24) != 0 ||
            tinyRandBytes(buf, sizeof buf) != KV_ERR_RANDOM || tinycrypto::RAND_status() != 0) {
            return 2;
        }
        std::memset(buf, 0xAA, sizeof buf);
        KvGetRandNoZero(buf, sizeof buf);  // must come back instead of waiting for non-zero
        if (KvMemCmpValue(buf, 0, 24) != 0) {
            return 3;
        }
        uint8_t block[64];
        const uint8_t data[4] = {1, 2, 3, 4};
        if (KvPadding(data, 4, KV_PAD_PKCS1_ENC, 64, block, nullptr) != KV_ERR_RANDOM) {
            return 4;
        }
        char uuid[40];
        KvGenUuid(uuid, sizeof uuid);
        if (uuid[0] != '\0') {
            return 5;
        }
        // A shuffle says so rather than handing out the order it started from.
        uint8_t order[8];
        if (KvGetRandCountChecked(order, sizeof order) != KV_ERR_RANDOM ||
            KvMemCmpValue(order, 0, sizeof order) != 0) {
            return 6;
        }
        // Key generation and nonces say that the pool failed, rather than that a key was bad.
        const uint8_t digest[32] = {1};
        uint8_t sig[64];
        uint32_t sigLen = sizeof sig;
        BlkAsymKeyTag fresh[3];
        const uint32_t kinds[3][2] = {
            {KV_ASYM_RSA, 128}, {KV_ASYM_SM2, 32}, {KV_ASYM_SECP256R1, 32}};
        for (int i = 0; i < 3; ++i) {
            std::memset(&fresh[i], 0, sizeof fresh[i]);
            fresh[i].algorithm = kinds[i][0];
            fresh[i].keyLen = kinds[i][1];
            if (KvAsymGenKeyPair(&fresh[i]) != KV_ERR_RANDOM) {
                return 10 + i;
            }
        }
        for (const BlkAsymKeyTag* key : {&sm2, &p256}) {
            if (KvAsymSign(key, digest, sig, &sigLen) != KV_ERR_RANDOM) {
                return 20 + static_cast<int>(key == &p256);
            }
        }
        return 0;
    });
    if (rc == 77) {
        GTEST_SKIP() << "seccomp filters are not available here";
    }
    EXPECT_EQ(0, rc);
}

}  // namespace
