// Signing with a container's key pair.

#include "platform/base/KvMem.h"
#include "driver/key/KvApduKey.h"

uint32_t KvApduRsaSignHash(uint32_t device, uint32_t app, uint32_t cnt, uint32_t form,
                           KvHashAlgId hash, const uint8_t* block, uint32_t length, uint8_t* out,
                           uint32_t* outLen) {
    if (block == nullptr || length == 0 || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc =
        CKvApduCmd(0x80, 0x58, KvTokSignFormP1(form), KvTokHashCode(hash), KvApduForm::kExtended)
            .U16(app)
            .U16(cnt)
            .Bytes(block, length)
            .Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return KvGetReturnData(answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduSm2SignHash(uint32_t device, uint32_t app, uint32_t cnt, uint32_t form,
                           const uint8_t* prefix, uint32_t prefixLen, const uint8_t* hash,
                           uint32_t hashLen, uint8_t* sig, uint32_t* sigLen) {
    const bool hashed = form == KV_TOK_SIGN_FORM_HASHED;
    if (hash == nullptr || sig == nullptr || sigLen == nullptr || (!hashed && prefix == nullptr)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x74, KvTokSignFormP1(form), 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt);
    if (!hashed) {
        cmd.U32(prefixLen).Bytes(prefix, prefixLen);
    }
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Bytes(hash, hashLen).Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t n = 0;
    if (!reader.BitLength(&n)) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KvApduReadSignature(reader, n, sig, sigLen);
}
