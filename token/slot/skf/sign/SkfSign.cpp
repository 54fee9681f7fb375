// Signatures with a container's private key on the token, and verification of signatures with
// a caller's public key. Every signature goes through a slot hash context that holds the digest
// (or, for raw RSA data, the padded block).

#include <cstring>
#include <optional>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/hash/KvHash.h"
#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/hash/SlotHash.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/api/SkfDeviceHold.h"
#include "slot/skf/container/SkfContainer.h"
#include "slot/skf/sign/SkfDigestInfo.h"

namespace {

constexpr uint32_t kReasonSign = 3;
// This limits what a caller may pass and also sizes the buffers in LoadHash. 512 bytes is the
// length of a 4096-bit modulus.
constexpr ULONG kMaxRsaInput = 512;
// PKCS#1 v1.5 needs two leading bytes, at least eight bytes of filling and a zero separator before
// the data, so a 256-byte modulus leaves room for at most 245 bytes.
constexpr uint32_t kPkcs1Overhead = 11;
// Serves both as the length of r or s and as the length of an SM3 digest, which are 32 bytes each.
constexpr uint32_t kSm2Half = 32;
constexpr uint32_t kSm2Signature = 64;
constexpr uint32_t kSignatureBuffer = 256;

// A slot hash context for one call, released on every path.
class SlotHashScope {
public:
    // Handle 0 means that no context was opened. The release result is dropped because a
    // destructor has no way to report it.
    ~SlotHashScope() {
        if (handle_ != 0) {
            (void)SlotCall_HashRelease(handle_);
        }
    }
    // Call it once per object: a second call would overwrite the handle, and the destructor
    // releases just the one it finds.
    uint32_t Init(uint32_t slot, uint32_t code) {
        return SkfFromSlot(SlotCall_HashInit(slot, code, &handle_));
    }
    uint32_t handle() const { return handle_; }

private:
    uint32_t handle_ = 0;
};

// The hash context of a sign input; a raw block is padded to the modulus first when `pad`.
uint32_t LoadHash(SlotHashScope* hash, uint32_t slot, const SkfSignInput& input,
                  uint32_t modulusLen, bool pad) {
    uint32_t rc = hash->Init(slot, input.hashCode);
    if (rc != KV_OK) {
        return rc;
    }
    uint8_t block[kMaxRsaInput];
    SkfSignInput value = input;
    // RSA signing passes `pad` as true and SKF_RSAVerify as false, so verification loads raw data
    // as it came. A recognised digest is not padded here in either case.
    if (pad && input.hashCode == SKF_HASH_RAW) {
        if (KvPadding(input.value, input.length, KV_PAD_PKCS1_SIGN, modulusLen, block, nullptr) !=
            KV_OK) {
            return SAR_INDATAERR;
        }
        // From here the value is the whole padded block: 20 raw bytes under a 256-byte modulus
        // become 256. It points into `block`, which therefore has to live until SkfHashValueOf has
        // built the record.
        value.value = block;
        value.length = modulusLen;
    }
    // Room for a uint32_t and the largest input, 516 bytes. `size` tells SkfHashValueOf how much
    // it may fill; SlotCall_HashSetValue then gets the record without a size.
    uint8_t record[sizeof(uint32_t) + kMaxRsaInput];
    uint32_t size = sizeof(record);
    rc = SkfHashValueOf(value, record, &size);
    if (rc == KV_OK) {
        rc = SkfFromSlot(SlotCall_HashSetValue(hash->handle(), record));
    }
    return rc;
}

// Without a key spec the container's name chooses it (the "RSA1" rule).
ULONG RsaSignData(const char* name, HCONTAINER hContainer, std::optional<uint32_t> chosenSpec,
                  const BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen) {
    SkfCall call(name);
    // A null pbSignature passes here because it asks for the length, but pulSignLen has to be
    // there to receive it. The key spec is checked only when the caller chose one.
    if (pbData == nullptr || ulDataLen == 0 || ulDataLen > kMaxRsaInput || pulSignLen == nullptr ||
        (chosenSpec && !SlotKeyPairValid(*chosenSpec))) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The hash code found here steers the rest: SKF_HASH_RAW makes LoadHash pad the data, and the
    // same code goes to the hash context and to the hook.
    const SkfSignInput input = SkfRsaDigestInfoStrip(pbData, ulDataLen);
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    uint32_t keySpec = 0;
    if (chosenSpec) {
        keySpec = *chosenSpec;
    } else {
        SKF_CHECK(call, SkfSignFlagKeySpec(*container, true, &keySpec));
    }
    // The public key is read for its modulus length, which bounds the input, sets the padded size
    // and answers the length query.
    BlkAsymKeyTag key{};
    SKF_CHECK(call, SlotCall_CntReadPubKey2(container->slotContainer, keySpec, &key));
    // The first test keeps the unsigned subtraction from wrapping for a key length below 11. With
    // a 128-byte modulus the limit is 117 bytes, measured on the input after SkfRsaDigestInfoStrip
    // and not on ulDataLen.
    if (key.keyLen < kPkcs1Overhead || input.length > key.keyLen - kPkcs1Overhead) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The two-call rule, answered before the token is asked: the signature is as long as the
    // modulus.
    if (pbSignature == nullptr || *pulSignLen < key.keyLen) {
        *pulSignLen = key.keyLen;
        // Both cases leave the needed length in *pulSignLen. With a 256-byte modulus, a null
        // buffer gives 256 and SAR_OK, while a 128-byte buffer gives 256 and SAR_BUFFER_TOO_SMALL.
        // For a null buffer the incoming length is not read.
        return call.Return(pbSignature == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL);
    }
    // Declared before `hash`, so it is destroyed after it: the hash context is released while the
    // hold still stands. It also spans the hook, the PIN step and the signing.
    SkfDeviceHold hold(container->slot);
    SlotHashScope hash;
    SKF_CHECK(call, LoadHash(&hash, container->slot, input, key.keyLen, true));
    // The hook is optional. It runs once the hash context is loaded, since it is handed that
    // context, and an error from it ends the call before the PIN step and the signature.
    if (KvSkfHooks.slots.signDataPre != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.signDataPre(container->slot, container->slotApp,
                                                     container->slotContainer, keySpec,
                                                     input.hashCode, hash.handle()));
    }
    SKF_CHECK(call, SkfVerifyCachedPin(container->slot, container->slotApp, kReasonSign));
    // *pulSignLen still holds the caller's capacity, shown above to be at least the modulus
    // length.
    return call.Return(SlotCall_CntSignHash(container->slotContainer, keySpec, hash.handle(),
                                            pbSignature, pulSignLen));
}

// Reads 64 bytes, r then s, and sets each at the end of its field with zeros in front, as
// big-endian numbers need. In a 64-byte field r fills bytes 32 to 63.
void ToSignatureBlob(const uint8_t* rs, ECCSIGNATUREBLOB* blob) {
    std::memset(blob, 0, sizeof(*blob));
    std::memcpy(blob->r + sizeof(blob->r) - kSm2Half, rs, kSm2Half);
    std::memcpy(blob->s + sizeof(blob->s) - kSm2Half, rs + kSm2Half, kSm2Half);
}

}  // namespace

ULONG SKF_Ex_RSASignData(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbData, ULONG ulDataLen,
                         BYTE* pbSignature, ULONG* pulSignLen) try {
    // The key spec arrives as a chosen value, even when it is 0, so the container's name plays no
    // part and an invalid number is refused.
    return RsaSignData("SKF_Ex_RSASignData", hContainer, ulKeySpec, pbData, ulDataLen, pbSignature,
                       pulSignLen);
} catch (...) {
    return SkfCaught();
}

// A container named "RSA1" signs with its exchange key pair.
ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                      ULONG* pulSignLen) try {
    return RsaSignData("SKF_RSASignData", hContainer, std::nullopt, pbData, ulDataLen, pbSignature,
                       pulSignLen);
} catch (...) {
    return SkfCaught();
}

// Signs a finished 32-byte digest with the container's signing key pair; nothing is hashed here.
// The result has a fixed size, so there is no length query as with RSA.
ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                      PECCSIGNATUREBLOB pSignature) try {
    SkfCall call("KvSKF_ECCSignData");
    SkfContainerRecord* container = nullptr;
    // The handle is resolved before the other arguments are checked, so a bad handle is reported
    // ahead of a bad digest length.
    SKF_CHECK(call, call.Container(hContainer, &container));
    if (pbData == nullptr || ulDataLen != kSm2Half || pSignature == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SlotHashScope hash;
    SKF_CHECK(call, hash.Init(container->slot, KV_HASH_SM3));
    // The bare digest goes in, without the record LoadHash builds for RSA. No length is passed
    // along, which is why ulDataLen must be exactly 32.
    SKF_CHECK(call, SlotCall_HashSetValue(hash.handle(), pbData));
    if (KvSkfHooks.slots.signDataPre != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.signDataPre(container->slot, container->slotApp,
                                                     container->slotContainer, KV_SLOT_KEY_SIGNING,
                                                     KV_HASH_SM3, hash.handle()));
    }
    SKF_CHECK(call, SkfVerifyCachedPin(container->slot, container->slotApp, kReasonSign));
    uint8_t signature[kSignatureBuffer] = {};
    uint32_t length = sizeof(signature);
    SKF_CHECK(call, SlotCall_CntSignHash(container->slotContainer, KV_SLOT_KEY_SIGNING,
                                         hash.handle(), signature, &length));
    // `length` went in as the buffer's 256 bytes and comes back as the signature's size.
    // ToSignatureBlob reads exactly 64 bytes, so another size must stop here, before the caller's
    // blob is touched.
    if (length != kSm2Signature) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    ToSignatureBlob(signature, pSignature);
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

// Needs a device and the caller's public key but no container, so there is no PIN step and no
// signDataPre hook. The device supplies the slot on which the check runs.
ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                    BYTE* pbSignature, ULONG ulSignLen) try {
    SkfCall call("KvSKF_RSAVerify");
    if (pbData == nullptr || pRSAPubKeyBlob == nullptr || ulDataLen == 0 ||
        ulDataLen > kMaxRsaInput || pbSignature == nullptr || ulSignLen == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    BlkAsymKeyTag key{};
    SKF_CHECK(call, SkfBlobToKey(pRSAPubKeyBlob, SGD_RSA, 0, &key));
    SlotHashScope hash;
    // With `pad` false the modulus length has no effect in LoadHash. The data goes through the
    // same SkfRsaDigestInfoStrip as in signing, so both sides reach the same hash code for the
    // same input.
    SKF_CHECK(call, LoadHash(&hash, dev->slot, SkfRsaDigestInfoStrip(pbData, ulDataLen), key.keyLen,
                             false));
    return call.Return(
        SlotCall_VerifySignHash2(dev->slot, &key, hash.handle(), pbSignature, ulSignLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                    PECCSIGNATUREBLOB pSignature) try {
    SkfCall call("KvSKF_ECCVerify");
    if (pECCPubKeyBlob == nullptr || pbData == nullptr || ulDataLen != kSm2Half ||
        pSignature == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    BlkAsymKeyTag key{};
    SKF_CHECK(call, SkfBlobToKey(pECCPubKeyBlob, SGD_SM2, 0, &key));
    SlotHashScope hash;
    SKF_CHECK(call, hash.Init(dev->slot, KV_HASH_SM3));
    SKF_CHECK(call, SlotCall_HashSetValue(hash.handle(), pbData));
    // The reverse of ToSignatureBlob: the last 32 bytes of each field are joined as r then s,
    // which gives back the 64 bytes that SKF_ECCSignData received from the token.
    uint8_t signature[kSm2Signature];
    std::memcpy(signature, pSignature->r + sizeof(pSignature->r) - kSm2Half, kSm2Half);
    std::memcpy(signature + kSm2Half, pSignature->s + sizeof(pSignature->s) - kSm2Half, kSm2Half);
    return call.Return(
        SlotCall_VerifySignHash2(dev->slot, &key, hash.handle(), signature, kSm2Signature));
} catch (...) {
    return SkfCaught();
}
