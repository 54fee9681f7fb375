#include "platform/ipc/UnixIpcSecret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/os/KvUniqueFd.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "platform/places/KvPlaceFile.h"

namespace {

constexpr char kSecretName[] = ".event-key";  // a dot name, so "rm <dir>/*" keeps it

bool ReadSecret(int dir, uint8_t* secret) {
    const KvUniqueFd fd(KvPlaceOpenFile(dir, kSecretName, O_RDONLY));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 ||
        st.st_size != static_cast<off_t>(KV_IPC_SECRET_SIZE)) {
        return false;
    }
    return pread(fd.Get(), secret, KV_IPC_SECRET_SIZE, 0) ==
           static_cast<ssize_t>(KV_IPC_SECRET_SIZE);
}

// Makes a fresh secret, never seen half written (KvPlaceFile.h). Losing the race to another
// process is fine; its secret is then read.
void MakeSecret(int dir) {
    uint8_t fresh[KV_IPC_SECRET_SIZE];
    const KvUniqueFd fd(KvPlaceMakeFile(dir, kSecretName, [&fresh](int made) {
        return getrandom(fresh, sizeof fresh, 0) == static_cast<ssize_t>(sizeof fresh) &&
               write(made, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
    }));
    KvMemSafeClear(fresh, sizeof fresh);
}

uint64_t Rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void SipRound(uint64_t* v) {
    v[0] += v[1];
    v[1] = Rotl(v[1], 13) ^ v[0];
    v[0] = Rotl(v[0], 32);
    v[2] += v[3];
    v[3] = Rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = Rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = Rotl(v[1], 17) ^ v[2];
    v[2] = Rotl(v[2], 32);
}

uint64_t LoadLe64(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

}  // namespace

uint32_t UnixIpcUserSecret(bool create, uint8_t secret[KV_IPC_SECRET_SIZE]) {
    const KvUniqueFd dir(UnixIpcOpenObjectDir(create));
    if (!dir.Valid()) {
        return errno == ENOENT ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
    }
    if (ReadSecret(dir.Get(), secret)) {
        return KV_OK;
    }
    if (!create) {
        return errno == ENOENT ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
    }
    {
        // Made under the directory's lock: whatever else holds the name (an empty or short
        // file, a link, anything not the user's own) goes, and no process reads a secret that
        // another replaces right after.
        const CIpcDirLock lock(dir.Get());
        if (lock.Held() && !ReadSecret(dir.Get(), secret) &&
            UnixIpcClearName(dir.Get(), kSecretName)) {
            MakeSecret(dir.Get());
        }
    }
    return ReadSecret(dir.Get(), secret) ? KV_OK : KV_ERR_OPEN_FAILED;
}

uint64_t UnixSipHash(const uint8_t key[KV_IPC_SECRET_SIZE], const void* data, size_t length) {
    const uint64_t k0 = LoadLe64(key, 8);
    const uint64_t k1 = LoadLe64(key + 8, 8);
    uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                     k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) {
        const uint64_t m = LoadLe64(in + i, 8);
        v[3] ^= m;
        SipRound(v);
        SipRound(v);
        v[0] ^= m;
    }
    const uint64_t last = LoadLe64(in + whole, length % 8) | (static_cast<uint64_t>(length) << 56);
    v[3] ^= last;
    SipRound(v);
    SipRound(v);
    v[0] ^= last;
    v[2] ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        SipRound(v);
    }
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}
