// Tagged key-pair commands: generation (EA), deletion of a side's key pair or certificate (EB,
// EC) and the private-key operations (ED).

#include "driver/apdu/KvApduCmd.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Maps algorithm, size and side to the card's codes, sends one 80 33 command per call and checks
// what comes back. Generation and deletion go direct, and the private-key operations take the
// hooked path behind a common opening from PrivateOp. Arguments are checked before sending, partly
// because later length arithmetic depends on them.
constexpr uint8_t kTagGenerate = 0xEA;
constexpr uint8_t kTagDeleteKey = 0xEB;
constexpr uint8_t kTagDeleteCert = 0xEC;
constexpr uint8_t kTagPrivateOp = 0xED;
constexpr uint32_t kHashLen = 32;

// Gives the card's size byte, or false for a pair it has no code for. For RSA the code is the size
// in units of 1,024 bits. The SM2 code is written before the size is compared, so the result must
// be tested before *code is used.
bool SizeCode(uint32_t asymAlg, uint32_t bits, uint8_t* code) {
    if (asymAlg == KV_ASYM_SM2) {
        *code = 0x81;
        return bits == KV_SM2_KEY_LEN * 8;
    }
    if (asymAlg != KV_ASYM_RSA) {
        return false;
    }
    switch (bits) {
        case 1024:
            *code = 0x01;
            return true;
        case 2048:
            *code = 0x02;
            return true;
        case 4096:
            *code = 0x04;
            return true;
        default:
            return false;
    }
}

// EA numbers the sides its own way: 02 the exchange pair, 01 the signing pair.
bool SideCode(KvKeySpec keySpec, uint8_t* code) {
    const uint32_t spec = KvRaw(keySpec);
    // Other specifications have to be refused here, because the choice below would turn each of
    // them into the signing pair.
    if (spec != KV_KEY_SPEC_EXCHANGE && spec != KV_KEY_SPEC_SIGNING) {
        return false;
    }
    *code = spec == KV_KEY_SPEC_EXCHANGE ? 0x02 : 0x01;
    return true;
}

// The opening of every ED command: tag, two-byte length, ids, 00 and the side byte.
CKvApduCmd& PrivateOp(CKvApduCmd& cmd, uint32_t app, uint32_t cnt, KvKeySpec keySpec) {
    // Returns the same command, so callers go on chaining their own fields behind the side byte.
    return cmd.Tag(kTagPrivateOp, 2).U16(app).U16(cnt).U8(0).U8(KvApduSide(keySpec));
}

}  // namespace

uint32_t KvApduGenKeyPairTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t asymAlg,
                             uint32_t bits, KvKeySpec keySpec, BlkAsymKeyTag* key) {
    uint8_t size = 0;
    uint8_t side = 0;
    if (key == nullptr || !SizeCode(asymAlg, bits, &size) || !SideCode(keySpec, &side)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Tag(kTagGenerate, 1)
                            .U16(app)
                            .U16(cnt)
                            .U16(0)
                            .U8(size)
                            .U8(side)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    const bool sm2 = asymAlg == KV_ASYM_SM2;
    // The answer is the bare public key: two SM2 coordinates, or an RSA modulus, 256 bytes for
    // 2,048 bits. The length must match exactly before either reader fills the key, so surplus
    // bytes are refused as well.
    const uint32_t expected = sm2 ? 2 * KV_SM2_KEY_LEN : bits / 8;
    const bool ok =
        answer.Length() == expected && (sm2 ? KvApduReadSm2Key(reader, KV_SM2_KEY_LEN, key)
                                            : KvApduReadRsaModulus(reader, bits / 8, key));
    return ok ? KV_OK : KV_ERR_APDU_MALFORMED;
}

uint32_t KvApduDeleteKeyPart(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                             uint32_t part) {
    // With other parts refused here, the tag choice below can take anything but the key pair as
    // the certificate.
    if (part != KV_TOK_PART_KEY_PAIR && part != KV_TOK_PART_CERT) {
        return KV_ERR_TOK_BAD_KEY_PART;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    // The three zeros fill the places of EA's zero u16 and size byte, which puts the side byte at
    // the same offset as there.
    return cmd.Tag(part == KV_TOK_PART_KEY_PAIR ? kTagDeleteKey : kTagDeleteCert, 1)
        .U16(app)
        .U16(cnt)
        .Zeros(3)
        .U8(KvApduSide(keySpec))
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduSm2SignTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                          const uint8_t* id, uint32_t idLen, const uint8_t* data, uint32_t dataLen,
                          uint8_t* sig, uint32_t* sigLen) {
    if (data == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // A null identity is accepted with length 0; the command then carries a zero length and no
    // identity bytes. Null data has its own error code, tested earlier, so it wins when several
    // arguments are bad.
    if ((id == nullptr && idLen != 0) || sig == nullptr || sigLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kLengthInP2);
    CKvApduAnswer answer;
    const uint32_t rc = PrivateOp(cmd, app, cnt, keySpec)
                            .U32(idLen)
                            .Bytes(id, idLen)
                            .U32(dataLen)
                            .Bytes(data, dataLen)
                            .Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t n = 0;
    // The answer opens with a u32 that KvApduReadSignature needs to take r and s from the bytes
    // behind it.
    if (!reader.U32(&n)) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KvApduReadSignature(reader, n, sig, sigLen);
}

// The block goes to the card as given, so padding is the caller's work. The output pointer is not
// looked at here but handed to KvApduPrefixed with the answer.
uint32_t KvApduPrivKeyOpRsa(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            const uint8_t* block, uint32_t length, uint8_t* out, uint32_t* outLen) {
    if (block == nullptr || length == 0 || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShortOrExtended);
    CKvApduAnswer answer;
    const uint32_t rc = PrivateOp(cmd, app, cnt, keySpec)
                            .U32(length)
                            .Bytes(block, length)
                            .Send(device, KvApduPath::kHook, &answer);
    return rc != KV_OK ? rc : KvApduPrefixed(answer, out, outLen);
}

uint32_t KvApduPrivKeyOpSm2(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            uint32_t coordLen, const uint8_t* cipher, uint32_t length, uint8_t* out,
                            uint32_t* outLen) {
    constexpr uint32_t kCoordMax = 64;
    // The cap on coordLen comes before the length test and keeps its sum small. The length test
    // demands at least one cipher byte, so length - fixed below cannot wrap.
    if (cipher == nullptr || outLen == nullptr || coordLen == 0 || coordLen > kCoordMax ||
        length <= 2 * coordLen + kHashLen) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShortOrExtended);
    CKvApduAnswer answer;
    const uint32_t fixed = 2 * coordLen + kHashLen;
    // Splits the input into a fixed head (x, y, hash) and the cipher, which gets its own length
    // field. With 32-byte coordinates and 112 bytes in all, it sends 256 as the bit size, 96 head
    // bytes, the length 16 and 16 cipher bytes.
    const uint32_t rc = PrivateOp(cmd, app, cnt, keySpec)
                            .U32(coordLen * 8)
                            .Bytes(cipher, fixed)
                            .U32(length - fixed)
                            .Bytes(cipher + fixed, length - fixed)
                            .Send(device, KvApduPath::kHook, &answer);
    return rc != KV_OK ? rc : KvApduPrefixed(answer, out, outLen);
}
