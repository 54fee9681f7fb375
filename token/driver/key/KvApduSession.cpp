// Session-key generation, import, export and destruction.

#include <cstring>

#include "driver/key/KvApduSession.h"
#include "platform/base/KvMem.h"
#include "gmt0016/gmt0016.h"

namespace {

constexpr uint32_t kKidLen = 2;
constexpr uint32_t kHashLen = 32;

// The answer of 80 78 as an ECCCIPHERBLOB: bit length, x, y, hash, cipher length, cipher, kid.
uint32_t Sm2CipherAnswer(const CKvApduAnswer& answer, uint8_t* cipher, uint32_t recordSize,
                         uint32_t* kid) {
    CKvApduReader reader(answer);
    uint32_t bits = 0;
    uint32_t length = 0;
    const uint8_t* x = nullptr;
    const uint8_t* y = nullptr;
    const uint8_t* hash = nullptr;
    const uint8_t* data = nullptr;
    const uint8_t* id = nullptr;
    if (!reader.U32(&bits) || bits != KV_SM2_KEY_LEN * 8 ||
        (x = reader.Bytes(KV_SM2_KEY_LEN)) == nullptr ||
        (y = reader.Bytes(KV_SM2_KEY_LEN)) == nullptr ||
        (hash = reader.Bytes(kHashLen)) == nullptr || !reader.U32(&length) ||
        (data = reader.Bytes(length)) == nullptr || (id = reader.Bytes(kKidLen)) == nullptr ||
        reader.Remaining() != 0) {
        return KV_ERR_APDU_MALFORMED;
    }
    if (length > recordSize - KV_TOK_ECC_CIPHER_DATA) {
        return KV_ERR_APDU_TOO_LONG;
    }
    std::memset(cipher, 0, KV_TOK_ECC_CIPHER_MIN);
    std::memcpy(cipher + KV_TOK_ECC_CIPHER_X + KV_SM2_KEY_LEN, x, KV_SM2_KEY_LEN);
    std::memcpy(cipher + KV_TOK_ECC_CIPHER_Y + KV_SM2_KEY_LEN, y, KV_SM2_KEY_LEN);
    std::memcpy(cipher + KV_TOK_ECC_CIPHER_HASH, hash, kHashLen);
    std::memcpy(cipher + KV_TOK_ECC_CIPHER_LEN, &length, sizeof(length));
    std::memcpy(cipher + KV_TOK_ECC_CIPHER_DATA, data, length);
    *kid = static_cast<uint32_t>(id[0]) << 8 | id[1];
    return KV_OK;
}

// A key handed out unless the caller's room is short, which only learns the length.
uint32_t WrappedKey(const uint8_t* key, uint32_t length, uint8_t* out, uint32_t* outLen) {
    if (out != nullptr && *outLen < length) {
        *outLen = length;
        return KV_OK;
    }
    return KvGetReturnData(key, length, out, outLen);
}

bool CipherRecordOk(const uint8_t* cipher, uint32_t recordSize) {
    return cipher != nullptr && recordSize >= KV_TOK_ECC_CIPHER_MIN;
}

// The answer copied into a cleared record as it stands.
uint32_t CopyCipherRecord(const CKvApduAnswer& answer, uint8_t* cipher, uint32_t recordSize) {
    if (answer.Length() > recordSize) {
        return KV_ERR_APDU_TOO_LONG;
    }
    std::memset(cipher, 0, KV_TOK_ECC_CIPHER_MIN);
    std::memcpy(cipher, answer.Data(), answer.Length());
    return KV_OK;
}

}  // namespace

uint32_t KvApduReadKid(const CKvApduAnswer& answer, uint32_t* kid) {
    CKvApduReader reader(answer);
    return reader.U16(kid) ? KV_OK : KV_ERR_APDU_MALFORMED;
}

void KvApduPutWrappedKey(CKvApduCmd& cmd, uint32_t app, uint32_t cnt, uint32_t alg,
                         const uint8_t* wrapped, uint32_t length) {
    cmd.U16(app).U16(cnt).U32(alg).U16(length).Bytes(wrapped, length);
}

uint32_t KvApduSKeyGenRsa(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                          uint32_t mode, const BlkTokPubKeyTag* pub, uint32_t* kid, uint8_t* out,
                          uint32_t* outLen) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || !KvTokRsaPubOk(pub) || kid == nullptr || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x5A, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U32(alg).U32(KvTokRsaBits(pub));
    KvApduPutRsaPub(cmd, pub);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    if (KvApduReadKid(answer, kid) != KV_OK) {
        return KV_ERR_APDU_MALFORMED;
    }
    return WrappedKey(answer.Data() + kKidLen, answer.Length() - kKidLen, out, outLen);
}

uint32_t KvApduSKeyGenSm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                          uint32_t mode, const BlkTokPubKeyTag* pub, uint32_t* kid, uint8_t* cipher,
                          uint32_t recordSize) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || !KvTokSm2PubOk(pub) || kid == nullptr || !CipherRecordOk(cipher, recordSize)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x78, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U32(pub->keyLen * 8);
    KvApduPutSm2Point(cmd, pub);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.U32(alg).Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return Sm2CipherAnswer(answer, cipher, recordSize, kid);
}

uint32_t KvApduSKeyExportRsa(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const BlkTokPubKeyTag* pub, uint8_t* out, uint32_t* outLen) {
    if (!KvTokRsaPubOk(pub) || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x5C, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U16(kid).U32(KvTokRsaBits(pub));
    KvApduPutRsaPub(cmd, pub);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return WrappedKey(answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduSKeyExportSm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const BlkTokPubKeyTag* pub, uint8_t* cipher, uint32_t recordSize) {
    if (!KvTokSm2PubOk(pub) || !CipherRecordOk(cipher, recordSize)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x80, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U16(kid).U32(pub->keyLen);
    KvApduPutSm2Point(cmd, pub);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return CopyCipherRecord(answer, cipher, recordSize);
}

uint32_t KvApduImportSessionKey(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                uint32_t mode, const uint8_t* wrapped, uint32_t length,
                                uint32_t* kid) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || wrapped == nullptr || length == 0 || length > 0xFFFF || kid == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    CKvApduCmd cmd(0x80, 0xA2, 0, 0, KvApduForm::kExtended);
    KvApduPutWrappedKey(cmd, app, cnt, alg, wrapped, length);
    const uint32_t rc = cmd.Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    if (answer.Length() != kKidLen) {
        return SAR_FAIL;
    }
    return KvApduReadKid(answer, kid);
}

uint32_t KvApduImportSessionKeySm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* cipher, uint32_t length,
                                   uint32_t* kid) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || cipher == nullptr || length == 0 || kid == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0xA0, 0, 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .U32(alg)
                            .U32(length)
                            .Bytes(cipher, length)
                            .Send(device, KvApduPath::kHook, &answer);
    return rc != KV_OK ? rc : KvApduReadKid(answer, kid);
}

uint32_t KvApduSKeyDestroy(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid) {
    return CKvApduCmd(0x80, 0xC4, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .U16(cnt)
        .U16(kid)
        .Send(device, KvApduPath::kDirect);
}
