/*
 * Seals private key material under a user's PIN in DER records, and opens it again into the
 * context. The PIN and the context's device number give an SM4 key, derived anew for each cipher
 * call, so the device number has to be set before a record is made or read. Two kinds of record
 * are handled: a collaborative one with two shares, and a software RSA one with a whole private
 * key. Verifying a PIN replaces the key held in the context, while changing a PIN rewrites the
 * caller's record and leaves the context alone.
 */
#include "ptx/client/drav_c_ptx_record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "ptx/client/ptx_asn1_def.h"
#include "gm/hash/gm_sm3.h"
#include "util/drav_c_base64.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kSm4 = 0x401;
// Also the SM4 block size, which l_pinCipherAll relies on for its spare room.
constexpr uint32_t kSm4KeySize = 16;
constexpr uint32_t kDigestSize = 32;

// The PIN key of pin and the context's device number.
long l_pinKey(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen, CDravWiped* key) {
    // The hashed text is the PIN bytes followed directly by the device number: a 6-byte PIN and a
    // 10-byte number make 16 bytes. Existing records open only while this layout stays the same.
    CDravWiped material;
    CDravWiped digest;
    if (!material.Allocate(pinLen + context.deviceNumber.size()) || !digest.Allocate(kDigestSize) ||
        !key->Allocate(kSm4KeySize)) {
        return DRAV_E_MEMORY;
    }
    if (pinLen > 0) {
        std::memcpy(material.data(), pin, pinLen);
    }
    std::memcpy(material.data() + pinLen, context.deviceNumber.data(), context.deviceNumber.size());
    if (PTX_sm3_digest(material.data(), static_cast<uint32_t>(material.size()), digest.data()) !=
        0) {
        return DRAV_E_DIGEST;
    }
    // Folds the 32-byte digest into 16 key bytes: key[0] takes bytes 0 and 16, key[15] takes bytes
    // 15 and 31. With 0xA5 and 0x0F in the first pair, key[0] is 0xAA.
    for (uint32_t i = 0; i < kSm4KeySize; ++i) {
        key->data()[i] = digest.data()[i] ^ digest.data()[i + kSm4KeySize];
    }
    return 0;
}

using Sm4Fn = uint32_t (*)(uint32_t, const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                           unsigned char*, uint32_t*);

// The one place where a PIN meets a cipher. Null contexts and PINs are refused here, which covers
// callers that pass theirs on unchecked; a PIN of length 0 is accepted. outLen is the room in out
// on entry and the length produced on return.
long l_pinCipher(Sm4Fn cipher, const DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                 const uint8_t* data, uint32_t dataLen, uint8_t* out, uint32_t* outLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    CDravWiped key;
    const long rc = l_pinKey(*context, pin, pinLen, &key);
    return rc != 0 ? rc : cipher(kSm4, data, dataLen, key.data(), kSm4KeySize, out, outLen);
}

// The whole of a cipher's output for data under the PIN, in a wiped buffer.
long l_pinCipherAll(Sm4Fn cipher, const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                    const uint8_t* data, uint32_t dataLen, CDravWiped* out) {
    // Padding adds at most one block, so 32 bytes of data need up to 48 of output.
    uint32_t length = dataLen + kSm4KeySize;
    if (!out->Allocate(length)) {
        return DRAV_E_MEMORY;
    }
    const long rc = l_pinCipher(cipher, &context, pin, pinLen, data, dataLen, out->data(), &length);
    if (rc != 0) {
        return rc;
    }
    // The result is cut to the length produced, because callers take size() as the length of the
    // value. A 32-byte share is decrypted into a 48-byte buffer and must come back with size 32 to
    // pass as a share.
    CDravWiped exact;
    if (!exact.Assign(out->data(), length)) {
        return DRAV_E_MEMORY;
    }
    *out = std::move(exact);
    return 0;
}

// Counts octets for a BIT STRING too, not bits.
uint32_t l_length(const ASN1_STRING* s) {
    return static_cast<uint32_t>(ASN1_STRING_length(s));
}

// What a verified PIN opens: the shares of a collaborative record, or the private key and the
// public key of a software RSA record.
struct Opened {
    // The first three are filled for a collaborative record and the last two for an RSA one. The
    // others stay empty, which l_verify uses to clear the context.
    CDravWiped d1;
    CDravWiped d1Inv;
    // SM3(d1), kept because l_verify makes the container ID from it.
    std::vector<uint8_t> digest;
    CDravWiped rsaPrivateKey;
    // A DER SubjectPublicKeyInfo derived from the decrypted private key.
    std::vector<uint8_t> rsaPublicKey;
};

// The shares under the PIN, checked against the record's SM3(d1). notAShare is the code for a
// share that does not decrypt to 32 bytes.
long l_openShares(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                  const PTXParm& record, long notAShare, Opened* out) {
    const std::pair<const ASN1_BIT_STRING*, CDravWiped*> parts[] = {{record.d1, &out->d1},
                                                                    {record.d1_inv, &out->d1Inv}};
    // Without padding a wrong PIN gives the cipher nothing to notice: the shares merely come out
    // as other bytes. It is the digest comparison further down that tells a wrong PIN.
    for (const auto& [bits, share] : parts) {
        const long rc = l_pinCipherAll(drav_c_utils_decryptNoPading, context, pin, pinLen,
                                       ASN1_STRING_get0_data(bits), l_length(bits), share);
        if (rc != 0) {
            return rc;
        }
        if (share->size() != DRAV_PTX_SHARE_SIZE) {
            return notAShare;
        }
    }
    // l_verify copies this many bytes of the public key without asking again, so the length has to
    // be settled here.
    if (l_length(record.pubkey) != DRAV_PTX_POINT_SIZE) {
        return notAShare;
    }
    uint8_t digest[kDigestSize];
    if (PTX_sm3_digest(out->d1.data(), DRAV_PTX_SHARE_SIZE, digest) != 0) {
        return DRAV_E_DIGEST;
    }
    // The length is tested first because the comparison reads 32 bytes from the record.
    // CRYPTO_memcmp takes the same time wherever the digests differ.
    if (l_length(record.hash->digest) != kDigestSize ||
        CRYPTO_memcmp(digest, ASN1_STRING_get0_data(record.hash->digest), kDigestSize) != 0) {
        return DRAV_E_PTX_WRONG_PIN;
    }
    out->digest.assign(digest, digest + kDigestSize);
    return 0;
}

// The DER RSAPrivateKey of a software RSA record under the PIN, and its SubjectPublicKeyInfo.
long l_openRsaKey(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                  const RSAParm& record, Opened* out) {
    // A DER key seldom fills whole blocks, so this record uses the padded cipher, unlike the
    // shares.
    const long rc = l_pinCipherAll(drav_c_utils_decrypt, context, pin, pinLen,
                                   ASN1_STRING_get0_data(record.encryptedData),
                                   l_length(record.encryptedData), &out->rsaPrivateKey);
    if (rc != 0) {
        return rc;
    }
    // d2i_PrivateKey moves the pointer it is given, so it gets a copy.
    const unsigned char* p = out->rsaPrivateKey.data();
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(out->rsaPrivateKey.size())),
        EVP_PKEY_free);
    // This record is not checked against a stored digest. Decrypted bytes that do not parse as an
    // RSA key leave key null, which sets length to -1 and ends in DRAV_E_PUBLIC_KEY_EXPORT. With
    // spki null, i2d_PUBKEY allocates the buffer that is freed below.
    unsigned char* spki = nullptr;
    const int length = key ? i2d_PUBKEY(key.get(), &spki) : -1;
    if (length <= 0) {
        return DRAV_E_PUBLIC_KEY_EXPORT;
    }
    out->rsaPublicKey.assign(spki, spki + length);
    OPENSSL_free(spki);
    return 0;
}

// Encrypts the shares under the PIN into the record's BIT STRINGs.
long l_sealShares(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen, const uint8_t* d1,
                  const uint8_t* d1Inv, PTXParm* record) {
    // Only the two BIT STRINGs change, so the caller can reseal a decoded record with its public
    // key, algorithm and digest intact.
    const std::pair<const uint8_t*, ASN1_BIT_STRING*> parts[] = {{d1, record->d1},
                                                                 {d1Inv, record->d1_inv}};
    for (const auto& [share, bits] : parts) {
        CDravWiped sealed;
        const long rc = l_pinCipherAll(drav_c_utils_encryptNoPading, context, pin, pinLen, share,
                                       DRAV_PTX_SHARE_SIZE, &sealed);
        if (rc != 0) {
            return rc;
        }
        if (ASN1_BIT_STRING_set(bits, sealed.data(), static_cast<int>(sealed.size())) != 1) {
            return DRAV_E_MEMORY;
        }
        bits->flags &= ~ASN1_STRING_FLAG_BITS_LEFT;  // a new value: written as whole octets
    }
    return 0;
}

long l_verify(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen, const uint8_t* record,
              uint32_t recordLen) {
    // The bytes carry no separate type mark: the collaborative form is tried first, and the RSA
    // form only when that does not decode.
    const auto ptx = SealAsn1Decode<PTXParm>(record, recordLen);
    const auto rsa = ptx ? nullptr : SealAsn1Decode<RSAParm>(record, recordLen);
    if (!ptx && !rsa) {
        return DRAV_E_PTX_CONTEXT;
    }
    Opened opened;
    // Everything is opened into a local first, so a wrong PIN or a bad record returns with the
    // context still holding its previous key.
    const long rc = ptx ? l_openShares(*context, pin, pinLen, *ptx, DRAV_E_PTX_CONTEXT, &opened)
                        : l_openRsaKey(*context, pin, pinLen, *rsa, &opened);
    if (rc != 0) {
        return rc;
    }
    std::string containerId;
    if (ptx) {
        // 32 digest bytes become 64 characters, the same text that l_createKeyPair sent when the
        // key was made. An RSA record leaves the ID empty.
        containerId.resize(2 * kDigestSize);
        uint32_t capacity = 2 * kDigestSize;
        drav_c_utils_hex2ascii(opened.digest.data(), kDigestSize, containerId.data(), &capacity);
        context->publicKey.assign(ASN1_STRING_get0_data(ptx->pubkey),
                                  ASN1_STRING_get0_data(ptx->pubkey) + DRAV_PTX_POINT_SIZE);
    } else {
        // For an RSA record publicKey holds a SubjectPublicKeyInfo, not a 65-byte point.
        context->publicKey = std::move(opened.rsaPublicKey);
    }
    // The fields are replaced together, including those the record did not fill. Opening an RSA
    // record after a collaborative one therefore drops the old shares, and the reverse drops the
    // RSA key.
    context->containerId = std::move(containerId);
    context->d1 = std::move(opened.d1);
    context->d1Inv = std::move(opened.d1Inv);
    context->storedDigest = std::move(opened.digest);
    context->rsaPrivateKey = std::move(opened.rsaPrivateKey);
    return 0;
}

// recordLen is the room on entry and the length on return; when the encoding is too long, both the
// buffer and the length stay as they were.
long l_encodeInto(const std::vector<uint8_t>& der, uint8_t* record, uint32_t* recordLen) {
    if (der.size() > *recordLen) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(record, der.data(), der.size());
    *recordLen = static_cast<uint32_t>(der.size());
    return 0;
}

// Works in place: *recordLen is the length of the old record and then the room for the new one.
// The sealed size does not depend on the PIN, as 1192 bytes of RSA key pad to 1200 under either.
// The old PIN has to open the record before the new one is used, and the caller's bytes change
// only in the last step.
long l_change(const DRAV_PTX_CTX& context, const char* oldPin, uint32_t oldPinLen,
              const char* newPin, uint32_t newPinLen, uint8_t* record, uint32_t* recordLen) {
    const auto ptx = SealAsn1Decode<PTXParm>(record, *recordLen);
    const auto rsa = ptx ? nullptr : SealAsn1Decode<RSAParm>(record, *recordLen);
    if (!ptx && !rsa) {
        return DRAV_E_PTX_PIN_CHANGE;
    }
    Opened opened;
    long rc = ptx ? l_openShares(context, oldPin, oldPinLen, *ptx, DRAV_E_PTX_PIN_CHANGE, &opened)
                  : l_openRsaKey(context, oldPin, oldPinLen, *rsa, &opened);
    if (rc != 0) {
        return rc;
    }
    // The digest of d1 does not involve the PIN, so it stays valid and the container ID survives
    // the change.
    if (ptx) {
        rc = l_sealShares(context, newPin, newPinLen, opened.d1.data(), opened.d1Inv.data(),
                          ptx.get());
    } else {
        CDravWiped sealed;
        rc = l_pinCipherAll(drav_c_utils_encrypt, context, newPin, newPinLen,
                            opened.rsaPrivateKey.data(),
                            static_cast<uint32_t>(opened.rsaPrivateKey.size()), &sealed);
        if (rc == 0 && ASN1_OCTET_STRING_set(rsa->encryptedData, sealed.data(),
                                             static_cast<int>(sealed.size())) != 1) {
            rc = DRAV_E_MEMORY;
        }
    }
    if (rc != 0) {
        return rc;
    }
    std::vector<uint8_t> der;
    if (!(ptx ? SealAsn1Encode(*ptx, &der) : SealAsn1Encode(*rsa, &der))) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return l_encodeInto(der, record, recordLen);
}

}  // namespace

// padded has to match between sealing and opening. SM4-ECB works on 16-byte blocks, so unpadded
// data must be whole blocks, while 20 bytes with padding become 32.
long l_ptx_EnCodeDeviceData(const DRAV_PTX_CTX* context, int padded, const char* pin,
                            uint32_t pinLen, const uint8_t* data, uint32_t dataLen, uint8_t* out,
                            uint32_t* outLen) {
    return l_pinCipher(padded != 0 ? drav_c_utils_encrypt : drav_c_utils_encryptNoPading, context,
                       pin, pinLen, data, dataLen, out, outLen);
}

long l_ptx_DeCodeDeviceData(const DRAV_PTX_CTX* context, int padded, const char* pin,
                            uint32_t pinLen, const uint8_t* data, uint32_t dataLen, uint8_t* out,
                            uint32_t* outLen) {
    return l_pinCipher(padded != 0 ? drav_c_utils_decrypt : drav_c_utils_decryptNoPading, context,
                       pin, pinLen, data, dataLen, out, outLen);
}

long l_ptx_NewRecord(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                     const uint8_t* d1, const uint8_t* d1Inv, const uint8_t* publicKey,
                     std::vector<uint8_t>* record) {
    const SealAsn1Ptr<PTXParm> parm(PTXParm_new());
    uint8_t digest[kDigestSize];
    if (!parm || ASN1_INTEGER_set(parm->version, 0) != 1 ||
        ASN1_OCTET_STRING_set(parm->pubkey, publicKey, DRAV_PTX_POINT_SIZE) != 1) {
        return DRAV_E_MEMORY;
    }
    // The new structure may already hold an object in this field, so it is freed before being
    // replaced. The result is stored at once, even when null, so that parm does not free the old
    // object a second time.
    ASN1_OBJECT_free(parm->alg->aignAlgID);
    parm->alg->aignAlgID = OBJ_txt2obj(PTX_OID_SM4_ECB, 1);
    ASN1_OBJECT_free(parm->hash->ID);
    parm->hash->ID = OBJ_txt2obj(PTX_OID_SM3, 1);
    // The digest goes in unencrypted, as l_openShares compares it with SM3 of the decrypted d1 to
    // recognise the right PIN. A digest failure is reported as DRAV_E_MEMORY here.
    if (parm->alg->aignAlgID == nullptr || parm->hash->ID == nullptr ||
        PTX_sm3_digest(d1, DRAV_PTX_SHARE_SIZE, digest) != 0 ||
        ASN1_OCTET_STRING_set(parm->hash->digest, digest, kDigestSize) != 1) {
        return DRAV_E_MEMORY;
    }
    const long rc = l_sealShares(context, pin, pinLen, d1, d1Inv, parm.get());
    if (rc != 0) {
        return rc;
    }
    return SealAsn1Encode(*parm, record) ? 0 : DRAV_E_INVALID_ARGUMENT;
}

// Loads the key that signing and decrypting work with, so it comes before them. The PIN's own null
// test is left to l_pinCipher.
long DRAV_C_PTX_VerifyUserPin(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                              const uint8_t* record, uint32_t recordLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY,
                                [&] { return l_verify(context, pin, pinLen, record, recordLen); });
}

// The context supplies only the device number and is not updated. No earlier verification is
// needed, since the old PIN is checked against the record itself.
long DRAV_C_PTX_ChangeUserPin(DRAV_PTX_CTX* context, const char* oldPin, uint32_t oldPinLen,
                              const char* newPin, uint32_t newPinLen, uint8_t* record,
                              uint32_t* recordLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (record == nullptr || recordLen == nullptr) {
        return DRAV_E_MEMORY;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_change(*context, oldPin, oldPinLen, newPin, newPinLen, record, recordLen);
    });
}
