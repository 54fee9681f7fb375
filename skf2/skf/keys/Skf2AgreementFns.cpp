// SM2 key agreement (GM/T 0003) between an initiator and a responder, each with a container's
// signature pair. The card makes the temporary pairs and the 16-byte key; between the
// initiator's two calls its temporary pair lives in the agreement handle (wiped when the handle
// is closed).
#include <cstring>

#include "skf2/skf/keys/Skf2Blobs.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/skf/frame/Skf2Rights.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// Peer IDs go straight to the card call and are not stored, so they may be longer than the
// initiator's own ID, which has to fit the 32-byte ownId field of the agreement handle.
constexpr ULONG kPeerIdMax = 64;

// An ID of `len` bytes that fits `max`.
bool IdOk(const BYTE* id, ULONG len, ULONG max) {
    // A null pointer is accepted only together with length 0, which stands for an empty ID.
    return len <= max && (id != nullptr || len == 0);
}

// The token of the handle with its application and container selected.
ULONG OpenContainer(const ZQ_SKF_HANDLE& h, CSkf2Token* token) {
    // The container's DF lies under the application's, so the selections go from the MF downwards.
    // The container stays current for the PIN check and the key computation that follow.
    SKF2_TRY(token->OpenAtMf(h));
    SKF2_TRY(token->SelectDf(h.appId));
    return token->SelectDf(h.conId);
}

// A temporary pair made by the card.
ULONG GenerateTemp(CSkf2Token& token, uint8_t (&tempPublic)[64], Skf2Secret<32>* tempPrivate) {
    // The reported lengths are dropped, since the callers work with the fixed sizes of 64 and 32
    // bytes.
    int publicLen = 0;
    int privateLen = 0;
    return CSkf2Token::Step(
        ZQ_GenerateTempEccKey(token.get(), tempPublic, &publicLen, tempPrivate->b, &privateLen),
        SAR_FAIL);
}

}  // namespace

// The initiator's first call: the card makes a temporary pair, the public half goes to the caller
// and the whole pair is kept in a new agreement handle for SKF_GenerateKeyWithECC. No PIN is
// presented at this stage.
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                       ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                       ULONG ulIDLen, HANDLE* phAgreementHandle) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pTempECCPubKeyBlob == nullptr || phAgreementHandle == nullptr ||
            !IdOk(pbID, ulIDLen, SKF2_ID_MAX)) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        // Making the temporary pair needs no application or container selected, so the token is
        // left at the MF.
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t tempPublic[64];
        Skf2Secret<32> tempPrivate;
        SKF2_TRY(GenerateTemp(token, tempPublic, &tempPrivate));
        token.Close();
        ZQ_SKF_HANDLE* agreement = nullptr;
        // The application and container ids are copied along, because the second call receives
        // only the agreement handle and must find the container through it. There is no key yet,
        // hence length 0.
        SKF2_TRY(
            Skf2NewKeyHandle(*h, true, ulAlgId, nullptr, 0, reinterpret_cast<void**>(&agreement)));
        agreement->ownIdLen = ulIDLen;
        if (ulIDLen > 0) {
            memcpy(agreement->ownId, pbID, ulIDLen);
        }
        memcpy(agreement->tempPublic, tempPublic, sizeof(tempPublic));
        memcpy(agreement->tempPrivate, tempPrivate.b, sizeof(tempPrivate.b));
        // The caller's outputs are written only after the last step that can fail, so an error
        // leaves both untouched.
        Skf2EccPointToBlob(tempPublic, pTempECCPubKeyBlob);
        *phAgreementHandle = agreement;
        return SAR_OK;
    });
}

// The initiator's second call: joins the ID and temporary pair stored in the agreement handle with
// the responder's ID, public key and temporary public key, and puts the agreed key into a new
// session-key handle.
ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phKeyHandle) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* a = nullptr;
        SKF2_TRY(Skf2Live(hAgreementHandle, &a));
        if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr ||
            !IdOk(pbID, ulIDLen, kPeerIdMax)) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(OpenContainer(*a, &token));
        // The PIN is presented on this connection after the container is selected, because a check
        // made during an earlier call does not carry over.
        SKF2_TRY(Skf2ProveUser(token, *a));
        uint8_t peer[64];
        uint8_t peerTemp[64];
        Skf2EccPoint(*pECCPubKeyBlob, peer);
        Skf2EccPoint(*pTempECCPubKeyBlob, peerTemp);
        Skf2Secret<SKF2_AGREED_KEY> key;
        int keyLen = 0;
        // The initiator's own values come first, then the peer's ID, public key and temporary
        // public key.
        if (ZQ_GenerateAgreeKey(token.get(), 0, a->ownId, static_cast<int>(a->ownIdLen),
                                a->tempPublic, a->tempPrivate, pbID, static_cast<int>(ulIDLen),
                                peer, peerTemp, key.b, &keyLen) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        // The algorithm is the one named in the first call. The agreement handle stays live and
        // still has to be closed by itself.
        return Skf2NewKeyHandle(*a, true, a->algId, key.b, static_cast<size_t>(keyLen),
                                phKeyHandle);
    });
}

// The responder's single call: it already has the initiator's values, so the temporary pair is
// made and used at once and no agreement handle is needed. The caller gets the temporary public
// key to send back, and a session-key handle.
ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                             ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                             ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                             HANDLE* phKeyHandle) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
            pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr ||
            !IdOk(pbID, ulIDLen, kPeerIdMax) || !IdOk(pbSponsorID, ulSponsorIDLen, kPeerIdMax)) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(OpenContainer(*h, &token));
        uint8_t tempPublic[64];
        Skf2Secret<32> tempPrivate;
        SKF2_TRY(GenerateTemp(token, tempPublic, &tempPrivate));
        SKF2_TRY(Skf2ProveUser(token, *h));
        uint8_t sponsor[64];
        uint8_t sponsorTemp[64];
        Skf2EccPoint(*pSponsorECCPubKeyBlob, sponsor);
        Skf2EccPoint(*pSponsorTempECCPubKeyBlob, sponsorTemp);
        Skf2Secret<SKF2_AGREED_KEY> key;
        int keyLen = 0;
        // Here pbID is the responder's own ID and the sponsor's values take the peer's places,
        // mirroring the initiator's call.
        if (ZQ_GenerateAgreeKey_Ex(token.get(), 0, pbID, static_cast<int>(ulIDLen), tempPublic,
                                   tempPrivate.b, pbSponsorID, static_cast<int>(ulSponsorIDLen),
                                   sponsor, sponsorTemp, key.b, &keyLen) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        // The temporary public key is handed out only once the card has computed the key.
        Skf2EccPointToBlob(tempPublic, pTempECCPubKeyBlob);
        return Skf2NewKeyHandle(*h, true, ulAlgId, key.b, static_cast<size_t>(keyLen), phKeyHandle);
    });
}
