// The cipher, MAC and digest engines.

#include "driver/key/KvApduEngine.h"

namespace {

constexpr uint32_t kIvMax = 32;

enum EnData { kDataNeeded, kDataOptional };
enum EnAnswer { kNoAnswer, kStrictAnswer };

// Shared body of the encrypt, decrypt and MAC init commands, which differ only in ins. The ids go
// out first, then the algorithm, the IV with its length in front, the padding flag and a closing
// zero word. Nothing is sent unless param passes the checks, and no answer is collected, so the
// return value is the whole result.
uint32_t Init(uint32_t device, uint8_t ins, uint32_t app, uint32_t cnt, uint32_t kid,
              const BlkTokCipherParamTag* param) {
    // The IV bound matches the 32-byte iv array in the parameter record, so the Bytes call below
    // cannot read past it. An ivLen of 0 is accepted and sends a zero length with no IV bytes.
    if (param == nullptr || param->ivLen > kIvMax || param->padding > 1) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // The token takes cipher and mode as one combined id; 0 means the pair has none, and the call
    // ends before a command is built.
    const uint32_t alg = KvTokSymmAlgId(param->symmBit, param->mode);
    if (alg == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, ins, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .U16(cnt)
        .U16(kid)
        .U32(alg)
        .U16(param->ivLen)
        .Bytes(param->iv, param->ivLen)
        .U32(param->padding)
        .U32(0)
        .Send(device, KvApduPath::kDirect);
}

// Sends data, after the ids when withIds, and hands the answer out by the strict rule.
uint32_t Step(CKvApduCmd& cmd, uint32_t device, const uint8_t* data, uint32_t length, EnData need,
              EnAnswer answerRule, uint8_t* out, uint32_t* outLen) {
    // Null data passes only when it is optional and length is 0. So a final call with null and 0
    // goes through, null with 16 is refused, and an update with null and 0 is refused as well.
    // Non-null data of length 0 passes under both rules. A strict answer also needs outLen, and
    // this is checked before sending so that a bad call never reaches the token.
    if ((data == nullptr && (need == kDataNeeded || length != 0)) ||
        (answerRule == kStrictAnswer && outLen == nullptr)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Bytes(data, length).Send(device, KvApduPath::kDirect, &answer);
    // On failure, or when the command has no answer to hand out, out and outLen are left
    // untouched; the commands without an answer pass null for both.
    if (rc != KV_OK || answerRule == kNoAnswer) {
        return rc;
    }
    // By now the token has carried out the command, so an error from the copy reports a problem
    // with the caller's array, not a command that was never run.
    return KvApduCopyStrict(answer.Data(), answer.Length(), out, outLen);
}

// Puts the three ids ahead of the data for commands bound to a session key. Step appends to the
// same command object, so the ids must be in place before it is called.
uint32_t KeyStep(uint32_t device, uint8_t ins, uint32_t app, uint32_t cnt, uint32_t kid,
                 const uint8_t* data, uint32_t length, EnData need, EnAnswer answerRule,
                 uint8_t* out, uint32_t* outLen) {
    CKvApduCmd cmd(0x80, ins, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U16(kid);
    return Step(cmd, device, data, length, need, answerRule, out, outLen);
}

// Digest commands carry no ids: the data follows the header directly, and nothing in the command
// says which application or key it belongs to.
uint32_t DigestStep(uint32_t device, uint8_t ins, const uint8_t* data, uint32_t length, EnData need,
                    EnAnswer answerRule, uint8_t* out, uint32_t* outLen) {
    CKvApduCmd cmd(0x80, ins, 0, 0, KvApduForm::kExtended);
    return Step(cmd, device, data, length, need, answerRule, out, outLen);
}

}  // namespace

// Each engine uses four instruction codes two apart, in the order init, one-step, update, final:
// A4, A6, A8 and AA here, AC to B2 for decryption, B4 to BA for digests and BC to C2 for MACs.
uint32_t KvApduEncryptInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                           const BlkTokCipherParamTag* param) {
    return Init(device, 0xA4, app, cnt, kid, param);
}

uint32_t KvApduEncrypt(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xA6, app, cnt, kid, data, length, kDataNeeded, kStrictAnswer, out,
                   outLen);
}

uint32_t KvApduEncryptUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xA8, app, cnt, kid, data, length, kDataNeeded, kStrictAnswer, out,
                   outLen);
}

// Data is optional here, because earlier updates may already have delivered all of it; the strict
// answer still requires outLen.
uint32_t KvApduEncryptFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                            const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xAA, app, cnt, kid, data, length, kDataOptional, kStrictAnswer, out,
                   outLen);
}

uint32_t KvApduDecryptInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                           const BlkTokCipherParamTag* param) {
    return Init(device, 0xAC, app, cnt, kid, param);
}

uint32_t KvApduDecrypt(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xAE, app, cnt, kid, data, length, kDataNeeded, kStrictAnswer, out,
                   outLen);
}

uint32_t KvApduDecryptUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xB0, app, cnt, kid, data, length, kDataNeeded, kStrictAnswer, out,
                   outLen);
}

uint32_t KvApduDecryptFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                            const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xB2, app, cnt, kid, data, length, kDataOptional, kStrictAnswer, out,
                   outLen);
}

uint32_t KvApduMacInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const BlkTokCipherParamTag* param) {
    return Init(device, 0xBC, app, cnt, kid, param);
}

uint32_t KvApduMac(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid, const uint8_t* data,
                   uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xBE, app, cnt, kid, data, length, kDataNeeded, kStrictAnswer, out,
                   outLen);
}

// The null output arguments are valid only together with kNoAnswer; with kStrictAnswer, Step would
// refuse every call because of the null outLen.
uint32_t KvApduMacUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                         const uint8_t* data, uint32_t length) {
    return KeyStep(device, 0xC0, app, cnt, kid, data, length, kDataNeeded, kNoAnswer, nullptr,
                   nullptr);
}

uint32_t KvApduMacFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                        const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen) {
    return KeyStep(device, 0xC2, app, cnt, kid, data, length, kDataOptional, kStrictAnswer, out,
                   outLen);
}

// The hash code travels in P2, so for hashes other than SM3 the command has no body, and signer,
// id and idLen are ignored.
uint32_t KvApduDigestInit(uint32_t device, KvHashAlgId hash, const BlkTokPubKeyTag* signer,
                          const uint8_t* id, uint32_t idLen) {
    const uint8_t code = KvTokHashCode(hash);
    if (code == KV_TOK_HASH_NONE) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0xB4, 0, code, KvApduForm::kExtended);
    if (hash == KV_HASH_SM3) {
        // Checked before any signer field is read. After it keyLen is known to be 32, which is the
        // coordinate size KvApduPutSm2Point sends.
        if (!KvTokSm2PubOk(signer) || id == nullptr) {
            return KV_ERR_APDU_BAD_ARG;
        }
        cmd.U32(signer->keyLen);
        KvApduPutSm2Point(cmd, signer);
        cmd.U32(idLen).Bytes(id, idLen);
    }
    return cmd.Send(device, KvApduPath::kDirect);
}

uint32_t KvApduDigest(uint32_t device, const uint8_t* data, uint32_t length, uint8_t* out,
                      uint32_t* outLen) {
    return DigestStep(device, 0xB6, data, length, kDataNeeded, kStrictAnswer, out, outLen);
}

uint32_t KvApduDigestUpdate(uint32_t device, const uint8_t* data, uint32_t length) {
    return DigestStep(device, 0xB8, data, length, kDataNeeded, kNoAnswer, nullptr, nullptr);
}

// Takes an optional last part like the other final commands and returns the digest under the
// strict rule.
uint32_t KvApduDigestFinal(uint32_t device, const uint8_t* data, uint32_t length, uint8_t* out,
                           uint32_t* outLen) {
    return DigestStep(device, 0xBA, data, length, kDataOptional, kStrictAnswer, out, outLen);
}
