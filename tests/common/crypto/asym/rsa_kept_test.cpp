// RSA with the state the process keeps per key (KvRsaKept.h): results equal OpenSSL's while
// several keys take turns, a key whose private numbers changed is never served from its old
// state, and a released or evicted key comes back right.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvRsa.h"
#include "ossl_interop.h"

namespace {

const Bytes kMsg = {'k', 'e', 'p', 't'};

struct KeyPair {
    Pkey ossl;
    BlkAsymKeyTag ours;
};

KeyPair NewKey(int bits) {
    KeyPair k;
    k.ossl = OsslGenerate(KV_ASYM_RSA, bits);
    k.ours = FromOssl(k.ossl.get(), KV_ASYM_RSA);
    return k;
}

Bytes Sign(const BlkAsymKeyTag& key, const Bytes& msg) {
    Bytes sig(key.keyLen);
    uint32_t len = key.keyLen;
    EXPECT_EQ(KvRsaSignMsg(&key, KV_HASH_SHA256, msg.data(), static_cast<int32_t>(msg.size()),
                           sig.data(), &len),
              KV_OK);
    return sig;
}

uint32_t Verify(const BlkAsymKeyTag& key, const Bytes& msg, const Bytes& sig) {
    return KvAsymVerifySignatureMsg(&key, 0, KV_HASH_SHA256, msg.data(),
                                    static_cast<int32_t>(msg.size()), sig.data(),
                                    static_cast<int32_t>(sig.size()));
}

TEST(RsaKept, KeysTakingTurnsMatchOpenssl) {
    // PKCS#1 v1.5 signatures are deterministic: each must equal OpenSSL's to the byte, whichever
    // key signed last; OpenSSL's verify here through the kept public contexts.
    std::vector<KeyPair> keys;
    keys.push_back(NewKey(2048));
    keys.push_back(NewKey(1024));
    keys.push_back(NewKey(1024));
    for (int round = 0; round < 6; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", key " << i);
            Bytes msg = kMsg;
            msg.push_back(static_cast<uint8_t>(round));
            const Bytes theirs = OsslSign(keys[i].ossl.get(), EVP_sha256(), msg);
            EXPECT_EQ(Sign(keys[i].ours, msg), theirs);
            EXPECT_EQ(Verify(keys[i].ours, msg, theirs), KV_OK);
            Bytes wrong = theirs;
            wrong[5] ^= 1;
            EXPECT_EQ(Verify(keys[i].ours, msg, wrong), KV_ERR_VERIFY_FAILED);
        }
        if (round == 3) {
            EXPECT_EQ(KvAsymKeyRelease(&keys[0].ours), KV_OK);
        }
    }
}

TEST(RsaKept, ChangedPrivateNumbersAreNotServedFromTheKeptState) {
    KeyPair k = NewKey(1024);
    const Bytes good = Sign(k.ours, kMsg);  // the key's state is kept now
    BlkAsymKeyTag faulty = k.ours;
    faulty.rsa.dq[10] ^= 4;
    Bytes block(k.ours.keyLen, 0);
    block.back() = 0x42;
    Bytes out(k.ours.keyLen);
    uint32_t len = k.ours.keyLen;
    // The check with e catches the fault: the kept numbers of the good key were not used.
    EXPECT_EQ(KvAsymSign(&faulty, block.data(), out.data(), &len), KV_ERR_INVALID_DATA);
    EXPECT_EQ(Sign(k.ours, kMsg), good);
    // A public record of the same modulus verifies through the same kept modulus.
    BlkAsymKeyTag pub = k.ours;
    for (uint8_t* part : {pub.rsa.p, pub.rsa.q, pub.rsa.dp, pub.rsa.dq, pub.rsa.qinv}) {
        std::memset(part, 0, sizeof(pub.rsa.p));
    }
    std::memset(pub.rsa.d, 0, sizeof(pub.rsa.d));
    EXPECT_EQ(Verify(pub, kMsg, good), KV_OK);
}

TEST(RsaKept, MoreKeysThanKeptComeBackRight) {
    std::vector<KeyPair> keys;
    for (int i = 0; i < 10; ++i) {
        keys.push_back(NewKey(1024));
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes sig = Sign(keys[i].ours, kMsg);
            EXPECT_EQ(sig, OsslSign(keys[i].ossl.get(), EVP_sha256(), kMsg));
            EXPECT_TRUE(OsslVerify(keys[i].ossl.get(), EVP_sha256(), kMsg, sig));
        }
    }
}

}  // namespace
