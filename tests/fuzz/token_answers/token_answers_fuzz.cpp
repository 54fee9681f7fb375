// Arbitrary token answers into every builder that reads an answer. Properties: nothing is
// written beyond the caller's buffers (exact-size heap buffers under ASan); a successful call
// never reports more bytes than the caller's capacity (except the wrapped session keys, whose
// builders report a longer key by its length alone).
//
// Input: byte 0 selects the builder, the rest is the token's answer script (FakeToken.h: u16
// length, answer bytes, status word, repeated).

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "FakeToken.h"
#include "crypto/symm/KvSymm.h"
#include "base/KvHooks.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/file/KvApduFile.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"
#include "driver/tagged/KvApduTagged.h"

// The edition's hook table as this build has it: nothing in slot 0 or 1.
const KvTokenHookTable KvTokenHooks = {sizeof(KvTokenHookTable), {}};

namespace {

constexpr uint32_t kDev = 1;
// Smaller than the 128-byte modulus length set in RsaPub, so a result of that size cannot fit in
// an Out.
constexpr uint32_t kCap = 48;

using Bytes = std::vector<uint8_t>;

// A caller buffer of exactly kCap bytes and its length word.
struct Out {
    // Braces around kCap would make a vector holding the single byte 48, not 48 bytes.
    Bytes buffer = Bytes(kCap);
    // Goes in as the capacity and comes back as the length the builder reports.
    uint32_t length = kCap;
    void Check(uint32_t rc) const {
        // The length counts only on success: result 0 with 49 aborts and with 48 passes, while a
        // failed call may leave any value here.
        if (rc == 0 && length > kCap) {
            abort();
        }
    }
};

BlkTokPubKeyTag Sm2Pub() {
    // Fields not set below stay zero, so each run passes the same key and only the answers differ.
    BlkTokPubKeyTag key = {};
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = 32;
    return key;
}

BlkTokPubKeyTag RsaPub() {
    BlkTokPubKeyTag key = {};
    key.algorithm = KV_ASYM_RSA;
    // 128 bytes are a 1024-bit modulus.
    key.keyLen = 128;
    key.rsa.eLen = 3;
    return key;
}

// The list is built once, and its position in the list is how an input selects a builder, so
// inserting or removing an entry changes what saved inputs run. The lambdas can use name and data
// without a capture because both are static. Their output buffers are local, so nothing written in
// one run is left for the next.
const std::vector<std::function<void()>>& Builders() {
    static const uint8_t name[] = "N";
    static const uint8_t data[32] = {};
    static const std::vector<std::function<void()>> builders = {
        [] {
            BlkTokenDevInfoTag* info = nullptr;
            // The transfer limit is taken up after a successful call, so a value outside the two
            // bounds counts as a failure even when no memory error occurs.
            if (KvApduGetDevInfo(kDev, &info) == 0 && (info->transferLimit < KV_TOK_TRANSFER_MIN ||
                                                       info->transferLimit > KV_TOK_TRANSFER_MAX)) {
                abort();
            }
        },
        [] {
            Bytes out(100);
            KvApduGenRandom(kDev, out.data(), 100);
        },
        [] {
            uint32_t a, b, c;
            // The result and the three values are ignored: a refusal is as good as a success here,
            // and only a crash or a memory error counts.
            KvApduGetPinInfo(kDev, 1, KV_PIN_USER, &a, &b, &c);
        },
        [] {
            Out o;
            o.Check(KvApduAppEnum(kDev, o.buffer.data(), &o.length));
        },
        [] {
            BlkTokenAppOpenTag open;
            KvApduAppOpen(kDev, name, 1, &open);
        },
        [] {
            Out o;
            // No length goes with this buffer, so the builder itself has to keep its writes within
            // 64 bytes.
            Bytes param(64);
            o.Check(KvApduGetRemoteAuthParam(kDev, 1, data, 4, o.buffer.data(), &o.length,
                                             param.data()));
        },
        [] {
            Out o;
            o.Check(KvTokResetDevice(kDev, o.buffer.data(), &o.length));
        },
        [] {
            BlkTokenFileAttrTag attr;
            KvApduFileGetInfo(kDev, 1, name, 1, &attr);
        },
        [] {
            Out o;
            // The call passes 16 as well as the capacity, but Check holds the reported length only
            // to the capacity of 48.
            o.Check(KvApduFileRead(kDev, 1, name, 1, 0, 16, o.buffer.data(), &o.length));
        },
        [] {
            Out o;
            o.Check(KvApduFileList(kDev, 1, o.buffer.data(), &o.length));
        },
        [] {
            uint32_t cnt = 0;
            KvApduCntCreate(kDev, 1, name, 1, &cnt);
        },
        [] {
            Out o;
            o.Check(KvApduCntEnum(kDev, 1, o.buffer.data(), &o.length));
        },
        [] {
            BlkTokenCntInfoTag info;
            KvApduCntGetInfo(kDev, 1, name, 1, &info);
        },
        [] {
            Out o;
            o.Check(KvApduReadCert(kDev, 1, 1, KvKeySpec{2}, o.buffer.data(), &o.length));
        },
        [] {
            BlkAsymKeyTag key;
            // Both calls draw on the one answer script of this run, so what the RSA call consumes
            // decides where the ECC call starts reading.
            KvApduGenRsaKeyPair(kDev, 1, 1, 1024, &key);
            KvApduGenEccKeyPair(kDev, 1, 1, 256, &key);
        },
        [] {
            // On the heap, the key structure has its own exact bounds, and make_unique zeroes it,
            // so keyLen is not left over from other memory.
            auto key = std::make_unique<BlkTokPubKeyTag>();
            if (KvApduExportPubKey(kDev, 1, 1, KvKeySpec{1}, key.get()) == 0 &&
                key->keyLen > KV_RSA_MAX_MOD_LEN) {
                abort();
            }
        },
        [] {
            Out o;
            o.Check(KvApduRsaSignHash(kDev, 1, 1, 1, KV_HASH_SHA256, data, 32, o.buffer.data(),
                                      &o.length));
        },
        [] {
            Bytes sig(64);
            // An SM2 signature is two 32-byte numbers, so 64 is both the capacity and the most
            // that a success may report.
            uint32_t sigLen = 64;
            if (KvApduSm2SignHash(kDev, 1, 1, 1, nullptr, 0, data, 32, sig.data(), &sigLen) == 0 &&
                sigLen > 64) {
                abort();
            }
        },
        [] {
            const BlkTokPubKeyTag pub = RsaPub();
            uint32_t kid;
            Out o;
            // A key longer than the buffer is reported by its length alone, with result 0.
            KvApduSKeyGenRsa(kDev, 1, 1, KV_SYMM_SM4, 0, &pub, &kid, o.buffer.data(), &o.length);
        },
        [] {
            const BlkTokPubKeyTag pub = Sm2Pub();
            uint32_t kid;
            // The extra 16 bytes make room for a wrapped SM4 key, which is 16 bytes long. The
            // capacity goes in by value and no length comes back, so only an out-of-bounds write
            // can show an error.
            Bytes cipher(KV_TOK_ECC_CIPHER_MIN + 16);
            KvApduSKeyGenSm2(kDev, 1, 1, KV_SYMM_SM4, 0, &pub, &kid, cipher.data(),
                             static_cast<uint32_t>(cipher.size()));
        },
        [] {
            const BlkTokPubKeyTag pub = RsaPub();
            Out o;
            // The length is not checked, as with KvApduSKeyGenRsa: a wrapped key of 128 bytes may
            // be reported against a capacity of 48 with result 0.
            KvApduSKeyExportRsa(kDev, 1, 1, 1, &pub, o.buffer.data(), &o.length);
        },
        [] {
            const BlkTokPubKeyTag pub = Sm2Pub();
            // This buffer lacks the 16 bytes added for KvApduSKeyGenSm2, so a ciphertext of that
            // larger size must not be copied whole. Both calls below write to it.
            Bytes cipher(KV_TOK_ECC_CIPHER_MIN);
            KvApduSKeyExportSm2(kDev, 1, 1, 1, &pub, cipher.data(), KV_TOK_ECC_CIPHER_MIN);
            KvApduExtEccEncrypt(kDev, &pub, data, 4, cipher.data(), KV_TOK_ECC_CIPHER_MIN);
        },
        [] {
            uint32_t kid;
            KvApduImportSessionKey(kDev, 1, 1, KV_SYMM_SM4, 0, data, 16, &kid);
            KvApduImportSessionKeySm2(kDev, 1, 1, KV_SYMM_SM4, 0, data, 16, &kid);
        },
        [] {
            Out o;
            o.Check(KvApduEncrypt(kDev, 1, 1, 1, data, 16, o.buffer.data(), &o.length));
        },
        [] {
            Out o;
            // A null input with length 0 finishes the digest without a last piece of data.
            o.Check(KvApduDigestFinal(kDev, nullptr, 0, o.buffer.data(), &o.length));
        },
        [] {
            BlkAsymKeyTag tmp;
            uint32_t handle, kid;
            KvApduSm2AgreeGenData(kDev, 1, 1, KV_SYMM_SM4, 0, data, 2, &handle, &tmp);
            // The values follow the member order of BlkTokAgreeParamTag, so moving a member there
            // would shift them. Each data pointer is followed by its length, 2 of the 32 bytes
            // available.
            BlkTokAgreeParamTag param = {KV_SYMM_SM4, 0, Sm2Pub(), Sm2Pub(), data, 2, data, 2};
            KvApduSm2AgreeGenDataAndKey(kDev, 1, 1, &param, &kid, &tmp);
            // Takes constants and not the handle from the first call, so it runs with defined
            // values even when that call failed and left handle unset.
            KvApduSm2AgreeGenKey(kDev, 1, 1, 1, &param, &kid);
        },
        [] {
            Out o;
            o.Check(KvApduGetMediaId(kDev, 20, o.buffer.data(), &o.length));
        },
        [] {
            uint32_t a, b, c;
            // The array goes in without a length, so KvApduGetKeyObjInfo must write at most
            // KV_TOK_KEY_OBJ_VALUES entries.
            uint32_t values[KV_TOK_KEY_OBJ_VALUES];
            KvApduGetDevPinInfo(kDev, 0, &a, &b, &c);
            KvApduGetKeyObjInfo(kDev, 1, 1, values);
        },
        [] {
            Out o;
            o.Check(KvApduReadKeyObj(kDev, 1, 1, 1, 16, o.buffer.data(), &o.length));
        },
        [] {
            BlkAsymKeyTag key;
            // The two calls share the key, so the RSA call starts with whatever the SM2 call left
            // in it.
            KvApduGenKeyPairTlv(kDev, 1, 1, KV_ASYM_SM2, 256, KvKeySpec{2}, &key);
            KvApduGenKeyPairTlv(kDev, 1, 1, KV_ASYM_RSA, 1024, KvKeySpec{1}, &key);
        },
        [] {
            Bytes sig(64);
            uint32_t sigLen = 64;
            if (KvApduSm2SignTlv(kDev, 1, 1, KvKeySpec{2}, nullptr, 0, data, 32, sig.data(),
                                 &sigLen) == 0 &&
                sigLen > 64) {
                abort();
            }
        },
        [] {
            Out o;
            o.Check(
                KvApduPrivKeyOpRsa(kDev, 1, 1, KvKeySpec{1}, data, 32, o.buffer.data(), &o.length));
            // A second Out is needed because the first call may have changed o.length, which would
            // then be passed on as a wrong capacity.
            Out p;
            p.Check(KvApduPrivKeyOpSm2(kDev, 1, 1, KvKeySpec{1}, 8, data, 32, p.buffer.data(),
                                       &p.length));
        },
        [] {
            uint32_t kid;
            KvApduImportSessionKeyTlv(kDev, 1, 1, KV_SYMM_SM4, 0, data, 16, &kid);
        },
        [] {
            std::vector<BlkTokFpGroupTag> groups(2);
            // Counts entries, not bytes: it goes in as the room for two groups, and a success may
            // not report a third.
            uint32_t count = 2;
            if (KvApduFpEnum(kDev, 1, KV_FP_TYPE_ALL, true, groups.data(), &count) == 0 &&
                count > 2) {
                abort();
            }
        },
        [] {
            uint32_t a, b, c;
            KvApduFpGetInfo(kDev, 1, 1, false, &a, &b, &c);
            // Whether the fingerprint matches means nothing with invented answers, so the result
            // is dropped.
            KvApduFpVerify(kDev, 1, 1, true);
        },
    };
    return builders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The fake token keeps its state between runs. Without the reset, answers left by an earlier
    // input would be read by this one, and a crash could not be repeated from its input alone.
    KvDrvFake::Reset();
    // An input of one byte gives an empty script, so the builder runs without a single answer.
    KvDrvFake::PushFromBytes(data + 1, size - 1);
    const auto& builders = Builders();
    builders[data[0] % builders.size()]();
    return 0;
}
