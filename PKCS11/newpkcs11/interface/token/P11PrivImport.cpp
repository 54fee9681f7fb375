/*
 * Puts a private key on the token by way of an envelope. P11TokPrivWrite parses the key blob into
 * a record, Import reads or generates the wrapping key, P11BuildKeyEnvelope enciphers the private
 * values, and the token imports the result; only then is the stripped attribute blob written as
 * the entry. The session key is random for each import. P11TokPrivRecordWrite skips all of this
 * and rewrites the entry alone.
 */
#include "p11/token/P11PrivImport.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/rand/KvRandom.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/symm/KvSymm.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokHandles.h"
#include "base/KvHooks.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/keys/SlotKeys.h"

namespace {

constexpr uint32_t kSessionKeyLen = 16;
constexpr uint32_t kBlock = 16;
// The envelope is SM4 in ECB mode under a container key.
constexpr uint32_t kSymmSm4 = 8;
// The tagged import form, which unwraps with the container's signing key pair.
constexpr uint32_t kImportForm = 2;
constexpr uint32_t kGenOption = 7;
constexpr uint32_t kRsaWrapBits = 1024;
constexpr uint32_t kSm2Bits = 256;
constexpr uint32_t kPinUser = 1;
constexpr uint32_t kPolicyImport = 8;
// RSA private keys travel in the GM/T 0016 private key blob: u32 algorithm and bit length
// (little-endian), the modulus, a 4-byte exponent, the private exponent and the five CRT values,
// each right-aligned in its field. Keys beyond 2,048 bits get fields twice as wide.
constexpr uint32_t kBlobRsaAlg = 0x10000;
constexpr uint32_t kBlobField = 256;
constexpr uint32_t kBlobExponent = 4;
// Records with more than this many enciphered bytes go to the token in pieces.
constexpr uint32_t kLongKeyBytes = 872;

// Slot-layer algorithm words of key generation.
constexpr uint32_t kGenRsa = 1;
constexpr uint32_t kGenSm2 = 2;
// Algorithm words of the container information record.
constexpr uint32_t kCntRsa = 0;
constexpr uint32_t kCntSm2 = 1;

void PutLe32(P11Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void PutRightAligned(P11Bytes* out, size_t width, const uint8_t* value, size_t length) {
    // `length` must not exceed `width`, or the unsigned difference wraps to a huge fill count. The
    // callers keep to it: k fits `field`, and k / 2 fits `field / 2`.
    out->insert(out->end(), width - length, 0);
    out->insert(out->end(), value, value + length);
}

P11Bytes RsaPrivateBlob(const BlkAsymKeyTag& key) {
    const size_t k = key.keyLen;
    // A 1,024-bit key (k = 128) uses 256-byte fields, so its blob has 8 + 256 + 4 + 256 + 5 * 128
    // = 1,164 bytes; a 4,096-bit key uses 512-byte fields and comes to 2,316.
    const size_t field = k > kBlobField ? 2 * kBlobField : kBlobField;
    P11Bytes out;
    PutLe32(&out, kBlobRsaAlg);
    PutLe32(&out, static_cast<uint32_t>(k * 8));
    PutRightAligned(&out, field, key.rsa.n, k);
    const size_t eLen = key.rsa.eLen < kBlobExponent ? key.rsa.eLen : kBlobExponent;
    // An exponent 01 00 01 with eLen 3 becomes 00 01 00 01.
    PutRightAligned(&out, kBlobExponent, key.rsa.e + (key.rsa.eLen - eLen), eLen);
    PutRightAligned(&out, field, key.rsa.d, k);
    for (const uint8_t* part : {key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv}) {
        PutRightAligned(&out, field / 2, part, k / 2);
    }
    return out;
}

P11Rc RsaKeyType(uint32_t keyLen, uint32_t* type) {
    // The length is in bytes; one outside these three is refused before anything is enciphered.
    switch (keyLen) {
        case 128:
            *type = 0;
            return P11Rc::Ok();
        case 256:
            *type = 1;
            return P11Rc::Ok();
        case 512:
            *type = 2;
            return P11Rc::Ok();
        default:
            return P11Rc::Ck(CKR_WRAPPED_KEY_INVALID);
    }
}

P11Rc SymmEncrypt(const uint8_t* sessionKey, const P11Bytes& plain, P11Bytes* out) {
    // The output buffer has just the size of the input, with no room for padding, so the caller
    // must pass whole 16-byte blocks. On failure `out` ends empty.
    out->assign(plain.size(), 0);
    uint32_t outLen = static_cast<uint32_t>(out->size());
    const uint32_t rc = KvSymmEncEcb(KV_SYMM_SM4, sessionKey, plain.data(),
                                     static_cast<uint32_t>(plain.size()), out->data(), &outLen);
    out->resize(rc == 0 ? outLen : 0);
    return P11Rc::Layer(rc);
}

P11Rc RsaEnvelope(const BlkAsymKeyTag& key, const BlkAsymKeyTag& wrapping,
                  const uint8_t* sessionKey, P11KeyEnvelope* env) {
    P11Rc rc = RsaKeyType(key.keyLen, &env->keyType);
    if (!rc.IsOk()) {
        return rc;
    }
    const P11Bytes blob = RsaPrivateBlob(key);
    // PKCS#5 padding adds 1 to 16 bytes, so one extra block is enough: 1,164 bytes become 1,168,
    // and the buffer is then cut to that length.
    P11Bytes padded(blob.size() + kBlock);
    int32_t paddedLen = static_cast<int32_t>(padded.size());
    if (!(rc = P11Rc::Layer(KvPadding(blob.data(), static_cast<uint32_t>(blob.size()), KV_PAD_PKCS5,
                                      kBlock, padded.data(), &paddedLen)))
             .IsOk()) {
        return rc;
    }
    padded.resize(static_cast<size_t>(paddedLen));
    if (!(rc = SymmEncrypt(sessionKey, padded, &env->encrypted)).IsOk()) {
        return rc;
    }
    const uint32_t k = wrapping.keyLen;
    // The RSA operation takes a block as long as the wrapping modulus, so the 16-byte session key
    // is first padded to k bytes.
    P11Bytes block(k);
    int32_t blockLen = static_cast<int32_t>(k);
    if (!(rc = P11Rc::Layer(
              KvPadding(sessionKey, kSessionKeyLen, KV_PAD_PKCS1_ENC, k, block.data(), &blockLen)))
             .IsOk()) {
        return rc;
    }
    env->wrapped.assign(k, 0);
    return P11Rc::Layer(KvRsaEnc(k, wrapping.rsa.n, wrapping.rsa.e, wrapping.rsa.eLen, block.data(),
                                 env->wrapped.data()));
}

P11Rc Sm2Envelope(const BlkAsymKeyTag& key, const BlkAsymKeyTag& wrapping,
                  const uint8_t* sessionKey, P11KeyEnvelope* env) {
    env->keyType = KV_SLOT_ENV_KEY_SM2;
    // The 32-byte scalar is two whole cipher blocks and goes in unpadded, unlike the RSA blob.
    const P11Bytes scalar(key.sm2.d, key.sm2.d + KV_SM2_KEY_LEN);
    const P11Rc rc = SymmEncrypt(sessionKey, scalar, &env->encrypted);
    if (!rc.IsOk()) {
        return rc;
    }
    env->wrapped.assign(kSessionKeyLen + KV_SM2_CIPHER_OVERHEAD, 0);
    uint32_t wrappedLen = static_cast<uint32_t>(env->wrapped.size());
    const uint32_t encrypted =
        KvSm2EncWithMode(wrapping.sm2.x, wrapping.sm2.y, sessionKey, kSessionKeyLen,
                         env->wrapped.data(), &wrappedLen, KV_SM2_ORDER_C1C3C2);
    env->wrapped.resize(encrypted == 0 ? wrappedLen : 0);
    return P11Rc::Layer(encrypted);
}

// The public key of the container's signing key pair, of the import's algorithm; generated when
// the container has none. A container whose keys are of another algorithm is left alone.
P11Rc WrappingKey(uint32_t container, bool sm2, BlkAsymKeyTag* wrapping) {
    SlotCntInfo info;
    P11Rc rc = P11CntRead(container, &info);
    if (!rc.IsOk()) {
        return rc;
    }
    const uint32_t wanted = sm2 ? kCntSm2 : kCntRsa;
    for (const uint32_t spec : {KV_SLOT_KEY_EXCHANGE, KV_SLOT_KEY_SIGNING}) {
        // Both key specs are checked before anything is generated, so a mismatch leaves the
        // container unchanged. A side with neither key is skipped, whatever its algorithm word
        // holds.
        const uint32_t keys = SlotCntInfoSide(info, spec)->keyFlags &
                              (KV_SLOT_CNT_HAS_PUBLIC | KV_SLOT_CNT_HAS_PRIVATE);
        if (keys != 0 && SlotCntInfoSide(info, spec)->algorithm != wanted) {
            return P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT);
        }
    }
    // An existing signing key is used at whatever size it has. A new RSA pair gets 1,024 bits even
    // for a longer import, since here it carries only the 16-byte session key.
    if ((SlotCntInfoSide(info, KV_SLOT_KEY_SIGNING)->keyFlags & KV_SLOT_CNT_HAS_PUBLIC) == 0 &&
        !(rc = P11Rc::Slot(SlotCall_CntGenKey(container, KV_SLOT_KEY_SIGNING,
                                              sm2 ? kGenSm2 : kGenRsa,
                                              sm2 ? kSm2Bits : kRsaWrapBits, kGenOption)))
             .IsOk()) {
        return rc;
    }
    std::memset(wrapping, 0, sizeof(*wrapping));
    return P11Rc::Slot(SlotCall_CntReadPubKey2(container, KV_SLOT_KEY_SIGNING, wrapping));
}

P11Rc Import(uint32_t container, uint32_t keySpec, P11KeyRecord* record) {
    const bool sm2 = record->key.algorithm == KV_ASYM_SM2;
    BlkAsymKeyTag wrapping;
    P11Rc rc = WrappingKey(container, sm2, &wrapping);
    P11KeyEnvelope env;
    if (rc.IsOk()) {
        uint8_t sessionKey[kSessionKeyLen];
        KvGetRand(sessionKey, sizeof(sessionKey));
        rc = P11BuildKeyEnvelope(record->key, wrapping, sessionKey, &env);
        // Cleared on success and failure alike, before the PIN dialog and the import call.
        KvMemSafeClear(sessionKey, sizeof(sessionKey));
    }
    // The token gets the public part only; the private values are in the envelope.
    record->ClearPrivate();
    if (!rc.IsOk()) {
        return rc;
    }
    const uint32_t app = P11AppOfContainer(container);
    // The PIN is asked for only once the envelope is ready, so a key that could not be wrapped
    // causes no import prompt.
    if (!(rc = P11Rc::Slot(SlotCall_UiVerifyPinDefault(app, kPinUser, kPolicyImport))).IsOk()) {
        return rc;
    }
    // This record only points into `env`, so `env` must stay alive and unchanged until the import
    // call returns.
    SlotEnvKeyRecord slotEnv{};
    slotEnv.symmCode = kSymmSm4;
    slotEnv.keyType = env.keyType;
    slotEnv.first = env.wrapped.data();
    slotEnv.firstLen = static_cast<uint32_t>(env.wrapped.size());
    slotEnv.second = env.encrypted.data();
    slotEnv.secondLen = static_cast<uint32_t>(env.encrypted.size());
    // RSA keys take the long form, as even the smallest blob enciphers to 1,168 bytes; an SM2
    // scalar has 32 and does not.
    slotEnv.longKey = env.encrypted.size() > kLongKeyBytes ? 1 : 0;
    return P11Rc::Slot(
        SlotCall_CntEnvImportAsymKey2(container, keySpec, kImportForm, &slotEnv, &record->key));
}

}  // namespace

P11Rc P11BuildKeyEnvelope(const BlkAsymKeyTag& key, const BlkAsymKeyTag& wrapping,
                          const uint8_t* sessionKey, P11KeyEnvelope* envelope) {
    // The session key is wrapped with the algorithm of the imported key, so both keys must share
    // it. After an error the envelope may be partly filled and must not be used.
    if (key.algorithm != wrapping.algorithm) {
        return P11Rc::Ck(CKR_WRAPPED_KEY_INVALID);
    }
    if (key.algorithm == KV_ASYM_RSA) {
        return RsaEnvelope(key, wrapping, sessionKey, envelope);
    }
    if (key.algorithm == KV_ASYM_SM2) {
        return Sm2Envelope(key, wrapping, sessionKey, envelope);
    }
    return P11Rc::Ck(CKR_WRAPPED_KEY_INVALID);
}

P11Rc P11TokPrivWrite(uint32_t slotId, uint32_t container, uint32_t keySpec, const uint8_t* blob,
                      size_t length) {
    P11Bytes stripped;
    P11KeyRecord record;
    // The attribute copy and the key record are both made before the token is asked for anything.
    // Key length 0 means an SM2 blob without its scalar.
    if (P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped) != CKR_OK ||
        P11KeyRecordFromBlob(blob, length, &record) != CKR_OK || record.key.keyLen == 0) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    uint32_t tokenType = 0;
    P11Rc rc = P11TokenType(slotId, &tokenType);
    if (!rc.IsOk()) {
        return rc;
    }
    if (tokenType != kP11TokenTypeStore) {
        // Older tokens take keys under a temporary key pair, which no token of this build makes.
        BlkAsymKeyTag temporary{};
        const bool sm2 = record.key.algorithm == KV_ASYM_SM2;
        rc = P11Rc::Slot(SlotCall_GenTempAsymKey2(slotId, sm2 ? kGenSm2 : kGenRsa,
                                                  sm2 ? kSm2Bits : kRsaWrapBits, &temporary));
        return !rc.IsOk() ? rc : P11Rc::Ck(CKR_FUNCTION_NOT_SUPPORTED);
    }
    // The key goes first, so an entry is written only for a key the token has taken.
    if (!(rc = Import(container, keySpec, &record)).IsOk() ||
        !(rc = P11TokKeyEntryWrite(container, keySpec, kP11ObjPrivate, stripped)).IsOk()) {
        return rc;
    }
    // Runs only after key and entry are both written, and its code becomes the result; without a
    // hook the import counts as successful.
    const auto hook = KvP11Hooks.slots.afterImport;
    return hook != nullptr ? P11Rc::Layer(hook(slotId, P11AppOfContainer(container), container))
                           : P11Rc::Ok();
}

P11Rc P11TokPrivRecordWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob,
                            size_t length) {
    P11Bytes stripped;
    // The blob is stripped here as in the import, so the entry has the same form whichever way it
    // was written.
    const CK_RV rv = P11BlobStrip(blob, length, P11StripMode::kSecrets, &stripped);
    return rv != CKR_OK ? P11Rc::Ck(rv)
                        : P11TokKeyEntryWrite(container, keySpec, kP11ObjPrivate, stripped);
}
