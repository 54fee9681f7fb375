// Importing key pairs under a wrapped symmetric key.

#include "platform/base/KvMem.h"
#include "driver/key/KvApduKey.h"

namespace {

// ENVELOPEDKEYBLOB offsets.
constexpr uint32_t kSymmAt = 4;
constexpr uint32_t kBitsAt = 8;
constexpr uint32_t kPrivAt = 12;
constexpr uint32_t kPubBitsAt = 76;
constexpr uint32_t kPubXAt = 80;
constexpr uint32_t kPubYAt = 144;
constexpr uint32_t kCipherAt = 208;
// Width of each coordinate field. Shorter values sit at the end of the field, so readers skip
// kField minus the value's length.
constexpr uint32_t kField = 64;
// The private key field spans 64 bytes, from offset 12 to 76, but only its first 32 are sent,
// whatever the bit length says.
constexpr uint32_t kPrivSent = 32;
constexpr uint32_t kHashLen = 32;

// Reads a host-order word by copying, since blob is a plain byte pointer that need not be aligned
// for a uint32_t.
uint32_t HostU32(const uint8_t* p) {
    uint32_t v = 0;
    KvMemCpy(&v, sizeof(v), p, sizeof(v));
    return v;
}

// Accepts whole-byte sizes up to the field width: 256 bits gives 32 bytes and 512 gives 64, while
// 0, 250 and 520 are refused. This keeps kField minus the byte count from wrapping below zero.
bool SizeOk(uint32_t bits) {
    return bits != 0 && bits % 8 == 0 && bits / 8 <= kField;
}

}  // namespace

// Copies the numbers out but only points at the byte parts, so blob must stay alive and unchanged
// while out is in use. After an error out may be partly filled and must not be used.
uint32_t KvTokParseEnvelope(const uint8_t* blob, uint32_t blobLen, BlkTokEnvelopeTag* out) {
    const uint32_t fixed = kCipherAt + KV_TOK_ECC_CIPHER_DATA;
    // The fixed part is 208 + 164 = 372 bytes. Checking it first covers the four reads below and
    // keeps blobLen - fixed from wrapping.
    if (blob == nullptr || out == nullptr || blobLen < fixed) {
        return KV_ERR_APDU_BAD_ARG;
    }
    out->symmAlg = HostU32(blob + kSymmAt);
    out->bits = HostU32(blob + kBitsAt);
    out->pubBits = HostU32(blob + kPubBitsAt);
    out->cipherLen = HostU32(blob + kCipherAt + KV_TOK_ECC_CIPHER_LEN);
    // The cipher length is compared with the bytes left instead of being added to an offset, so a
    // huge value cannot overflow. A blob of 388 bytes allows a cipher of 1 to 16 bytes.
    if (!SizeOk(out->bits) || !SizeOk(out->pubBits) || out->cipherLen == 0 ||
        out->cipherLen > blobLen - fixed) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const uint32_t n = out->bits / 8;
    const uint32_t p = out->pubBits / 8;
    out->priv = blob + kPrivAt;
    // With pubBits 256, p is 32 and x starts at 80 + 64 - 32 = 112, past the field's leading
    // padding.
    out->pubX = blob + kPubXAt + kField - p;
    out->pubY = blob + kPubYAt + kField - p;
    out->cipherX = blob + kCipherAt + KV_TOK_ECC_CIPHER_X + kField - n;
    out->cipherY = blob + kCipherAt + KV_TOK_ECC_CIPHER_Y + kField - n;
    out->hash = blob + kCipherAt + KV_TOK_ECC_CIPHER_HASH;
    out->cipher = blob + fixed;
    return KV_OK;
}

// Takes n from env.bits again, which must be the value the parser used to place cipherX and
// cipherY.
void KvApduPutEnvelopeCipher(CKvApduCmd& cmd, const BlkTokEnvelopeTag& env) {
    const uint32_t n = env.bits / 8;
    cmd.Bytes(env.cipherX, n).Bytes(env.cipherY, n).Bytes(env.hash, kHashLen);
    cmd.U32(env.cipherLen).Bytes(env.cipher, env.cipherLen);
}

void KvApduPutEnvelope(CKvApduCmd& cmd, const BlkTokEnvelopeTag& env) {
    const uint32_t p = env.pubBits / 8;
    cmd.U32(env.symmAlg).U32(env.bits);
    KvApduPutEnvelopeCipher(cmd, env);
    cmd.U32(env.pubBits).Bytes(env.pubX, p).Bytes(env.pubY, p);
    cmd.U32(kPrivSent).Bytes(env.priv, kPrivSent);
}

uint32_t KvApduImportEnvRsaKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* wrapped, uint32_t wrappedLen,
                                   uint32_t bits, const uint8_t* priv, uint32_t privLen) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || wrapped == nullptr || priv == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x56, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .U16(cnt)
        .U32(alg)
        .U32(wrappedLen)
        .Bytes(wrapped, wrappedLen)
        .U32(bits)
        .U32(privLen)
        .Bytes(priv, privLen)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduImportEnvEccKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t asymAlg,
                                   const uint8_t* blob, uint32_t blobLen, uint32_t devVersion) {
    BlkTokEnvelopeTag env;
    const uint32_t rc = KvTokParseEnvelope(blob, blobLen, &env);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t p = env.pubBits / 8;
    CKvApduCmd cmd(0x80, 0x72, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt);
    // Versions below 2 get a constant 1 in place of asymAlg, the private key ahead of the public
    // one, the public bit length after the point instead of before it, and the wrapped key's
    // cipher last.
    if (devVersion < 2) {
        cmd.U32(1).U32(env.symmAlg).U32(env.bits);
        cmd.U32(kPrivSent).Bytes(env.priv, kPrivSent);
        cmd.Bytes(env.pubX, p).Bytes(env.pubY, p).U32(env.pubBits);
        KvApduPutEnvelopeCipher(cmd, env);
    } else {
        cmd.U32(asymAlg);
        KvApduPutEnvelope(cmd, env);
    }
    return cmd.Send(device, KvApduPath::kHook);
}
