// Conversions between GM/T 0016 blobs and ids and the library's own forms.

#include "slot/skf/SkfConvert.h"

#include <cstring>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"

namespace {

// One row of a translation table: an id or part of one, and the code it stands for.
struct IdMap {
    uint32_t from;
    uint32_t to;
};

// Searches from the top and returns the first match. On a miss *to is left unset, so callers must
// test the result before using it.
template <size_t N>
bool Lookup(const IdMap (&table)[N], uint32_t from, uint32_t* to) {
    for (const IdMap& row : table) {
        if (row.from == from) {
            *to = row.to;
            return true;
        }
    }
    return false;
}

// Cipher family, the id without its low byte, to the library's key type. Several families may
// share a key type: 0x80000100 and 0xF1000000 both give DES.
constexpr IdMap kFamilyToKeyType[] = {
    {0x00000000, KV_SYMM_3DES_2KEY}, {0x00000100, KV_SYMM_SM1}, {0x00000200, KV_SYMM_SSF33},
    {0x00000400, KV_SYMM_SM4},       {0x80000100, KV_SYMM_DES}, {0x80000200, KV_SYMM_3DES_2KEY},
    {0x80000400, KV_SYMM_3DES_3KEY}, {0xF1000000, KV_SYMM_DES}, {0xF2000000, KV_SYMM_3DES_3KEY},
};

// The low byte must match a row exactly, so a combination such as 0x03 is not taken as two modes
// but refused.
constexpr IdMap kLowByteToMode[] = {
    {0x01, SKF_MODE_ECB}, {0x02, SKF_MODE_CBC}, {0x04, SKF_MODE_CFB},
    {0x08, SKF_MODE_OFB}, {0x10, SKF_MODE_MAC},
};

// The token numbers its key types differently from the library, so this table is separate from
// kFamilyToKeyType. The two do not cover the same families: 0x00000000 is missing here and
// 0x80000800 is missing there.
constexpr IdMap kFamilyToTokenKeyType[] = {
    {0x00000100, 4}, {0x00000200, 3}, {0x00000400, 8}, {0x80000200, 2},
    {0x80000400, 1}, {0x80000800, 5}, {0x80001000, 6}, {0x80002000, 7},
};

constexpr IdMap kLowByteToHash[] = {
    {SGD_SHA1, KV_HASH_SHA1}, {SGD_SHA256, KV_HASH_SHA256}, {SGD_SM3, KV_HASH_SM3}};

constexpr uint32_t kRsaShortBits = 1024;
constexpr uint32_t kRsaLongBits = 2048;
constexpr uint32_t kSm2Bits = 256;
// Exponent bytes a key record takes from a blob; a wider exponent does not fit it.
constexpr uint32_t kRecordExponentLen = 3;

// Splits an algorithm id together with LowByte: 0x00000402 has family 0x00000400 and low byte
// 0x02.
uint32_t Family(uint32_t id) {
    return id & 0xFFFFFF00u;
}
uint32_t LowByte(uint32_t id) {
    return id & 0xFFu;
}

// Copies a big-endian value so that it ends where the field ends.
void PutRightAligned(uint8_t* field, size_t fieldLen, const uint8_t* value, size_t valueLen) {
    // A 128-byte modulus in a 256-byte field starts at offset 128. The bytes before it are not
    // written, so the field must be zeroed beforehand, and valueLen must not exceed fieldLen or
    // the start would fall before the field.
    memcpy(field + fieldLen - valueLen, value, valueLen);
}

// The last valueLen bytes of a right-aligned field.
const uint8_t* TailOf(const uint8_t* field, size_t fieldLen, size_t valueLen) {
    // The reading counterpart of PutRightAligned: the last 32 bytes of a 64-byte field begin at
    // offset 32. The same limit on valueLen holds.
    return field + fieldLen - valueLen;
}

// The length is in bytes, so only 128 and 256 pass.
bool IsRsaKeyLen(uint32_t bytes) {
    return bytes == kRsaShortBits / 8 || bytes == kRsaLongBits / 8;
}

// Fills in the public fields, converting the record's byte length to bits. It does not check
// lengths; RsaKeyToBlob does that first.
void RsaPublicToBlob(const BlkAsymKeyTag& key, RSAPUBLICKEYBLOB* blob) {
    blob->AlgID = SGD_RSA;
    blob->BitLen = key.keyLen * 8;
    PutRightAligned(blob->Modulus, sizeof blob->Modulus, key.rsa.n, key.keyLen);
    PutRightAligned(blob->PublicExponent, sizeof blob->PublicExponent, key.rsa.e, key.rsa.eLen);
}

// Writes a whole RSAPUBLICKEYBLOB or RSAPRIVATEKEYBLOB to out, which must have room for it.
ULONG RsaKeyToBlob(const BlkAsymKeyTag& key, bool isPrivate, void* out) {
    // These limits keep the right-aligned copies below inside their fields. Nothing has been
    // written to out yet when they fail.
    if (!IsRsaKeyLen(key.keyLen) || key.rsa.eLen == 0 || key.rsa.eLen > MAX_RSA_EXPONENT_LEN) {
        return SAR_INVALIDPARAMERR;
    }
    if (!isPrivate) {
        // Zero-initialised, so the unused leading bytes of a shorter key come out as zero padding.
        RSAPUBLICKEYBLOB blob{};
        RsaPublicToBlob(key, &blob);
        memcpy(out, &blob, sizeof blob);
        return SAR_OK;
    }
    RSAPRIVATEKEYBLOB blob{};
    RSAPUBLICKEYBLOB pub{};
    RsaPublicToBlob(key, &pub);
    memcpy(&blob, &pub, sizeof pub);  // the private blob opens with the public fields
    // The primes, the exponents reduced by them and the coefficient are each half as long as the
    // modulus: 128 bytes for a 2048-bit key.
    const uint32_t half = key.keyLen / 2;
    PutRightAligned(blob.PrivateExponent, sizeof blob.PrivateExponent, key.rsa.d, key.keyLen);
    PutRightAligned(blob.Prime1, sizeof blob.Prime1, key.rsa.p, half);
    PutRightAligned(blob.Prime2, sizeof blob.Prime2, key.rsa.q, half);
    PutRightAligned(blob.Prime1Exponent, sizeof blob.Prime1Exponent, key.rsa.dp, half);
    PutRightAligned(blob.Prime2Exponent, sizeof blob.Prime2Exponent, key.rsa.dq, half);
    PutRightAligned(blob.Coefficient, sizeof blob.Coefficient, key.rsa.qinv, half);
    memcpy(out, &blob, sizeof blob);
    // The local blob holds the private key, so it is wiped before the stack is given up. pub holds
    // public fields only and needs no wiping.
    KvMemSafeClear(&blob, sizeof blob);
    return SAR_OK;
}

// The SM2 counterpart of RsaKeyToBlob. Only one key length is accepted, so the bit length is a
// constant.
ULONG Sm2KeyToBlob(const BlkAsymKeyTag& key, bool isPrivate, void* out) {
    if (key.keyLen != KV_SM2_KEY_LEN) {
        return SAR_INVALIDPARAMERR;
    }
    if (!isPrivate) {
        ECCPUBLICKEYBLOB blob{};
        blob.BitLen = kSm2Bits;
        PutRightAligned(blob.XCoordinate, sizeof blob.XCoordinate, key.sm2.x, KV_SM2_KEY_LEN);
        PutRightAligned(blob.YCoordinate, sizeof blob.YCoordinate, key.sm2.y, KV_SM2_KEY_LEN);
        memcpy(out, &blob, sizeof blob);
        return SAR_OK;
    }
    // The private blob carries only the private value; the public point is not written, even if
    // the record has it.
    ECCPRIVATEKEYBLOB blob{};
    blob.BitLen = kSm2Bits;
    PutRightAligned(blob.PrivateKey, sizeof blob.PrivateKey, key.sm2.d, KV_SM2_KEY_LEN);
    memcpy(out, &blob, sizeof blob);
    KvMemSafeClear(&blob, sizeof blob);
    return SAR_OK;
}

// The public part of an RSA blob; private blobs open with the same fields.
ULONG RsaPublicFromBlob(const RSAPUBLICKEYBLOB& blob, BlkAsymKeyTag* key) {
    // This check must come first: the lengths of all the copies that follow, here and in
    // RsaBlobToKey, derive from BitLen.
    if (blob.BitLen != kRsaShortBits && blob.BitLen != kRsaLongBits) {
        return SAR_INVALIDPARAMERR;
    }
    // The exponent is big-endian in its field. 65537 is stored there as 00 01 00 01; the first
    // byte is 0, so the last three, 01 00 01, go into the record.
    const uint8_t* e = blob.PublicExponent;
    if (e[0] != 0) {
        return SAR_INVALIDPARAMERR;  // cutting the exponent to fit would change the key
    }
    key->algorithm = KV_ASYM_RSA;
    key->keyLen = blob.BitLen / 8;
    // A 1024-bit key takes the last 128 bytes of the modulus field.
    memcpy(key->rsa.n, TailOf(blob.Modulus, sizeof blob.Modulus, key->keyLen), key->keyLen);
    key->rsa.eLen = kRecordExponentLen;
    memcpy(key->rsa.e, TailOf(e, MAX_RSA_EXPONENT_LEN, kRecordExponentLen), kRecordExponentLen);
    return SAR_OK;
}

// Reads only the size of the public blob at first, so a public blob is not read past its end. The
// private fields are touched only when isPrivate is set, and then in must point to a full
// RSAPRIVATEKEYBLOB.
ULONG RsaBlobToKey(const void* in, bool isPrivate, BlkAsymKeyTag* key) {
    RSAPUBLICKEYBLOB pub;
    memcpy(&pub, in, sizeof pub);
    ULONG rc = RsaPublicFromBlob(pub, key);
    if (rc != SAR_OK || !isPrivate) {
        return rc;
    }
    const auto* blob = static_cast<const RSAPRIVATEKEYBLOB*>(in);
    // RsaPublicFromBlob has just set this to 128 or 256, which bounds the copies below.
    const uint32_t len = key->keyLen;
    const uint32_t half = len / 2;
    memcpy(key->rsa.d, TailOf(blob->PrivateExponent, sizeof blob->PrivateExponent, len), len);
    memcpy(key->rsa.p, TailOf(blob->Prime1, sizeof blob->Prime1, half), half);
    memcpy(key->rsa.q, TailOf(blob->Prime2, sizeof blob->Prime2, half), half);
    memcpy(key->rsa.dp, TailOf(blob->Prime1Exponent, sizeof blob->Prime1Exponent, half), half);
    memcpy(key->rsa.dq, TailOf(blob->Prime2Exponent, sizeof blob->Prime2Exponent, half), half);
    memcpy(key->rsa.qinv, TailOf(blob->Coefficient, sizeof blob->Coefficient, half), half);
    return SAR_OK;
}

// A private blob fills only d, and a public one only x and y. The other part stays as the caller
// set it, which is zero when coming from SkfBlobToKey.
ULONG Sm2BlobToKey(const void* in, bool isPrivate, BlkAsymKeyTag* key) {
    uint32_t bitLen;
    memcpy(&bitLen, in, sizeof bitLen);  // BitLen opens both ECC blobs
    if (bitLen != kSm2Bits) {
        return SAR_INVALIDPARAMERR;
    }
    key->algorithm = KV_ASYM_SM2;
    key->keyLen = KV_SM2_KEY_LEN;
    if (isPrivate) {
        const auto* blob = static_cast<const ECCPRIVATEKEYBLOB*>(in);
        memcpy(key->sm2.d, TailOf(blob->PrivateKey, sizeof blob->PrivateKey, KV_SM2_KEY_LEN),
               KV_SM2_KEY_LEN);
        return SAR_OK;
    }
    const auto* blob = static_cast<const ECCPUBLICKEYBLOB*>(in);
    memcpy(key->sm2.x, TailOf(blob->XCoordinate, sizeof blob->XCoordinate, KV_SM2_KEY_LEN),
           KV_SM2_KEY_LEN);
    memcpy(key->sm2.y, TailOf(blob->YCoordinate, sizeof blob->YCoordinate, KV_SM2_KEY_LEN),
           KV_SM2_KEY_LEN);
    return SAR_OK;
}

}  // namespace

// Splits a cipher id into key type and mode: 0x00000402 gives KV_SYMM_SM4 and SKF_MODE_CBC. Both
// parts are looked up before anything is stored, so a failure leaves the outputs untouched. Either
// output may be null, and with both null the call just checks support.
ULONG SkfAlgIdDecode(ULONG algId, uint32_t* keyType, uint32_t* mode) {
    uint32_t type;
    uint32_t modeCode;
    if (!Lookup(kFamilyToKeyType, Family(algId), &type) ||
        !Lookup(kLowByteToMode, LowByte(algId), &modeCode)) {
        return SAR_NOTSUPPORTYETERR;
    }
    if (keyType != nullptr) {
        *keyType = type;
    }
    if (mode != nullptr) {
        *mode = modeCode;
    }
    return SAR_OK;
}

// Gives the token's own key type code, with the mode folded in as a flag: 0x00000401 gives 8, and
// 0x00000402 gives 8 with SKF_TOKEN_KEY_CBC set.
ULONG SkfAlgIdToTokenKeyType(ULONG algId, uint32_t* tokenKeyType) {
    uint32_t code;
    if (!Lookup(kFamilyToTokenKeyType, Family(algId), &code)) {
        return SAR_NOTSUPPORTYETERR;
    }
    // Only ECB and CBC have a token form; the other modes that SkfAlgIdDecode knows are refused
    // here.
    switch (LowByte(algId)) {
        case 0x01:
            break;
        case 0x02:
            code |= SKF_TOKEN_KEY_CBC;
            break;
        default:
            return SAR_NOTSUPPORTYETERR;
    }
    if (tokenKeyType != nullptr) {
        *tokenKeyType = code;
    }
    return SAR_OK;
}

// Passes a supported key type through unchanged and refuses the rest. out may be null if only the
// check is wanted.
ULONG SkfCheckSymmAlg(uint32_t keyType, uint32_t* out) {
    switch (keyType) {
        case KV_SYMM_DES:
        case KV_SYMM_3DES_2KEY:
        case KV_SYMM_3DES_3KEY:
        case KV_SYMM_SSF33:
        case KV_SYMM_SM1:
        case KV_SYMM_SM4:
            break;
        default:
            return SAR_NOTSUPPORTYETERR;
    }
    if (out != nullptr) {
        *out = keyType;
    }
    return SAR_OK;
}

// The family names the key kind and the low byte the hash: SGD_SM2_1 combined with SGD_SM3 gives
// an SM2 key with SM3. A bare SGD_RSA is refused, since its low byte 0 matches no hash.
ULONG SkfSignAlgDecode(ULONG algId, uint32_t* keyKind, uint32_t* hashAlg) {
    uint32_t kind;
    if (Family(algId) == SGD_RSA) {
        kind = SKF_KEY_KIND_RSA;
    } else if (Family(algId) == SGD_SM2_1) {
        kind = SKF_KEY_KIND_SM2;
    } else {
        return SAR_NOTSUPPORTYETERR;
    }
    uint32_t hash;
    if (!Lookup(kLowByteToHash, LowByte(algId), &hash)) {
        return SAR_NOTSUPPORTYETERR;
    }
    if (keyKind != nullptr) {
        *keyKind = kind;
    }
    if (hashAlg != nullptr) {
        *hashAlg = hash;
    }
    return SAR_OK;
}

// The raw form holds X, Y and the hash at offsets 0, 32 and 64, with the cipher text after
// SKF_SM2_RAW_HEADER bytes. The blob holds the same parts with wider coordinate fields and an
// explicit cipher length.
ULONG SkfRawToEccCipherBlob(const uint8_t* raw, uint32_t length, ECCCIPHERBLOB* blob,
                            uint32_t blobCapacity) {
    if (raw == nullptr || blob == nullptr || length < SKF_SM2_RAW_HEADER) {
        return SAR_INVALIDPARAMERR;
    }
    // Cannot wrap, as length was checked against the header above. A raw form that is only the
    // header gives an empty cipher text.
    const uint32_t cipherLen = length - SKF_SM2_RAW_HEADER;
    // The header is subtracted from the capacity, not added to cipherLen, so a huge length cannot
    // wrap round and pass.
    if (blobCapacity < SKF_ECC_CIPHER_HEADER || blobCapacity - SKF_ECC_CIPHER_HEADER < cipherLen) {
        return SAR_INVALIDPARAMERR;
    }
    auto* out = reinterpret_cast<uint8_t*>(blob);
    // The raw form may sit inside the caller's blob buffer, so the cipher text moves first.
    memmove(out + SKF_ECC_CIPHER_HEADER, raw + SKF_SM2_RAW_HEADER, cipherLen);
    // Saved before the memset, which would wipe X, Y and the hash if raw starts where the blob
    // does.
    uint8_t head[SKF_SM2_RAW_HEADER];
    memcpy(head, raw, sizeof head);
    memset(out, 0, SKF_ECC_CIPHER_HEADER);
    PutRightAligned(blob->XCoordinate, sizeof blob->XCoordinate, head, KV_SM2_KEY_LEN);
    PutRightAligned(blob->YCoordinate, sizeof blob->YCoordinate, head + 32, KV_SM2_KEY_LEN);
    memcpy(blob->HASH, head + 64, sizeof blob->HASH);
    blob->CipherLen = cipherLen;
    return SAR_OK;
}

// The reverse of SkfRawToEccCipherBlob. With raw null it only reports the size needed in *length;
// otherwise *length must hold the capacity on entry and is set to the bytes written.
ULONG SkfEccCipherBlobToRaw(const ECCCIPHERBLOB* blob, uint32_t blobLen, uint8_t* raw,
                            uint32_t* length) {
    if (blob == nullptr || length == nullptr || blobLen < SKF_ECC_CIPHER_HEADER) {
        return SAR_INVALIDPARAMERR;
    }
    // This length comes from the blob itself, so it is checked against blobLen before being used
    // to read.
    const uint32_t cipherLen = blob->CipherLen;
    // The first test keeps the read inside the blob, and the second keeps the addition of the raw
    // header from overflowing. blobLen was already found to cover the header, so the subtraction
    // does not wrap.
    if (cipherLen > blobLen - SKF_ECC_CIPHER_HEADER ||
        cipherLen > UINT32_MAX - SKF_SM2_RAW_HEADER) {
        return SAR_INVALIDPARAMERR;
    }
    const uint32_t rawLen = cipherLen + SKF_SM2_RAW_HEADER;
    // The required size is stored before the error returns, so the caller can retry with a buffer
    // of that size.
    if (raw != nullptr && *length < rawLen) {
        *length = rawLen;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (raw != nullptr) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(blob);
        // Takes the last 32 bytes of each coordinate field, dropping the padding in front.
        memcpy(raw, TailOf(blob->XCoordinate, sizeof blob->XCoordinate, 32), 32);
        memcpy(raw + 32, TailOf(blob->YCoordinate, sizeof blob->YCoordinate, 32), 32);
        memcpy(raw + 64, blob->HASH, 32);
        memcpy(raw + SKF_SM2_RAW_HEADER, in + SKF_ECC_CIPHER_HEADER, cipherLen);
    }
    *length = rawLen;
    return SAR_OK;
}

// The blob's size is not passed in, so the caller must provide room for the structure that
// algorithm and isPrivate select. An isPrivate other than 0 or 1 is refused, not read as true.
ULONG SkfKeyToBlob(const BlkAsymKeyTag* key, ULONG algorithm, uint32_t isPrivate, void* blob) {
    if (key == nullptr || blob == nullptr || isPrivate > 1) {
        return SAR_INVALIDPARAMERR;
    }
    switch (algorithm) {
        case SGD_RSA:
            return RsaKeyToBlob(*key, isPrivate != 0, blob);
        case SGD_SM2:
            return Sm2KeyToBlob(*key, isPrivate != 0, blob);
        default:
            return SAR_INVALIDPARAMERR;
    }
}

// The reverse of SkfKeyToBlob. The blob's length is not passed in either, so it must be a complete
// structure of the kind selected.
ULONG SkfBlobToKey(const void* blob, ULONG algorithm, uint32_t isPrivate, BlkAsymKeyTag* key) {
    if (blob == nullptr || key == nullptr || isPrivate > 1) {
        return SAR_INVALIDPARAMERR;
    }
    // Built apart from the caller's record, so a blob that is refused halfway leaves *key
    // unchanged. It starts zeroed, so on success the parts the blob does not carry arrive as zero,
    // replacing what *key held.
    BlkAsymKeyTag record{};
    ULONG rc;
    switch (algorithm) {
        case SGD_RSA:
            rc = RsaBlobToKey(blob, isPrivate != 0, &record);
            break;
        case SGD_SM2:
            rc = Sm2BlobToKey(blob, isPrivate != 0, &record);
            break;
        default:
            rc = SAR_INVALIDPARAMERR;
    }
    if (rc == SAR_OK) {
        memcpy(key, &record, sizeof record);
    }
    // Reached on failure as well as success, because the record may hold private key parts. The
    // copy to the caller must come before it.
    KvMemSafeClear(&record, sizeof record);
    return rc;
}
