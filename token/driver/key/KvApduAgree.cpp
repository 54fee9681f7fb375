// SM2 key agreement run on the token.

#include "driver/key/KvApduSession.h"

namespace {

// Checks what both callers need. ownId is left out because only KvApduSm2AgreeGenDataAndKey sends
// it, and that function tests it itself. The null test must stay first, as the others read through
// the pointer.
bool ParamOk(const BlkTokAgreeParamTag* param) {
    return param != nullptr && KvTokSm2PubOk(&param->peerPub) && KvTokSm2PubOk(&param->peerTmp) &&
           param->peerId != nullptr && KvTokSymmAlgId(param->symmBit, param->mode) != 0;
}

// Writes the peer's permanent key and then its temporary one, each preceded by its length in bits,
// so a keyLen of 32 is sent as 256.
void PutPeerKeys(CKvApduCmd& cmd, const BlkTokAgreeParamTag* param) {
    cmd.U32(param->peerPub.keyLen * 8);
    KvApduPutSm2Point(cmd, &param->peerPub);
    cmd.U32(param->peerTmp.keyLen * 8);
    KvApduPutSm2Point(cmd, &param->peerTmp);
}

// The answer of a command that gives a temporary key: u32 bit length, x, y, then a u32 (the
// handle or the key id), written only when the whole answer is there.
uint32_t TmpKeyAnswer(uint32_t rc, const CKvApduAnswer& answer, BlkAsymKeyTag* key,
                      uint32_t* word) {
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t n = 0;
    uint32_t value = 0;
    // The reads follow the order of the answer and stop at the first that fails. *word is set only
    // after all of them have succeeded.
    if (!reader.BitLength(&n) || !KvApduReadSm2Key(reader, n, key) || !reader.U32(&value)) {
        return KV_ERR_APDU_MALFORMED;
    }
    *word = value;
    return KV_OK;
}

}  // namespace

// First step for the side that opens the agreement. The temporary key goes to the peer, and the
// handle must be kept for KvApduSm2AgreeGenKey, which finishes the exchange.
uint32_t KvApduSm2AgreeGenData(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                               uint32_t mode, const uint8_t* id, uint32_t idLen, uint32_t* handle,
                               BlkAsymKeyTag* tmpKey) {
    const uint32_t alg = KvTokSymmAlgId(symmBit, mode);
    if (alg == 0 || id == nullptr || handle == nullptr || tmpKey == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x82, 0, 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .U32(alg)
                            .U32(idLen)
                            .Bytes(id, idLen)
                            .Send(device, KvApduPath::kDirect, &answer);
    return TmpKeyAnswer(rc, answer, tmpKey, handle);
}

// The answering side does everything in one command: it already has the peer's temporary key, so
// it gets its own temporary key and the id of the agreed key together.
uint32_t KvApduSm2AgreeGenDataAndKey(uint32_t device, uint32_t app, uint32_t cnt,
                                     const BlkTokAgreeParamTag* param, uint32_t* kid,
                                     BlkAsymKeyTag* tmpKey) {
    if (!ParamOk(param) || param->ownId == nullptr || kid == nullptr || tmpKey == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x84, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U32(KvTokSymmAlgId(param->symmBit, param->mode));
    PutPeerKeys(cmd, param);
    // The own id comes before the peer's, each with a 32-bit length in front.
    cmd.U32(param->ownIdLen).Bytes(param->ownId, param->ownIdLen);
    cmd.U32(param->peerIdLen).Bytes(param->peerId, param->peerIdLen);
    CKvApduAnswer answer;
    // TmpKeyAnswer takes the answer by reference and reads it in its body, after Send has filled
    // it, so the order in which the arguments are evaluated does not matter.
    return TmpKeyAnswer(cmd.Send(device, KvApduPath::kDirect, &answer), answer, tmpKey, kid);
}

// Second step for the opening side. The handle stands in for the algorithm and id given in the
// first step, so neither is sent again, although ParamOk still requires a valid symmBit and mode.
uint32_t KvApduSm2AgreeGenKey(uint32_t device, uint32_t app, uint32_t cnt, uint32_t handle,
                              const BlkTokAgreeParamTag* param, uint32_t* kid) {
    if (!ParamOk(param) || kid == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x86, 0, 0, KvApduForm::kExtended);
    cmd.U16(app).U16(cnt).U32(handle);
    PutPeerKeys(cmd, param);
    cmd.U32(param->peerIdLen).Bytes(param->peerId, param->peerIdLen);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t value = 0;
    if (!reader.U32(&value)) {
        return KV_ERR_APDU_MALFORMED;
    }
    *kid = value;
    return KV_OK;
}
