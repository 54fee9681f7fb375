/*
 * Finds the container that already holds the other half of an object's key pair, so that a
 * certificate, public key or private key lands beside its partner. P11LocateObjectContainer takes
 * the public key out of the object and tries both key specs of the readable containers, with a
 * different test for each kind of object. Where a stored public value exists, the keys are
 * compared directly; a public key facing a lone private key is checked by a trial signature or
 * decryption on the token, which may ask for the PIN. If nothing matches, the object goes to a
 * free container.
 */
#include "p11/token/P11KeyPairMatch.h"

#include <cstring>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/pki/KvCert.h"
#include "crypto/hash/KvHash.h"
#include "crypto/rand/KvPadding.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/token/P11ContainerMap.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokContent.h"
#include "p11/token/P11TokEntry.h"
#include "p11/types/P11VendorIds.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/hash/SlotHash.h"
#include "slot/keys/SlotKeys.h"

namespace {

constexpr uint32_t kSignatureRoom = 512;
constexpr uint8_t kTestByte = 0x31;
constexpr uint32_t kTestHashInput = 20;
constexpr char kTestText[] = "KvKeyCheck";
// The terminator is not counted, so the test text is 10 bytes long.
constexpr uint32_t kTestTextLen = sizeof(kTestText) - 1;
constexpr uint32_t kPinUser = 1;
constexpr uint32_t kPolicySign = 3;
constexpr uint32_t kPolicyDecrypt = 2;
constexpr CK_RV kNoMatch = CKR_FUNCTION_FAILED;

bool StatusWord(P11Rc rc, uint32_t sw) {
    // Just the low 16 bits are compared, so whatever a layer puts in the upper half does not
    // matter.
    return rc.family() == P11Rc::Family::kLayer && (rc.value() & 0xFFFF) == sw;
}

const uint8_t* SkipZeros(const uint8_t* p, size_t* n) {
    while (*n > 0 && *p == 0) {
        ++p;
        --*n;
    }
    return p;
}

bool SameNumber(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen) {
    // Leading zeros are dropped on both sides, so 00 01 00 01 equals 01 00 01. A number made up of
    // zeros shrinks to length 0.
    a = SkipZeros(a, &aLen);
    b = SkipZeros(b, &bLen);
    return aLen == bLen && std::memcmp(a, b, aLen) == 0;
}

// A slot-layer hash context, released when it goes.
class SlotHash {
public:
    ~SlotHash() {
        // A handle of 0 means that no context was opened. The destructor covers the early returns
        // of P11CheckKeyPair.
        if (handle_ != 0) {
            (void)SlotCall_HashRelease(handle_);
        }
    }
    P11Rc Init(uint32_t slotId, uint32_t algorithm) {
        return P11Rc::Slot(SlotCall_HashInit(slotId, algorithm, &handle_));
    }
    uint32_t handle() const { return handle_; }

private:
    uint32_t handle_ = 0;
};

P11Rc ReadPublic(uint32_t container, uint32_t keySpec, P11KeyRecord* record) {
    return P11Rc::Slot(SlotCall_CntReadPubKey2(container, keySpec, &record->key));
}

bool MatchesPublic(uint32_t container, uint32_t keySpec, const BlkAsymKeyTag& key) {
    P11KeyRecord onToken;
    return ReadPublic(container, keySpec, &onToken).IsOk() &&
           P11PubKeyEqual(onToken.key, key) == CKR_OK;
}

bool MatchesCert(uint32_t container, uint32_t keySpec, const BlkAsymKeyTag& key) {
    P11Bytes der;
    return P11TokReadCertDer(container, keySpec, &der).IsOk() &&
           P11CertKeyEqual(der.data(), der.size(), key) == CKR_OK;
}

bool MatchCertObject(uint32_t container, uint32_t keySpec, const SlotCntInfo& info,
                     const BlkAsymKeyTag& certKey) {
    // If a public key is present, its comparison is final; the private key entry is not tried
    // after a mismatch.
    if ((P11CntObjState(info, keySpec, kP11ObjPublic) & kP11CntPresent) != 0) {
        return MatchesPublic(container, keySpec, certKey);
    }
    // Any non-zero state is enough here, not just the kP11CntPresent bit, because the comparison
    // uses the public values in the private key's attribute entry and not the key itself.
    if (P11CntObjState(info, keySpec, kP11ObjPrivate) == 0) {
        return false;
    }
    P11Bytes entry;
    P11KeyRecord stored;
    return P11TokKeyEntryRead(container, keySpec, kP11ObjPrivate, &entry).IsOk() &&
           P11PubKeyRecordFromBlob(entry.data(), entry.size(), &stored) == CKR_OK &&
           P11PubKeyEqual(stored.key, certKey) == CKR_OK;
}

bool MatchPublicObject(uint32_t slotId, uint32_t container, uint32_t keySpec,
                       const SlotCntInfo& info, const BlkAsymKeyTag& key) {
    // A certificate on the token settles the question without using the private key. The trial
    // operations below run when there is no certificate but a private key is present.
    if ((P11CntObjState(info, keySpec, kP11ObjCert) & kP11CntPresent) != 0) {
        return MatchesCert(container, keySpec, key);
    }
    if ((P11CntObjState(info, keySpec, kP11ObjPrivate) & kP11CntPresent) == 0) {
        return false;
    }
    const P11Rc rc = P11CheckKeyPair(slotId, container, keySpec, key);
    // The decryption trial runs when signing was refused with status 0x6985. Other failures,
    // including a signature that does not verify, count as no match.
    return rc.IsOk() ||
           (StatusWord(rc, 0x6985) && P11CheckKeyPairDecrypt(container, keySpec, key).IsOk());
}

bool MatchPrivateObject(uint32_t container, uint32_t keySpec, const SlotCntInfo& info,
                        const BlkAsymKeyTag& key) {
    // Either partner is enough, so a public key that differs does not rule out a matching
    // certificate.
    return ((P11CntObjState(info, keySpec, kP11ObjPublic) & kP11CntPresent) != 0 &&
            MatchesPublic(container, keySpec, key)) ||
           ((P11CntObjState(info, keySpec, kP11ObjCert) & kP11CntPresent) != 0 &&
            MatchesCert(container, keySpec, key));
}

// The key an object is matched by: a certificate's subject key, a key object's public values.
CK_RV ObjectKey(uint32_t kind, const uint8_t* blob, size_t length, P11KeyRecord* record) {
    if (kind != kP11ObjCert) {
        return P11PubKeyRecordFromBlob(blob, length, record);
    }
    const uint8_t* der = nullptr;
    size_t derLen = 0;
    BlkCertInfoTag info{};
    CK_RV rv = P11BlobFindAttr(blob, length, CKA_VALUE, &der, &derLen);
    if (rv == CKR_OK && KvCertParse(der, static_cast<int32_t>(derLen), nullptr, 0, &info) != 0) {
        rv = CKR_FUNCTION_FAILED;
    }
    if (rv == CKR_OK) {
        // The record is filled after both the lookup and the parse succeed; on failure it keeps
        // its former content.
        std::memcpy(&record->key, &info.publicKey, sizeof(record->key));
    }
    return rv;
}

bool KeyTypeAccepted(const uint8_t* blob, size_t length) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    // A key object without a readable four-byte key type is refused like one of an unsupported
    // type.
    if (P11BlobFindAttr(blob, length, CKA_KEY_TYPE, &value, &n) != CKR_OK || n < 4) {
        return false;
    }
    uint32_t type = 0;
    std::memcpy(&type, value, 4);
    return type == CKK_RSA || type == P11Vendor(kP11VendorKeySm2);
}

}  // namespace

CK_RV P11PubKeyEqual(const BlkAsymKeyTag& a, const BlkAsymKeyTag& b) {
    // Equal key lengths are settled first, so the RSA modulus comparison below can use one length
    // for both sides.
    if (a.algorithm != b.algorithm || a.keyLen != b.keyLen) {
        return kNoMatch;
    }
    if (a.algorithm == KV_ASYM_SM2) {
        return std::memcmp(a.sm2.x, b.sm2.x, KV_SM2_KEY_LEN) == 0 &&
                       std::memcmp(a.sm2.y, b.sm2.y, KV_SM2_KEY_LEN) == 0
                   ? CKR_OK
                   : kNoMatch;
    }
    // The lengths are checked against their fields before they drive a comparison, which would
    // otherwise read past the arrays.
    if (a.algorithm != KV_ASYM_RSA || a.keyLen > KV_RSA_MAX_MOD_LEN ||
        a.rsa.eLen > sizeof(a.rsa.e) || b.rsa.eLen > sizeof(b.rsa.e)) {
        return kNoMatch;
    }
    // The modulus is compared byte by byte over the key length, but the exponent as a number,
    // since its encodings may differ in leading zeros.
    return std::memcmp(a.rsa.n, b.rsa.n, a.keyLen) == 0 &&
                   SameNumber(a.rsa.e, a.rsa.eLen, b.rsa.e, b.rsa.eLen)
               ? CKR_OK
               : kNoMatch;
}

CK_RV P11CertKeyEqual(const uint8_t* der, size_t length, const BlkAsymKeyTag& key) {
    BlkCertInfoTag info{};
    // A certificate that cannot be parsed is reported as a mismatch, so callers need no separate
    // error path.
    if (KvCertParse(der, static_cast<int32_t>(length), nullptr, 0, &info) != 0) {
        return kNoMatch;
    }
    return P11PubKeyEqual(info.publicKey, key);
}

P11Rc P11CheckKeyPair(uint32_t slotId, uint32_t container, uint32_t keySpec,
                      const BlkAsymKeyTag& key) {
    // The private key on the token signs the hash of a fixed 20-byte input, and the given public
    // key verifies the result; success shows that the two belong together. The hash context must
    // stay open to the end, because signing and verifying both use its handle.
    SlotHash hash;
    const uint8_t input[kTestHashInput] = {kTestByte, kTestByte, kTestByte, kTestByte, kTestByte,
                                           kTestByte, kTestByte, kTestByte, kTestByte, kTestByte,
                                           kTestByte, kTestByte, kTestByte, kTestByte, kTestByte,
                                           kTestByte, kTestByte, kTestByte, kTestByte, kTestByte};
    P11Rc rc = hash.Init(slotId, key.algorithm == KV_ASYM_SM2 ? KV_HASH_SM3 : KV_HASH_SHA1);
    if (rc.IsOk()) {
        rc = P11Rc::Slot(SlotCall_HashData(hash.handle(), input, sizeof(input), 1));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    uint8_t signature[kSignatureRoom];
    uint32_t length = sizeof(signature);
    rc = P11Rc::Slot(SlotCall_CntSignHash(container, keySpec, hash.handle(), signature, &length));
    // Status 0x6982 leads to the user PIN dialog and one more attempt. If the dialog fails, its
    // result is returned; if the second attempt fails, that result is returned without another
    // prompt.
    if (StatusWord(rc, 0x6982)) {
        if (!(rc = P11Rc::Slot(
                  SlotCall_UiVerifyPinDefault(P11AppOfContainer(container), kPinUser, kPolicySign)))
                 .IsOk()) {
            return rc;
        }
        // The length is both capacity and result, so it is set back to the full buffer before the
        // second call.
        length = sizeof(signature);
        rc = P11Rc::Slot(
            SlotCall_CntSignHash(container, keySpec, hash.handle(), signature, &length));
    }
    return !rc.IsOk() ? rc
                      : P11Rc::Slot(SlotCall_VerifySignHash2(slotId, &key, hash.handle(), signature,
                                                             length));
}

P11Rc P11CheckKeyPairDecrypt(uint32_t container, uint32_t keySpec, const BlkAsymKeyTag& key) {
    // Keys other than RSA end here as a mismatch, before anything is sent to the token.
    if (key.algorithm != KV_ASYM_RSA || key.keyLen > KV_RSA_MAX_MOD_LEN) {
        return P11Rc::Ck(kNoMatch);
    }
    // Block and cipher text are both as long as the modulus. For a 256-byte key, the 10-byte text
    // is padded to 256 bytes, encrypted in software with the public key and then decrypted by the
    // token.
    std::vector<uint8_t> block(key.keyLen);
    std::vector<uint8_t> cipher(key.keyLen);
    int32_t blockLen = static_cast<int32_t>(block.size());
    uint32_t cipherLen = static_cast<uint32_t>(cipher.size());
    P11Rc rc = P11Rc::Layer(KvPadding(reinterpret_cast<const uint8_t*>(kTestText), kTestTextLen,
                                      KV_PAD_PKCS1_ENC, key.keyLen, block.data(), &blockLen));
    if (rc.IsOk()) {
        rc = P11Rc::Layer(KvAsymEnc(&key, block.data(), blockLen, cipher.data(), &cipherLen));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    uint8_t plain[kSignatureRoom];
    uint32_t plainLen = sizeof(plain);
    rc = P11Rc::Slot(
        SlotCall_CntDec(container, keySpec, 0, cipher.data(), cipherLen, plain, &plainLen));
    // The same login and single retry as for signing, but with the decryption policy.
    if (StatusWord(rc, 0x6982)) {
        if (!(rc = P11Rc::Slot(SlotCall_UiVerifyPinDefault(P11AppOfContainer(container), kPinUser,
                                                           kPolicyDecrypt)))
                 .IsOk()) {
            return rc;
        }
        plainLen = sizeof(plain);
        rc = P11Rc::Slot(
            SlotCall_CntDec(container, keySpec, 0, cipher.data(), cipherLen, plain, &plainLen));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    // The token has to return the bare text with its padding removed: exactly 10 bytes with the
    // same content.
    return plainLen == kTestTextLen && std::memcmp(plain, kTestText, kTestTextLen) == 0
               ? P11Rc::Ok()
               : P11Rc::Ck(kNoMatch);
}

P11Rc P11LocateObjectContainer(uint32_t slotId, uint32_t app, uint32_t kind, const uint8_t* blob,
                               size_t length, uint32_t* container, uint32_t* keySpec) {
    // The range test relies on the kind constants running from kP11ObjCert to kP11ObjPrivate.
    if (kind < kP11ObjCert || kind > kP11ObjPrivate) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // Certificates skip this test because their key comes from the encoded certificate. It stands
    // before the search and the fallback, so a refused key type cannot create a container.
    if (kind != kP11ObjCert && !KeyTypeAccepted(blob, length)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    P11KeyRecord key;
    std::vector<uint32_t> containers;
    const P11Rc rc = P11CntList(app, &containers);
    if (!rc.IsOk()) {
        return rc;
    }
    // An object whose public key cannot be obtained is not refused; it skips the search and goes
    // straight to a free container.
    if (ObjectKey(kind, blob, length, &key) == CKR_OK) {
        for (const uint32_t c : containers) {
            SlotCntInfo info;
            // One unreadable container does not stop the search, as its partner may be in another
            // one.
            if (!P11CntRead(c, &info).IsOk()) {
                continue;
            }
            // Exchange is tried before signing, and the first match ends the search. If both specs
            // hold the same key pair, exchange is therefore reported.
            for (const uint32_t spec : {KV_SLOT_KEY_EXCHANGE, KV_SLOT_KEY_SIGNING}) {
                const bool match = kind == kP11ObjCert ? MatchCertObject(c, spec, info, key.key)
                                   : kind == kP11ObjPublic
                                       ? MatchPublicObject(slotId, c, spec, info, key.key)
                                       : MatchPrivateObject(c, spec, info, key.key);
                if (match) {
                    *container = c;
                    *keySpec = spec;
                    return P11Rc::Ok();
                }
            }
        }
    }
    // Success does not prove that a partner was found: this call may return an empty place or
    // create a new container, with the key spec taken from the object's usage.
    return P11FindFreeContainer(app, blob, length, container, keySpec);
}
