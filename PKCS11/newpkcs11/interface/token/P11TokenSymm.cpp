// Symmetric ciphers for the mechanism layer: DES and AES on the host, the token's own cipher
// on the token.

#include <cstring>

#include "crypto/symm/KvSymm.h"
#include "p11/token/P11SlotLock.h"
#include "p11/token/P11TokenServices.h"
#include "slot/keys/SlotKeys.h"

namespace {

// TokenCipher puts this number in both the import record and the cipher parameters, so the session
// key and the operation on it name the same cipher.
constexpr uint32_t kTokenCipher = KV_SYMM_SSF33;

// The host cipher of a key class and length; 0, which the cipher refuses, for any other.
uint32_t HostAlgorithm(uint32_t keyClass, CK_ULONG keyLength) {
    // The key class must be tested before the length, since the length alone is ambiguous: 16
    // bytes give two-key 3DES in the DES class but AES-128 in the AES class.
    if (keyClass == kP11SymmClassDes) {
        switch (keyLength) {
            case 8:
                return KV_SYMM_DES;
            case 16:
                return KV_SYMM_3DES_2KEY;
            case 24:
                return KV_SYMM_3DES_3KEY;
        }
    } else if (keyClass == kP11SymmClassAes) {
        switch (keyLength) {
            case 16:
                return KV_SYMM_AES128;
            case 24:
                return KV_SYMM_AES192;
            case 32:
                return KV_SYMM_AES256;
        }
    }
    return 0;
}

P11Rc HostCipher(bool encrypt, const P11SymmRequest& request, uint8_t* out, uint32_t* n,
                 const uint8_t* in, uint32_t inLength) {
    const uint32_t alg = HostAlgorithm(request.keyClass, request.keyLength);
    // A mode index other than kP11SymmModeCbc runs as ECB, which is not given the IV.
    if (request.modeIndex == kP11SymmModeCbc) {
        return P11Rc::Layer(encrypt
                                ? KvSymmEncCbc(alg, request.key, request.iv, in, inLength, out, n)
                                : KvSymmDecCbc(alg, request.key, request.iv, in, inLength, out, n));
    }
    return P11Rc::Layer(encrypt ? KvSymmEncEcb(alg, request.key, in, inLength, out, n)
                                : KvSymmDecEcb(alg, request.key, in, inLength, out, n));
}

// Destroys a token session key once it exists.
struct SessionKey {
    uint64_t key = 0;
    ~SessionKey() {
        if (key != 0)
            SlotCall_SKeyDestroy(key);
    }
};

// Imports the key as a token session key, then runs init, update and final on it as one operation.
// A failed step skips those after it, and *n is written only when all of them succeed.
P11Rc TokenCipher(uint32_t slotId, bool encrypt, const P11SymmRequest& request, uint8_t* out,
                  uint32_t* n, const uint8_t* in, uint32_t inLength) {
    const bool cbc = request.modeIndex == kP11SymmModeCbc;
    // Bounds the memcpy into params.iv below, and runs before the import so that a refused IV
    // leaves no key on the token.
    if (request.ivLength > KV_SLOT_CIPHER_IV_MAX)
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    SlotSKeyImportRecord record{};
    record.size = sizeof(record);
    record.kind = KV_SLOT_SKEY_PLAIN;
    record.symmAlg = kTokenCipher;
    record.mode = cbc ? KV_SLOT_CIPHER_CBC : KV_SLOT_CIPHER_ECB;
    // Declared ahead of the import so that its destructor removes the token's key on each later
    // return, after a failed init, update or final too.
    SessionKey key;
    P11Rc rv = P11Rc::Slot(SlotCall_SKeyImport(slotId, &record, request.key,
                                               static_cast<uint32_t>(request.keyLength), &key.key));
    if (!rv.IsOk())
        return rv;
    SlotCipherParams params{};
    params.symmAlg = kTokenCipher;
    params.encrypt = encrypt ? 1 : 0;
    params.mode = record.mode;
    params.ivLen = static_cast<uint32_t>(request.ivLength);
    if (request.iv != nullptr && request.ivLength > 0)
        memcpy(params.iv, request.iv, request.ivLength);
    rv = P11Rc::Slot(SlotCall_SKeyOperationInit(key.key, &params));
    uint32_t produced = inLength;
    if (rv.IsOk())
        rv = P11Rc::Slot(SlotCall_SKeyOperationUpdate(key.key, in, inLength, out, &produced));
    // With 32 bytes of input, an update that reports 16 leaves rest at 16 for the final call,
    // which writes from out + 16; if that reports 16 as well, *n becomes 32. The comparison keeps
    // the unsigned subtraction from wrapping below zero.
    uint32_t rest = inLength - (produced < inLength ? produced : inLength);
    if (rv.IsOk())
        rv = P11Rc::Slot(SlotCall_SKeyOperationFinal(key.key, out + produced, &rest));
    if (rv.IsOk())
        *n = produced + rest;
    return rv;
}

// Common path of both directions. *outLength is the room in out on entry and the bytes written on
// success; after an error it keeps its old value.
P11Rc Cipher(uint32_t slotId, bool encrypt, const P11SymmRequest& request, uint8_t* out,
             CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength) {
    // The layers below count in uint32_t, so a longer input would be cut by the casts further
    // down. The room must cover the whole input: 16 bytes of room for 32 bytes of input is refused
    // before the lock is taken.
    if (inLength > 0xFFFFFFFF || *outLength < inLength)
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    // Held until return, so the token's import, init, update and final run under one lock; host
    // ciphers take it as well.
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    if (!rv.IsOk())
        return rv;
    uint32_t n = static_cast<uint32_t>(inLength);
    const uint32_t length = static_cast<uint32_t>(inLength);
    rv = request.keyClass == kP11SymmClassToken
             ? TokenCipher(slotId, encrypt, request, out, &n, in, length)
             : HostCipher(encrypt, request, out, &n, in, length);
    if (rv.IsOk())
        *outLength = n;
    return rv;
}

}  // namespace

P11Rc P11SymmEncrypt(uint32_t slotId, const P11SymmRequest& request, uint8_t* out,
                     CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength) {
    return Cipher(slotId, true, request, out, outLength, in, inLength);
}

P11Rc P11SymmDecrypt(uint32_t slotId, const P11SymmRequest& request, uint8_t* out,
                     CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength) {
    return Cipher(slotId, false, request, out, outLength, in, inLength);
}
