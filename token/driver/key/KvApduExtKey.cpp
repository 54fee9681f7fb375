// Operations with a caller's public key.

#include <cstring>

#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"

uint32_t KvApduExtEccEncrypt(uint32_t device, const BlkTokPubKeyTag* pub, const uint8_t* data,
                             uint32_t length, uint8_t* cipher, uint32_t recordSize) {
    // The minimum record size is also what makes the 165-byte clearing below stay inside the
    // caller's buffer.
    if (!KvTokSm2PubOk(pub) || data == nullptr || length == 0 || cipher == nullptr ||
        recordSize < KV_TOK_ECC_CIPHER_MIN) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x7A, 0, 0, KvApduForm::kExtended);
    cmd.U32(pub->keyLen);
    KvApduPutSm2Point(cmd, pub);
    CKvApduAnswer answer;
    const uint32_t rc =
        cmd.U32(length).Bytes(data, length).Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // Checked before cipher is touched, so an answer that does not fit leaves the record as it
    // was.
    if (answer.Length() > recordSize) {
        return KV_ERR_APDU_TOO_LONG;
    }
    // Clears the fixed part and first cipher byte, so an answer shorter than 165 bytes leaves
    // zeros behind it. Bytes past both 165 and the answer's end keep their old content.
    std::memset(cipher, 0, KV_TOK_ECC_CIPHER_MIN);
    std::memcpy(cipher, answer.Data(), answer.Length());
    return KV_OK;
}

// No answer is collected; the verdict is the return code of Send. With keyLen fixed at 32 by the
// key check, exactly 64 bytes are read from sig.
uint32_t KvApduExtEccVerify(uint32_t device, const BlkTokPubKeyTag* pub, const uint8_t* data,
                            uint32_t length, const uint8_t* sig) {
    if (!KvTokSm2PubOk(pub) || data == nullptr || sig == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x76, 0, 0, KvApduForm::kExtended);
    cmd.U32(pub->keyLen);
    KvApduPutSm2Point(cmd, pub);
    return cmd.U32(length)
        .Bytes(data, length)
        .Bytes(sig, 2 * pub->keyLen)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduExtRsaVerify(uint32_t device, uint32_t form, KvHashAlgId hash,
                            const BlkTokPubKeyTag* pub, const uint8_t* data, uint32_t length,
                            const uint8_t* sig, uint32_t sigLen) {
    // The signature length is sent as a 16-bit field, hence the 0xFFFF limit; the data length has
    // a 32-bit field and needs none.
    if (!KvTokRsaPubOk(pub) || data == nullptr || sig == nullptr || sigLen == 0 ||
        sigLen > 0xFFFF) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x5E, KvTokSignFormP1(form), KvTokHashCode(hash), KvApduForm::kExtended);
    // The bit count tells the modulus length ahead of the key bytes: a 256-byte modulus is
    // announced as 2048.
    cmd.U32(KvTokRsaBits(pub));
    KvApduPutRsaPub(cmd, pub);
    return cmd.U32(length)
        .Bytes(data, length)
        .U16(sigLen)
        .Bytes(sig, sigLen)
        .Send(device, KvApduPath::kDirect);
}
