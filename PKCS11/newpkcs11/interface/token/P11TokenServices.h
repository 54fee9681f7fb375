#pragma once
// How the mechanism and object layers reach the token: random numbers, slot-layer hashing,
// signing, verifying, enciphering and deciphering with container keys, symmetric ciphers on the
// host or the token, the token's object store and key pairs. Each is a short sequence of slot
// calls and edition hooks.
//
// Contract: callers run inside an entry, so the global mutex is held. Services that say "under
// the slot lock" take the slot's device lock themselves and release it on every path; the
// hashing services rely on the slot layer's own device locking. Results are
// CK_RV values or the slot layer's 0xE060xxxx/0xE061xxxx codes, which the entry maps. Output
// buffers follow the PKCS#11 rule: a null buffer gives the length, a short one the length and
// CKR_BUFFER_TOO_SMALL.

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11Bytes.h"
#include "p11/types/P11Rc.h"

// Random bytes of the slot's token, the device held for each piece of the slot layer's only.
// Length 0 writes nothing.
P11Rc P11GenRandom(uint32_t slotId, uint8_t* buffer, CK_ULONG length);

// Hashing on the slot layer. The hash id of a mechanism: CKR_MECHANISM_INVALID and id 0 for a
// mechanism without one.
constexpr CK_MECHANISM_TYPE kP11MechCallerDigest = 0x80000014;  // the caller's ready digest
constexpr CK_MECHANISM_TYPE kP11MechMd5Sha1 = 0x80770001;       // MD5 and SHA-1, 36 bytes
CK_RV P11MechToSlotHash(CK_MECHANISM_TYPE mechanism, uint32_t* hashId);
P11Rc P11HashInit(uint32_t slotId, CK_MECHANISM_TYPE mechanism, uint32_t* hashHandle);
P11Rc P11HashUpdate(uint32_t hashHandle, const uint8_t* data, CK_ULONG length);
// Ends the hashing; with `length`, the digest by the output rule.
P11Rc P11HashFinal(uint32_t hashHandle, uint8_t* digest, CK_ULONG* length);
// The caller's ready digest replaces hashing.
P11Rc P11HashSetValue(uint32_t hashHandle, const uint8_t* digest, CK_ULONG length);
P11Rc P11HashRelease(uint32_t hashHandle);

// Container keys. `key` is the handle of a container key object (CKR_KEY_HANDLE_INVALID for
// any other) and `identity` its public values when the operation began (P11KeyIdentity; empty:
// not checked): a key that another process replaced meanwhile answers CKR_KEY_CHANGED, one it
// deleted CKR_KEY_HANDLE_INVALID, and nothing goes to the token with it. `mode` is the slot
// layer's asymmetric mode word. Signing and decryption run under the slot lock, the edition's
// login check, that check and the operation in one hold of the device; an operation the token
// refuses for a login that another process's logout ended is run again after this process's own
// cached login is presented.
P11Rc P11TokenSignHash(CK_MECHANISM_TYPE mechanism, uint32_t slotId, CK_OBJECT_HANDLE key,
                       const P11Bytes& identity, uint32_t hashHandle, uint8_t* signature,
                       CK_ULONG* length);
P11Rc P11TokenVerifyHash(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity,
                         uint32_t hashHandle, const uint8_t* signature, CK_ULONG length);
// The SM2 public point of a container key: X and Y, 32 bytes each (capacity in the lengths).
P11Rc P11ReadEccPubKey(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity, uint8_t* x,
                       CK_ULONG* xLength, uint8_t* y, CK_ULONG* yLength);
// A null output asks for the length without the edition's decryption policy.
P11Rc P11TokenDecrypt(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity, uint8_t* out,
                      CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength, uint32_t mode);
P11Rc P11TokenEncrypt(uint32_t slotId, CK_OBJECT_HANDLE key, const uint8_t* in, CK_ULONG inLength,
                      uint8_t* out, CK_ULONG* outLength, uint32_t mode);

// Symmetric ciphers. Key classes of the mechanism layer: DES family by key length, AES by key
// length (host), the token's own 16-byte-key cipher (on the token).
constexpr uint32_t kP11SymmClassDes = 16;
constexpr uint32_t kP11SymmClassToken = 17;
constexpr uint32_t kP11SymmClassAes = 19;
// Mode index 0 and 1 ECB, 2 CBC with the IV (at most 64 bytes).
constexpr uint32_t kP11SymmModeCbc = 2;
struct P11SymmRequest {
    uint32_t keyClass = 0;
    uint32_t modeIndex = 0;
    const uint8_t* key = nullptr;
    CK_ULONG keyLength = 0;
    const uint8_t* iv = nullptr;
    CK_ULONG ivLength = 0;
};
// The output must hold as many bytes as the input; *outLength is the produced length. Under the
// slot lock.
P11Rc P11SymmEncrypt(uint32_t slotId, const P11SymmRequest& request, uint8_t* out,
                     CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength);
P11Rc P11SymmDecrypt(uint32_t slotId, const P11SymmRequest& request, uint8_t* out,
                     CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength);

// Key pairs on the token (under the slot lock). Templates are P11AttrBlob bytes. Key type RSA
// (CKK_RSA) or the vendor SM2 key type.
struct P11BlobRef {
    const uint8_t* data = nullptr;
    CK_ULONG length = 0;
};
P11Rc P11TokenGenKeyPair(CK_KEY_TYPE keyType, uint32_t slotId, P11BlobRef publicTemplate,
                         P11BlobRef privateTemplate, CK_OBJECT_HANDLE* publicKey,
                         CK_OBJECT_HANDLE* privateKey);
// An enveloped key pair into a container; `unwrappingKey` 0 names the application by the
// template's CKA_LABEL.
P11Rc P11TokenImportKeyPair(uint32_t slotId, CK_KEY_TYPE keyType, CK_OBJECT_HANDLE unwrappingKey,
                            P11BlobRef privateTemplate, P11BlobRef wrapped,
                            CK_OBJECT_HANDLE* privateKey);
