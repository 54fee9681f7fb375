// Tagged imports: key pairs in plain or under a wrapped key (EF) and session keys (F7).

#include "platform/base/KvMem.h"
#include "driver/apdu/KvApduCmd.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Wraps key material for the card under two tags, with a two-byte length each time, and sends it
// on the hooked path. Envelope imports share one opening, built by EnvelopePart, and then add a
// byte count and the key fields. An RSA key of 4,096 bits is spread over three such commands,
// while the other imports need one.
constexpr uint8_t kTagImport = 0xEF;
constexpr uint8_t kTagImportSession = 0xF7;
constexpr uint8_t kEnvelopeEcc = 0x82;
constexpr uint8_t kEnvelopeRsa = 0x02;
constexpr uint32_t kRsaLongBits = 4096;
constexpr uint32_t kRsaFirstPart = 1280;
constexpr uint32_t kSessionKeyMax = 242;

// The opening of an envelope part: tag, two-byte length, ids, sequence, flags and the kind.
CKvApduCmd& EnvelopePart(CKvApduCmd& cmd, uint32_t app, uint32_t cnt, uint32_t sequence,
                         uint8_t flags, uint8_t kind) {
    // The sequence is 0 for an import that fits one command and 1, 2, 3 for the parts of a split
    // one.
    return cmd.Tag(kTagImport, 2).U16(app).U16(cnt).U16(sequence).U8(flags).U8(kind);
}

}  // namespace

uint8_t KvTokEnvelopeFlags(KvKeySpec keySpec, uint32_t flag2) {
    // A signing key with flag2 of 2 gives 0x07, an exchange key with the same flag 0x05.
    uint8_t flags = KvKeySpecSigning(keySpec) ? 0x03 : 0x01;
    if (flag2 == 2) {
        flags |= 0x04;
    }
    return flags;
}

uint32_t KvApduImportKeyPairTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t flags,
                                const uint8_t* blob, uint32_t length) {
    if (blob == nullptr || length < 4) {
        return KV_ERR_APDU_BAD_ARG;
    }
    uint32_t first = 0;
    // Copied out bytewise because the blob need not be aligned for a u32. It is then sent through
    // U32 like the other numbers, which puts it in wire order.
    KvMemCpy(&first, sizeof(first), blob, sizeof(first));
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    // The length field counts the whole blob, including the first word that is sent apart from the
    // rest. A 300-byte blob announces 300, then sends 4 and 296 bytes.
    return cmd.Tag(kTagImport, 2)
        .U16(app)
        .U16(cnt)
        .U32(flags)
        .U32(length)
        .U32(first)
        .Bytes(blob + 4, length - 4)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduImportEnvEccKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                                  uint32_t flag2, const uint8_t* blob, uint32_t blobLen) {
    BlkTokEnvelopeTag env;
    const uint32_t rc = KvTokParseEnvelope(blob, blobLen, &env);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t n = env.bits / 8;
    const uint32_t p = env.pubBits / 8;
    // Size of the envelope, announced ahead of it, so it must agree with what KvApduPutEnvelope
    // appends. For 256-bit key and public key (n and p 32) and a 16-byte cipher it is 84 + 64 + 64
    // + 16 = 228.
    const uint32_t structure = 84 + 2 * n + 2 * p + env.cipherLen;
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    EnvelopePart(cmd, app, cnt, 0, KvTokEnvelopeFlags(keySpec, flag2), kEnvelopeEcc);
    cmd.U32(structure);
    KvApduPutEnvelope(cmd, env);
    return cmd.Send(device, KvApduPath::kHook);
}

uint32_t KvApduImportEnvRsaKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                                  uint32_t flag2, uint32_t symmBit, uint32_t mode,
                                  const uint8_t* wrapped, uint32_t wrappedLen, uint32_t bits,
                                  const uint8_t* priv, uint32_t privLen) {
    // An algorithm id of 0 means the cipher and mode have no id to send, so the call ends before
    // anything goes to the card.
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || wrapped == nullptr || priv == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const uint8_t flags = KvTokEnvelopeFlags(keySpec, flag2);
    if (bits != kRsaLongBits) {
        CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
        EnvelopePart(cmd, app, cnt, 0, flags, kEnvelopeRsa);
        // The 16 covers four u32 fields: algorithm, wrapped length, bits and private length. A
        // 128-byte wrapped key with a 712-byte private part announces 856.
        cmd.U32(wrappedLen + privLen + 16).U32(alg).U32(wrappedLen).Bytes(wrapped, wrappedLen);
        cmd.U32(bits).U32(privLen).Bytes(priv, privLen);
        return cmd.Send(device, KvApduPath::kHook);
    }
    // Checked before the first part goes out, so a short key leaves no import half done, and the
    // subtraction for the third part cannot wrap.
    if (privLen < kRsaFirstPart) {
        return KV_ERR_TOK_ENVELOPE_SHORT;
    }
    CKvApduCmd first(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    EnvelopePart(first, app, cnt, 1, flags, kEnvelopeRsa);
    // Part 1 carries the wrapped key alone; the 8 stands for the algorithm and length fields.
    first.U32(wrappedLen + 8).U32(alg).U32(wrappedLen).Bytes(wrapped, wrappedLen);
    uint32_t rc = first.Send(device, KvApduPath::kHook);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduCmd second(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    EnvelopePart(second, app, cnt, 2, flags, kEnvelopeRsa);
    // Part 2 announces 1,288 bytes: bits, the length of this piece (not of the whole private part)
    // and 1,280 bytes of it.
    second.U32(kRsaFirstPart + 8).U32(bits).U32(kRsaFirstPart).Bytes(priv, kRsaFirstPart);
    rc = second.Send(device, KvApduPath::kHook);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduCmd third(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    EnvelopePart(third, app, cnt, 3, flags, kEnvelopeRsa);
    // Part 3 has no inner length field, so the count is the rest itself: 1,068 for a private part
    // of 2,348 bytes. With exactly 1,280 the count is 0 and the command is still sent.
    third.U32(privLen - kRsaFirstPart).Bytes(priv + kRsaFirstPart, privLen - kRsaFirstPart);
    return third.Send(device, KvApduPath::kHook);
}

uint32_t KvApduImportSessionKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* wrapped, uint32_t length,
                                   uint32_t* kid) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || wrapped == nullptr || length == 0 || length > kSessionKeyMax ||
        kid == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    CKvApduAnswer answer;
    cmd.Tag(kTagImportSession, 2);
    KvApduPutWrappedKey(cmd, app, cnt, alg, wrapped, length);
    const uint32_t rc = cmd.Send(device, KvApduPath::kHook, &answer);
    // The key id is read from the answer only after success; on a failed send *kid is left as it
    // was.
    return rc != KV_OK ? rc : KvApduReadKid(answer, kid);
}
