// Importing enveloped key pairs: the private key enciphered under a session key, the session key
// wrapped to the container's signing key. The pair becomes the container's exchange pair.
//
// Only the token generation whose driver this library carries takes envelopes; any other token
// type is refused.

#include <cstring>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "slot/keys/SlotEnvKey.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/container/SkfContainer.h"

namespace {

constexpr uint32_t kReasonImport = 8;
// The token takes the envelope's session key as symmetric code 2.
constexpr uint32_t kEnvelopeSymmetric = 2;
constexpr ULONG kSm2Bits = 256;
constexpr ULONG kMaxSessionKey = 32;
constexpr ULONG kRsaLongKey = 872;

uint32_t RequireEnvelopeToken(uint32_t slot) {
    uint32_t type = 0;
    const uint32_t rc = SkfTokenType(slot, &type);
    if (rc != KV_OK) {
        return rc;
    }
    return type == SKF_TOKEN_TYPE_OBJECTS ? KV_OK : SAR_INVALIDPARAMERR;
}

uint32_t Import(const SkfContainerRecord& container, const SlotEnvKeyRecord& envelope,
                const BlkAsymKeyTag* publicKey) {
    uint32_t rc = SkfVerifyCachedPin(container.slot, container.slotApp, kReasonImport);
    if (rc == KV_OK) {
        rc =
            SkfFromSlot(SlotCall_CntEnvImportAsymKey2(container.slotContainer, KV_SLOT_KEY_EXCHANGE,
                                                      kEnvelopeSymmetric, &envelope, publicKey));
    }
    return rc;
}

}  // namespace

ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) try {
    SkfCall call("KvSKF_ImportECCKeyPair");
    if (pEnvelopedKeyBlob == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SKF_CHECK(call, RequireEnvelopeToken(container->slot));
    const ENVELOPEDKEYBLOB& env = *pEnvelopedKeyBlob;
    // The private key's length comes from its bit length, which must be an SM2 key's, and
    // the wrapped session key is at most a session key long: nothing is read past the blob.
    if (env.ulBits != kSm2Bits || env.ECCCipherBlob.CipherLen == 0 ||
        env.ECCCipherBlob.CipherLen > kMaxSessionKey) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t tokenKeyType = 0;
    SKF_CHECK(call, SkfAlgIdToTokenKeyType(env.ulSymmAlgID, &tokenKeyType));
    KvWipedBytes raw(SKF_SM2_RAW_HEADER + kMaxSessionKey);
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    SKF_CHECK(call, SkfEccCipherBlobToRaw(&env.ECCCipherBlob,
                                          SKF_ECC_CIPHER_HEADER + env.ECCCipherBlob.CipherLen,
                                          raw.data(), &rawLen));
    BlkAsymKeyTag publicKey{};
    SKF_CHECK(call, SkfBlobToKey(&env.PubKey, SGD_SM2, 0, &publicKey));
    const uint32_t keyBytes = env.ulBits / 8;
    SlotEnvKeyRecord envelope{};
    envelope.symmCode = tokenKeyType;
    envelope.keyType = KV_SLOT_ENV_KEY_SM2;
    envelope.first = raw.data();
    envelope.firstLen = rawLen;
    envelope.second = env.cbEncryptedPriKey + sizeof(env.cbEncryptedPriKey) - keyBytes;
    envelope.secondLen = keyBytes;
    return call.Return(Import(*container, envelope, &publicKey));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                           ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                           ULONG ulEncryptedDataLen) try {
    SkfCall call("KvSKF_ImportRSAKeyPair");
    if (pbWrappedKey == nullptr || (ulWrappedKeyLen != 128 && ulWrappedKeyLen != 256) ||
        pbEncryptedData == nullptr || ulEncryptedDataLen == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    SKF_CHECK(call, RequireEnvelopeToken(container->slot));
    uint32_t tokenKeyType = 0;
    SKF_CHECK(call, SkfAlgIdToTokenKeyType(ulSymAlgId, &tokenKeyType));
    SlotEnvKeyRecord envelope{};
    envelope.symmCode = tokenKeyType;
    envelope.first = pbWrappedKey;
    envelope.firstLen = ulWrappedKeyLen;
    envelope.second = pbEncryptedData;
    envelope.secondLen = ulEncryptedDataLen;
    envelope.longKey = ulEncryptedDataLen > kRsaLongKey ? 1 : 0;
    return call.Return(Import(*container, envelope, nullptr));
} catch (...) {
    return SkfCaught();
}
