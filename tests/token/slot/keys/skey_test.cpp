// Session keys through the slot table: made on the token and handed out wrapped under OpenSSL's
// keys, imported wrapped under a container key, and the token's ECB and CBC operations compared
// with OpenSSL's on the same key.

#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "SlotKeyFixture.h"
#include "StalledBuffer.h"
#include "base/device/KvDevice.h"
#include "slot/devparam/SlotDevParam.h"

namespace KvSlotKeyTest {
namespace {

const Bytes kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

SlotCipherParams Params(uint32_t encrypt, uint32_t mode, uint32_t padding) {
    SlotCipherParams p = {};
    p.symmAlg = KV_SYMM_SM4;
    p.encrypt = encrypt;
    p.mode = mode;
    p.padding = padding;
    if (mode == KV_SLOT_CIPHER_CBC) {
        p.ivLen = uint32_t(kIv.size());
        memcpy(p.iv, kIv.data(), kIv.size());
    }
    return p;
}

// One operation run on the token in two updates and a final.
Bytes Run(uint64_t key, const SlotCipherParams& params, const Bytes& input) {
    EXPECT_EQ(SlotCall_SKeyOperationInit(key, &params), 0u);
    Bytes out(input.size() + 64);
    const uint32_t half = uint32_t(input.size() / 2);
    uint32_t n1 = uint32_t(out.size());
    EXPECT_EQ(SlotCall_SKeyOperationUpdate(key, input.data(), half, out.data(), &n1), 0u);
    uint32_t n2 = uint32_t(out.size() - n1);
    EXPECT_EQ(SlotCall_SKeyOperationUpdate(key, input.data() + half, uint32_t(input.size()) - half,
                                           out.data() + n1, &n2),
              0u);
    uint32_t n3 = 0;
    EXPECT_EQ(SlotCall_SKeyOperationFinal(key, nullptr, &n3), 0u);  // a size query
    n3 = uint32_t(out.size() - n1 - n2);
    EXPECT_EQ(SlotCall_SKeyOperationFinal(key, out.data() + n1 + n2, &n3), 0u);
    out.resize(n1 + n2 + n3);
    return out;
}

// The token's ECB and CBC operations against OpenSSL's with the key in the clear.
void ExpectCiphersMatch(uint64_t key, const Bytes& plain) {
    const Bytes data(45, 0x3C);
    EXPECT_EQ(Run(key, Params(1, KV_SLOT_CIPHER_ECB, 0), Bytes(data.begin(), data.begin() + 32)),
              KvOpsTest::Cipher(EVP_sm4_ecb(), true, false, plain, {},
                                Bytes(data.begin(), data.begin() + 32)));
    const Bytes cbc = KvOpsTest::Cipher(EVP_sm4_cbc(), true, true, plain, kIv, data);
    EXPECT_EQ(Run(key, Params(1, KV_SLOT_CIPHER_CBC, 1), data), cbc);
    EXPECT_EQ(Run(key, Params(0, KV_SLOT_CIPHER_CBC, 1), cbc), data);
}

// The ECC cipher record a token exports (x and y right-aligned in 64-byte fields, hash, u32
// length, cipher) in the raw form x y hash cipher.
Bytes RawOfRecord(const Bytes& record) {
    uint32_t n = 0;
    memcpy(&n, record.data() + 160, 4);
    Bytes raw(96 + n);
    memcpy(raw.data(), record.data() + 32, 32);
    memcpy(raw.data() + 32, record.data() + 96, 64);
    memcpy(raw.data() + 96, record.data() + 164, n);
    return raw;
}

SlotSKeyImportRecord Wrapped(uint32_t keySpec) {
    SlotSKeyImportRecord r = {};
    r.size = KV_SLOT_SKEY_RECORD_SIZE;
    r.kind = KV_SLOT_SKEY_WRAPPED;
    r.keySpec = keySpec;
    r.symmAlg = KV_SYMM_SM4;
    r.mode = KV_SLOT_CIPHER_ECB;
    return r;
}

using CSKeyTest = CSlotKeyTest;

TEST_F(CSKeyTest, MadeOnTheTokenWrappedForOpenSslAndExported) {
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("skey-made", KV_SLOT_KEY_EXCHANGE, KV_ASYM_SM2, 256, &pub);
    ASSERT_NE(cnt, 0u);
    CHostKey rsa;
    MakeRsa(2048, &rsa);
    const BlkAsymKeyTag rsaPub = rsa.Public();
    Bytes wrapped(256);
    uint32_t n = uint32_t(wrapped.size());
    uint64_t key = 0;
    ASSERT_EQ(SlotCall_SKeyCreate(cnt, KV_SYMM_SM4, KV_SLOT_CIPHER_ECB, &rsaPub, wrapped.data(), &n,
                                  &key),
              0u);
    EXPECT_EQ(key & 0xFFFFFFFF, cnt);
    wrapped.resize(n);
    const Bytes plain = RsaDecrypt(rsa, wrapped);
    ASSERT_EQ(plain.size(), 16u);
    ExpectCiphersMatch(key, plain);

    // Exported again under an SM2 key of OpenSSL's: the same key.
    CHostKey sm2;
    MakeSm2(&sm2);
    const BlkAsymKeyTag sm2Pub = sm2.Public();
    Bytes record(512);
    n = uint32_t(record.size());
    ASSERT_EQ(SlotCall_SKeyExport(key, KV_SYMM_SM4, &sm2Pub, record.data(), &n), 0u);
    EXPECT_EQ(Sm2Decrypt(sm2, RawOfRecord(record)), plain);
    // An export needs a wrapping key.
    EXPECT_EQ(SlotCall_SKeyExport(key, KV_SYMM_SM4, nullptr, nullptr, nullptr),
              KV_ERR_SLOT_BAD_ARG);
    ASSERT_EQ(SlotCall_SKeyDestroy(key), 0u);
    const SlotCipherParams ecb = Params(1, KV_SLOT_CIPHER_ECB, 0);
    EXPECT_NE(SlotCall_SKeyOperationInit(key, &ecb), 0u);
}

TEST_F(CSKeyTest, ImportedUnderTheContainerKey) {
    const Bytes plain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                         0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
    const SlotSKeyImportRecord record = Wrapped(KV_SLOT_KEY_EXCHANGE);
    {
        SCOPED_TRACE("RSA");
        CHostKey rsa;
        MakeRsa(1024, &rsa);
        const uint32_t cnt = Import("skey-rsa", rsa);
        ASSERT_NE(cnt, 0u);
        const Bytes wrapped = KvOpsTest::RsaEncrypt(rsa.Public(), plain);
        uint64_t key = 0;
        ASSERT_EQ(SlotCall_SKeyImport(cnt, &record, wrapped.data(), uint32_t(wrapped.size()), &key),
                  0u);
        ExpectCiphersMatch(key, plain);
    }
    {
        SCOPED_TRACE("SM2, both cipher-text orders");
        CHostKey sm2;
        MakeSm2(&sm2);
        const uint32_t cnt = Import("skey-sm2", sm2);
        ASSERT_NE(cnt, 0u);
        const Bytes wrapped = Sm2Encrypt(sm2.Public(), plain);
        for (const Bytes& form : {wrapped, C1C2C3(wrapped)}) {
            uint64_t key = 0;
            ASSERT_EQ(SlotCall_SKeyImport(cnt, &record, form.data(), uint32_t(form.size()), &key),
                      0u);
            ExpectCiphersMatch(key, plain);
        }
    }
}

// Long runs with an SM4 session key imported under a container's RSA exchange key.
class CSKeyLongTest : public CSlotKeyTest {
protected:
    void ImportSm4(const Bytes& plain, uint64_t* key) {
        CHostKey rsa;
        MakeRsa(1024, &rsa);
        const uint32_t cnt = Import("skey-long", rsa);
        ASSERT_NE(cnt, 0u);
        const Bytes wrapped = KvOpsTest::RsaEncrypt(rsa.Public(), plain);
        const SlotSKeyImportRecord record = Wrapped(KV_SLOT_KEY_EXCHANGE);
        ASSERT_EQ(SlotCall_SKeyImport(cnt, &record, wrapped.data(), uint32_t(wrapped.size()), key),
                  0u);
    }
};

// The device's hold number: every new hold of the device's lock in this process gets the next.
uint64_t HoldNumber(uint32_t slot) {
    uint64_t hold = 0;
    uint64_t transmits = 0;
    EXPECT_EQ(SlotCall_Lock(slot), 0u);
    EXPECT_EQ(KvDevHoldSerial(slot, &hold, &transmits), 0u);
    SlotCall_Unlock(slot);
    return hold;
}

// A long update goes to the token in 4 KiB pieces, each under a hold of the device of its own
// (other processes reach the token between them), and still computes what one run computes: a
// cipher whose output just fits its buffer, and a MAC, which takes no output.
TEST_F(CSKeyLongTest, LongUpdatesLetTheDeviceGoBetweenPieces) {
    const Bytes plain = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                         0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    uint64_t key = 0;
    ASSERT_NO_FATAL_FAILURE(ImportSm4(plain, &key));
    const uint32_t slot = app_ & 0xFF;
    constexpr uint32_t kPieces = 16;
    Bytes data(kPieces * 4096);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    }

    SlotCipherParams params = Params(1, KV_SLOT_CIPHER_CBC, 0);
    ASSERT_EQ(SlotCall_SKeyOperationInit(key, &params), 0u);
    Bytes out(data.size());
    uint32_t n = uint32_t(out.size());
    uint64_t before = HoldNumber(slot);
    ASSERT_EQ(SlotCall_SKeyOperationUpdate(key, data.data(), uint32_t(data.size()), out.data(), &n),
              0u);
    EXPECT_EQ(HoldNumber(slot) - before, kPieces + 2);  // the size question, the pieces, the look
    uint32_t last = 16;
    uint8_t tail[16];
    ASSERT_EQ(SlotCall_SKeyOperationFinal(key, tail, &last), 0u);
    EXPECT_EQ(n + last, data.size());
    EXPECT_TRUE(out == KvOpsTest::Cipher(EVP_sm4_cbc(), true, false, plain, kIv, data));

    params.mode = KV_SLOT_CIPHER_MAC;  // over the same IV
    ASSERT_EQ(SlotCall_SKeyOperationInit(key, &params), 0u);
    before = HoldNumber(slot);
    ASSERT_EQ(
        SlotCall_SKeyOperationUpdate(key, data.data(), uint32_t(data.size()), nullptr, nullptr),
        0u);
    EXPECT_EQ(HoldNumber(slot) - before, kPieces + 1);
    uint8_t mac[16];
    uint32_t macLength = sizeof mac;
    ASSERT_EQ(SlotCall_SKeyOperationFinal(key, mac, &macLength), 0u);
    const Bytes cbc = KvOpsTest::Cipher(EVP_sm4_cbc(), true, false, plain, kIv, data);
    EXPECT_EQ(Bytes(mac, mac + macLength), Bytes(cbc.end() - 16, cbc.end()));
}

// Another process's token call completes between the pieces of a long update: the update is
// stopped inside a piece (its input page held back), then where it reads its output length
// before the next piece, and there the other process reaches the token.
TEST_F(CSKeyLongTest, OtherProcessesReachTheTokenBetweenPieces) {
    const Bytes plain = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                         0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    uint64_t key = 0;
    ASSERT_NO_FATAL_FAILURE(ImportSm4(plain, &key));

    // Page 0 holds the output length, the input follows from page 1.
    constexpr uint32_t kLength = 16 * 4096;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    KvDevTest::CStalledBuffer buffer(1 + (kLength + page - 1) / page, [page](size_t i) {
        return static_cast<uint8_t>(i < page ? 0 : i * 11 + 3);
    });
    if (!buffer.Usable()) {
        GTEST_SKIP() << "no userfaultfd here";
    }
    const uint8_t* input = buffer.Data() + page;
    const Bytes data(input, input + kLength);
    auto* outLength = reinterpret_cast<uint32_t*>(buffer.Data());
    *outLength = kLength;
    const size_t inputPage = 1 + 2 * 4096 / page;  // read inside the third piece

    KvSlotTest::CGate go;
    auto other = RunChild([&go](KvDevTest::CChild& me) {
        const uint32_t slot = KvSlotTest::AttachClient();
        uint8_t random[16];
        if (slot == 0 || !go.Wait()) {
            return 1;
        }
        me.Say(SlotCall_GenRand(slot, random, sizeof random) == 0 ? "token reached" : "failed");
        return 0;
    });

    SlotCipherParams params = Params(1, KV_SLOT_CIPHER_CBC, 0);
    ASSERT_EQ(SlotCall_SKeyOperationInit(key, &params), 0u);
    Bytes out(kLength);
    buffer.Hold(inputPage);
    KvSlotRc rc{1u};
    std::thread updating(
        [&] { rc = SlotCall_SKeyOperationUpdate(key, input, kLength, out.data(), outLength); });
    size_t stalled = 0;
    const bool inPiece = buffer.WaitForReader(60000, &stalled) && stalled == inputPage;
    buffer.Hold(0);
    buffer.Release(inputPage);
    const bool betweenPieces = inPiece && buffer.WaitForReader(60000, &stalled) && stalled == 0;
    go.Open();
    std::string line;
    // Without an answer the update is let go all the same, and the other process then finishes.
    const bool answered = betweenPieces && other->ReadLine(&line, 30000);
    buffer.Release(0);
    updating.join();
    EXPECT_TRUE(inPiece);
    EXPECT_TRUE(betweenPieces);
    EXPECT_TRUE(answered) << "the other process waited for the whole update";
    EXPECT_EQ(line, "token reached");
    std::vector<std::string> rest;
    EXPECT_TRUE(other->Wait(&rest));

    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(*outLength, kLength);
    EXPECT_TRUE(out == KvOpsTest::Cipher(EVP_sm4_cbc(), true, false, plain, kIv, data));
}

TEST_F(CSKeyTest, RefusesWhatNoKeyCouldServe) {
    BlkAsymKeyTag pub = {};
    const uint32_t cnt = Generate("skey-bad", KV_SLOT_KEY_EXCHANGE, KV_ASYM_SM2, 256, &pub);
    ASSERT_NE(cnt, 0u);
    uint64_t key = 0;
    // A plain DES key is 8 bytes.
    SlotSKeyImportRecord plain = Wrapped(0);
    plain.kind = KV_SLOT_SKEY_PLAIN;
    plain.symmAlg = KV_SYMM_DES;
    const Bytes sixteen(16, 1);
    EXPECT_EQ(SlotCall_SKeyImport(slot_, &plain, sixteen.data(), 16, &key), KV_ERR_SLOT_BAD_ARG);
    plain.symmAlg = KV_SYMM_RC4_128;
    EXPECT_EQ(SlotCall_SKeyImport(slot_, &plain, sixteen.data(), 16, &key), KV_ERR_SLOT_BAD_ARG);
    // A plain key of the right length: the token driver has no command for it.
    plain.symmAlg = KV_SYMM_SM4;
    EXPECT_EQ(SlotCall_SKeyImport(slot_, &plain, sixteen.data(), 16, &key),
              KV_ERR_SLOT_NOT_SUPPORTED);
    // An SM4 key wrapped under SM2 takes 16 + 96 bytes.
    Bytes out(16 + 95);
    uint32_t n = uint32_t(out.size());
    EXPECT_EQ(SlotCall_SKeyCreate(cnt, KV_SYMM_SM4, 0, &pub, out.data(), &n, &key),
              KV_ERR_SLOT_SMALL_BUFFER);
    BlkAsymKeyTag odd = pub;
    odd.keyLen = 24;
    n = 200;
    out.resize(n);
    EXPECT_EQ(SlotCall_SKeyCreate(cnt, KV_SYMM_SM4, 0, &odd, out.data(), &n, &key),
              KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_SKeyCreate(cnt, KV_SYMM_SM4, 0, nullptr, out.data(), &n, &key),
              KV_ERR_SLOT_BAD_ARG);

    n = 200;
    ASSERT_EQ(SlotCall_SKeyCreate(cnt, KV_SYMM_SM4, 0, &pub, out.data(), &n, &key), 0u);
    for (const SlotCipherParams& bad :
         {Params(1, 2, 0), Params(1, 3, 0), Params(1, 5, 0), Params(1, KV_SLOT_CIPHER_ECB, 2)}) {
        EXPECT_EQ(SlotCall_SKeyOperationInit(key, &bad), KV_ERR_SLOT_BAD_ARG);
    }
    EXPECT_EQ(SlotCall_SKeyOperationInit(key, nullptr), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_SKeyOperationFinal(key, out.data(), nullptr), KV_ERR_SLOT_BAD_ARG);
    // The key is registered already; the search is not offered by the driver.
    uint64_t again = 0;
    EXPECT_EQ(SlotCall_SKeyCreateHandle(cnt, KV_SYMM_SM4, 0, uint32_t(key >> 32), &again),
              KV_ERR_TOK_KEY_REGISTERED);
    const SlotSKeyImportRecord query = Wrapped(KV_SLOT_KEY_EXCHANGE);
    EXPECT_EQ(SlotCall_SKeyFind(cnt, &query, &again), KV_ERR_SLOT_NOT_SUPPORTED);
    EXPECT_EQ(SlotCall_SKeyDestroy(key), 0u);
}

}  // namespace
}  // namespace KvSlotKeyTest
