// What the process keeps for SM2 between calls: signatures of kept keys against OpenSSL, nonces
// that never come twice (across batches, and between a parent and a child forked either way),
// a key's state wiped when the key is released or gives up its slot, and fresh key pairs and
// ciphertext nonces that OpenSSL accepts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/asym/KvSm2Kept.h"
#include "ossl_interop.h"

namespace {

Bytes Msg(int i) {
    const std::string s = "kept key message " + std::to_string(i);
    return Bytes(s.begin(), s.end());
}

Bytes SignMsg(const BlkAsymKeyTag& key, const Bytes& msg) {
    Bytes sig(64);
    uint32_t len = 64;
    EXPECT_EQ(KvAsymSignMsg(&key, KV_HASH_SM3, msg.data(), static_cast<int32_t>(msg.size()),
                            sig.data(), &len),
              KV_OK);
    return sig;
}

bool VerifiesInOpenssl(const BlkAsymKeyTag& key, const Bytes& msg, const Bytes& sig) {
    Pkey ossl = ToOssl(key);
    return OsslVerify(ossl.get(), nullptr, msg, RawToDerSig(sig));
}

const Bytes kDigest(32, 0x5C);

// r || s over kDigest, checked here.
Bytes SignDigest(const BlkAsymKeyTag& key) {
    Bytes sig(64);
    EXPECT_EQ(KvSm2Sign(key.sm2.d, kDigest.data(), sig.data(), sig.data() + 32), KV_OK);
    EXPECT_EQ(KvSm2Verify(key.sm2.x, key.sm2.y, kDigest.data(), sig.data(), sig.data() + 32),
              KV_OK);
    return sig;
}

TEST(Sm2Kept, SignaturesOfAKeptKeyVerifyInOpenssl) {
    const BlkAsymKeyTag key = OurSm2Key();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Bytes msg = Msg(i);
        EXPECT_TRUE(VerifiesInOpenssl(key, msg, SignMsg(key, msg)));
        // The raw-key form derives the public key from d, and keeps it.
        Bytes sig(64);
        int32_t len = 0;
        ASSERT_EQ(
            KvSm2SignMsg(key.sm2.d, msg.data(), static_cast<int32_t>(msg.size()), sig.data(), &len),
            KV_OK);
        EXPECT_TRUE(VerifiesInOpenssl(key, msg, sig));
        if (i == 20) {  // released halfway: the rest starts over and still verifies
            EXPECT_EQ(KvAsymKeyRelease(&key), KV_OK);
        }
    }
}

TEST(Sm2Kept, NoncesNeverComeTwice) {
    // Signatures of one digest differ only by their nonce: equal r means a nonce came twice.
    // 100 of them draw from several batches (of 1, 2, 4, ... 32).
    const BlkAsymKeyTag key = OurSm2Key();
    std::set<Bytes> rs;
    for (int i = 0; i < 100; ++i) {
        const Bytes sig = SignDigest(key);
        EXPECT_TRUE(rs.insert(Bytes(sig.begin(), sig.begin() + 32)).second) << i;
    }
}

TEST(Sm2Kept, ThreadsSigningAtOnceNeverShareANonce) {
    // Batches are made outside the lock and put in beside what other threads put in.
    constexpr int kThreads = 4, kEach = 40;
    const BlkAsymKeyTag key = OurSm2Key();
    std::vector<Bytes> sigs(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Bytes& sig = sigs[t * kEach + i];
                sig.resize(64);
                KvSm2Sign(key.sm2.d, kDigest.data(), sig.data(), sig.data() + 32);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<Bytes> rs;
    for (const Bytes& sig : sigs) {
        EXPECT_EQ(KvSm2Verify(key.sm2.x, key.sm2.y, kDigest.data(), sig.data(), sig.data() + 32),
                  KV_OK);
        EXPECT_TRUE(rs.insert(Bytes(sig.begin(), sig.begin() + 32)).second);
    }
}

TEST(Sm2Kept, ForkedChildNeverUsesTheParentsNonces) {
    // Both a fork that runs the fork handlers and a raw one that does not: the kept state lives
    // in memory the child finds zeroed either way.
    constexpr int kSigs = 8;
    const BlkAsymKeyTag key = OurSm2Key();
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw fork system call" : "fork()");
        SignDigest(key);  // the key is kept; nonces are ready once a batch ran out
        for (int i = 0; i < 64 && KvSm2FreshReadyForTest() == 0; ++i) {
            SignDigest(key);
        }
        ASSERT_GT(KvSm2FreshReadyForTest(), 0u);
        ASSERT_GE(KvSm2KeptSlotForTest(key.sm2.d), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = raw ? static_cast<pid_t>(syscall(SYS_fork)) : fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            close(fds[0]);
            // Nothing of the parent's is there; the child's own signatures are sound.
            int status =
                KvSm2FreshReadyForTest() == 0 && KvSm2KeptSlotForTest(key.sm2.d) == -1 ? 0 : 1;
            for (int i = 0; i < kSigs && status == 0; ++i) {
                uint8_t sig[64];
                if (KvSm2Sign(key.sm2.d, kDigest.data(), sig, sig + 32) != KV_OK ||
                    write(fds[1], sig, 64) != 64) {
                    status = 2;
                }
            }
            _exit(status);
        }
        close(fds[1]);
        std::set<Bytes> rs;
        for (int i = 0; i < kSigs; ++i) {
            const Bytes sig = SignDigest(key);
            EXPECT_TRUE(rs.insert(Bytes(sig.begin(), sig.begin() + 32)).second);
        }
        for (int i = 0; i < kSigs; ++i) {
            uint8_t sig[64];  // each written at once, within a pipe's atomic size
            ASSERT_EQ(read(fds[0], sig, 64), 64);
            EXPECT_EQ(KvSm2Verify(key.sm2.x, key.sm2.y, kDigest.data(), sig, sig + 32), KV_OK);
            EXPECT_TRUE(rs.insert(Bytes(sig, sig + 32)).second) << "the child reused nonce " << i;
        }
        close(fds[0]);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(Sm2Kept, ReleaseAndEvictionWipeAKeysState) {
    const BlkAsymKeyTag key = OurSm2Key();
    const Bytes msg = Msg(1);
    int32_t len = 0;
    Bytes sig(64);
    // A signature of each form keeps the inverse, the public key and Z.
    SignMsg(key, msg);
    ASSERT_EQ(
        KvSm2SignMsg(key.sm2.d, msg.data(), static_cast<int32_t>(msg.size()), sig.data(), &len),
        KV_OK);
    const int slot = KvSm2KeptSlotForTest(key.sm2.d);
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(KvSm2KeptSlotIsZeroForTest(slot));
    ASSERT_EQ(KvAsymKeyRelease(&key), KV_OK);
    EXPECT_TRUE(KvSm2KeptSlotIsZeroForTest(slot));
    EXPECT_EQ(KvSm2KeptSlotForTest(key.sm2.d), -1);

    // Used again, then released through its raw form.
    EXPECT_TRUE(VerifiesInOpenssl(key, msg, SignMsg(key, msg)));
    const int again = KvSm2KeptSlotForTest(key.sm2.d);
    ASSERT_GE(again, 0);
    EXPECT_EQ(KvSm2KeyRelease(key.sm2.d), KV_OK);
    EXPECT_TRUE(KvSm2KeptSlotIsZeroForTest(again));
    EXPECT_EQ(KvSm2KeyRelease(nullptr), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvAsymKeyRelease(nullptr), KV_ERR_INVALID_PARAM);

    // Eight newer keys take every slot: the first key's state is gone, its slot another's.
    SignMsg(key, msg);
    const int first = KvSm2KeptSlotForTest(key.sm2.d);
    ASSERT_GE(first, 0);
    for (int i = 0; i < 8; ++i) {
        const BlkAsymKeyTag other = OurSm2Key();
        EXPECT_TRUE(VerifiesInOpenssl(other, msg, SignMsg(other, msg)));
    }
    EXPECT_EQ(KvSm2KeptSlotForTest(key.sm2.d), -1);
    EXPECT_FALSE(KvSm2KeptSlotIsZeroForTest(first));
    EXPECT_TRUE(VerifiesInOpenssl(key, msg, SignMsg(key, msg)));
}

TEST(Sm2Kept, ZIsTheRecordsOwnPublicKeys) {
    // The kept Z belongs to the public key it was made for: a record that pairs the same d with
    // another public key hashes with that key's Z, as the plain hash does.
    const BlkAsymKeyTag key = OurSm2Key(), other = OurSm2Key();
    const Bytes msg = Msg(2);
    const int32_t len = static_cast<int32_t>(msg.size());
    SignMsg(key, msg);
    BlkAsymKeyTag mixed = key;
    std::memcpy(mixed.sm2.x, other.sm2.x, 32);
    std::memcpy(mixed.sm2.y, other.sm2.y, 32);
    for (const BlkAsymKeyTag* k : std::vector<const BlkAsymKeyTag*>{&key, &mixed, &key}) {
        uint8_t kept[32], plain[32];
        ASSERT_EQ(KvSm2KeptSm3Hash(k, msg.data(), len, kept), 32u);
        ASSERT_EQ(KvSm3Hash(1, k, msg.data(), len, plain), 32u);
        EXPECT_EQ(Bytes(kept, kept + 32), Bytes(plain, plain + 32));
    }
    // A public key off the curve is refused, kept Z or not.
    mixed.sm2.y[31] ^= 1;
    Bytes sig(64);
    uint32_t sigLen = 64;
    EXPECT_EQ(KvAsymSignMsg(&mixed, KV_HASH_SM3, msg.data(), len, sig.data(), &sigLen),
              KV_ERR_INVALID_PARAM);
}

TEST(Sm2Kept, FreshKeyPairsAreValidInOpenssl) {
    std::set<Bytes> ds;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const BlkAsymKeyTag key = OurSm2Key();
        EXPECT_TRUE(ds.insert(Bytes(key.sm2.d, key.sm2.d + 32)).second);
        Pkey ossl = ToOssl(key);
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, ossl.get(), nullptr);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(EVP_PKEY_pairwise_check(check), 1);  // Q = d G
        EVP_PKEY_CTX_free(check);
        const Bytes msg = Msg(i);
        EXPECT_TRUE(VerifiesInOpenssl(key, msg, SignMsg(key, msg)));
    }
}

TEST(Sm2Kept, CiphertextsTakeFreshNonces) {
    const BlkAsymKeyTag key = OurSm2Key();
    Pkey ossl = ToOssl(key);
    const Bytes plain(32, 0x33);
    std::set<Bytes> c1s;
    for (int i = 0; i < 40; ++i) {
        Bytes cipher(plain.size() + 96);
        uint32_t len = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(
            KvAsymEnc(&key, plain.data(), static_cast<int32_t>(plain.size()), cipher.data(), &len),
            KV_OK);
        EXPECT_TRUE(c1s.insert(Bytes(cipher.begin(), cipher.begin() + 64)).second) << i;
        Bytes back;
        ASSERT_TRUE(OsslDecrypt(ossl.get(), Sm2RawToDer(cipher), &back));
        EXPECT_EQ(back, plain);
    }
}

}  // namespace
