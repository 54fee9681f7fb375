// Session keys: creation, handles, export, import, destruction and SM2 key agreement.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/symm/KvSymm.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/key/KvApduKeyTypes.h"
#include "driver/key/KvApduSession.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/skey/KvTokSKey.h"
#include "driver/ops/skey/KvTokSKeyList.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Makes, imports, exports and destroys session keys on the token and runs the SM2 key agreement
// commands. An entry checks its arguments, opens the container of the session through a guard,
// sends one key command with the application and container ids, and turns the answer into the
// caller's form. Creation and import then record the new key id in the context's session-key list,
// where the cipher and MAC operations keep their state; destruction takes it out again. SM2
// ciphers are laid out differently by caller and token, so they are rearranged here on the way in
// and out.
constexpr uint32_t kSm2RawFixed = 96;  // x, y and hash before the cipher
// Size of the buffer the token's ECC cipher record is read into. It also bounds the cipher length
// a record may claim and is the room an SM2 export asks of its caller.
constexpr uint32_t kCipherRecord = 197;
// Devices whose devVersion is below this get the untagged import command for RSA-wrapped keys, the
// others the TLV one.
constexpr uint8_t kTaggedImportVersion = 2;

bool ModeOk(uint32_t mode) {
    return mode == KV_TOK_MODE_ECB || mode == KV_TOK_MODE_CBC || mode == KV_TOK_MODE_MAC;
}

// Reinterprets without copying, so the result lives only as long as the caller's key, and the
// start of BlkAsymKeyTag must keep the layout of BlkTokPubKeyTag.
const BlkTokPubKeyTag* PubOf(const BlkAsymKeyTag* key) {
    return reinterpret_cast<const BlkTokPubKeyTag*>(key);
}

// The session of a container: application and container ids.
struct BlkTokCntIdsTag {
    uint32_t app;
    uint32_t cnt;
    BlkTokenCntRecTag* record;
};
// The entry's opening with a container of the session, and its ids.
uint32_t OpenCnt(KvTokCntGuard* entry, uint32_t device, uint32_t session, uint32_t handle,
                 BlkTokCntIdsTag* ids) {
    // The ids are filled only on success. The record pointer comes from the guard, so the guard
    // has to stay in the caller's scope while the ids are in use.
    const uint32_t rc = entry->Acquire(device, session, handle);
    if (rc == 0) {
        *ids = {entry->app()->appId, entry->cnt()->cntId, entry->cnt()};
    }
    return rc;
}

// x, y, hash and cipher of an ECC cipher record, laid out raw.
uint32_t RecordToRaw(const uint8_t* record, uint8_t* out, uint32_t* outLen) {
    uint32_t cipherLen = 0;
    memcpy(&cipherLen, record + KV_TOK_ECC_CIPHER_LEN, 4);
    // The length comes from the token's answer, so it is held against the space behind the
    // record's data offset before any copy reads that far.
    if (cipherLen > kCipherRecord - KV_TOK_ECC_CIPHER_DATA) {
        return KV_ERR_APDU_MALFORMED;
    }
    uint32_t rc = 0;
    if (!KvOutputRoom(out, kSm2RawFixed + cipherLen, outLen, &rc)) {
        return rc;
    }
    // Each coordinate is taken from the 32 bytes that start 32 bytes into its field. With x at 0,
    // y at 32 and the hash at 64, the cipher starts at 96; a 16-byte key thus gives 112 bytes in
    // all.
    memcpy(out, record + KV_TOK_ECC_CIPHER_X + 32, 32);
    memcpy(out + 32, record + KV_TOK_ECC_CIPHER_Y + 32, 32);
    memcpy(out + 64, record + KV_TOK_ECC_CIPHER_HASH, 32);
    memcpy(out + kSm2RawFixed, record + KV_TOK_ECC_CIPHER_DATA, cipherLen);
    *outLen = kSm2RawFixed + cipherLen;
    return 0;
}

// Writes big-endian byte by byte, whatever the host's byte order: 256 becomes 00 00 01 00.
void PutBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Takes the caller's raw x, y, hash and cipher and puts a bit count in front and a cipher length
// before the cipher, which makes the input 8 bytes longer.
uint32_t ImportSm2(BlkTokenCtxTag* ctx, const BlkTokCntIdsTag& ids,
                   const BlkTokSKeyImportTag* params, const uint8_t* wrapped, uint32_t length,
                   uint32_t* kid) {
    const BlkTokenCntSideTag& side = KvTokCntSide(ids.record, KvKeySpec{params->keySpec});
    const uint32_t n = side.keyLen;
    // Input that cannot be split by the container's key length goes to the token as it came. With
    // n = 32 at least 96 bytes are needed for x, y and hash; this test also keeps the subtraction
    // for c below from wrapping.
    if (side.algorithm != 1 || n == 0 || length < 2 * n + 32) {
        return KvApduImportSessionKeySm2(ctx->deviceId, ids.app, ids.cnt, params->symmBit,
                                         params->mode, wrapped, length, kid);
    }
    // bits, x, y, hash, cipher length, cipher: the token's layout of the caller's raw cipher.
    const uint32_t c = length - 2 * n - 32;
    uint8_t laid[KV_APDU_BUFFER] = {};
    if (length + 8 > sizeof(laid)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // For n = 32 and 112 bytes of input: bit count 256 at 0, x, y and hash at 4 to 99, the cipher
    // length 16 at 100, the cipher at 104, 120 bytes in all.
    PutBe32(laid, 8 * n);
    memcpy(laid + 4, wrapped, 2 * n + 32);
    PutBe32(laid + 4 + 2 * n + 32, c);
    memcpy(laid + 8 + 2 * n + 32, wrapped + 2 * n + 32, c);
    return KvApduImportSessionKeySm2(ctx->deviceId, ids.app, ids.cnt, params->symmBit, params->mode,
                                     laid, length + 8, kid);
}

}  // namespace

// Generates a key on the token and returns it wrapped under pub, together with its id. The
// algorithm of pub chooses between the RSA and the SM2 command; both branches settle the output
// room before the token is asked for a key.
uint32_t KvTokSKeyCreate(uint32_t device, uint32_t session, uint32_t handle, uint32_t symmBit,
                         uint32_t mode, const BlkAsymKeyTag* pub, uint8_t* wrapped,
                         uint32_t* wrappedLen, uint32_t* kid) try {
    if (!ModeOk(mode) || pub == nullptr || wrappedLen == nullptr || kid == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    uint32_t rc = 0;
    if (pub->algorithm == KV_ASYM_RSA) {
        // The wrapped key is as long as the modulus: no key is made for a buffer too short.
        if (!KvOutputRoom(wrapped, pub->keyLen, wrappedLen, &rc)) {
            return rc;
        }
        rc = KvApduSKeyGenRsa(device, ids.app, ids.cnt, symmBit, mode, PubOf(pub), kid, wrapped,
                              wrappedLen);
    } else if (pub->algorithm == KV_ASYM_SM2) {
        uint32_t block = 0, keyLen = 0;
        // The key length is needed in advance to know the size of the raw cipher, and an algorithm
        // without one ends the call before a key exists.
        if ((rc = KvSymmGetInfo(symmBit, &block, &keyLen)) != 0) {
            return rc;
        }
        if (!KvOutputRoom(wrapped, kSm2RawFixed + keyLen, wrappedLen, &rc)) {
            return rc;
        }
        // The token answers with a fixed-size record, so it goes to a local buffer first; the
        // caller gets the shorter raw form, which is also the form ImportSm2 takes apart.
        uint8_t record[kCipherRecord] = {};
        rc = KvApduSKeyGenSm2(device, ids.app, ids.cnt, symmBit, mode, PubOf(pub), kid, record,
                              sizeof(record));
        if (rc == 0) {
            rc = RecordToRaw(record, wrapped, wrappedLen);
        }
    } else {
        return KV_ERR_TOK_BAD_ARG;
    }
    // Registered only once the token has the key and the wrapped form is written, so a failed call
    // leaves no entry in the list.
    return rc != 0 ? rc : KvTokSKeyRegister(ctx, session, handle, *kid);
} catch (...) {
    return KvTokCaught();
}

// Records an id the caller already holds; no key command is sent for it here, and the mode is
// checked but not stored.
uint32_t KvTokSKeyCreateHandle(uint32_t device, uint32_t session, uint32_t handle, uint32_t,
                               uint32_t mode, uint32_t kid) try {
    if (!ModeOk(mode)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    // Looked up first because KvTokSKeyRegister accepts a known id and clears its state, which
    // would drop the buffered bytes of a running operation.
    if (KvTokSKeyFind(ctx, session, handle, kid) != nullptr) {
        return KV_ERR_TOK_KEY_REGISTERED;
    }
    return KvTokSKeyRegister(ctx, session, handle, kid);
} catch (...) {
    return KvTokCaught();
}

// Wraps an existing key under pub. The RSA form is as long as the modulus; the SM2 form stays the
// token's record, not the raw layout KvTokSKeyCreate returns.
uint32_t KvTokSKeyExport(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid, uint32_t,
                         const BlkAsymKeyTag* pub, uint8_t* out, uint32_t* outLen) try {
    if (pub == nullptr || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    uint32_t rc = 0;
    if (pub->algorithm == KV_ASYM_RSA) {
        if (!KvOutputRoom(out, pub->keyLen, outLen, &rc)) {
            return rc;
        }
        return KvApduSKeyExportRsa(device, ids.app, ids.cnt, kid, PubOf(pub), out, outLen);
    }
    if (pub->algorithm != KV_ASYM_SM2) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The whole record's size is required up front, since the cipher's real length is known only
    // after the answer.
    if (!KvOutputRoom(out, kCipherRecord, outLen, &rc)) {
        return rc;
    }
    rc = KvApduSKeyExportSm2(device, ids.app, ids.cnt, kid, PubOf(pub), out, *outLen);
    if (rc == 0) {
        uint32_t cipherLen = 0;
        // The reported length ends at the last cipher byte, not at the record's full size.
        memcpy(&cipherLen, out + KV_TOK_ECC_CIPHER_LEN, 4);
        *outLen = KV_TOK_ECC_CIPHER_DATA + cipherLen;
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSKeyImport(uint32_t device, uint32_t session, uint32_t handle,
                         const BlkTokSKeyImportTag* params, const uint8_t* wrapped, uint32_t length,
                         uint32_t* kid) try {
    if (params == nullptr || wrapped == nullptr || kid == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // An unknown kind is told apart from a bad argument by its own error code, and before the
    // container is opened.
    if (params->kind != KV_TOK_WRAP_RSA && params->kind != KV_TOK_WRAP_SM2) {
        return KV_ERR_TOK_NOT_SUPPORTED;
    }
    // Checked before the token takes a key that no operation could use.
    if (!ModeOk(params->mode)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    uint32_t rc = 0;
    if (params->kind == KV_TOK_WRAP_SM2) {
        rc = ImportSm2(ctx, ids, params, wrapped, length, kid);
    } else {
        BlkTokenCacheDevInfoTag* info = nullptr;
        // Only the RSA form depends on the device version, so the SM2 path does without the device
        // information.
        if ((rc = KvTokOpsDevInfo(ctx, &info)) != 0) {
            return rc;
        }
        rc = info->devVersion < kTaggedImportVersion
                 ? KvApduImportSessionKey(device, ids.app, ids.cnt, params->symmBit, params->mode,
                                          wrapped, length, kid)
                 : KvApduImportSessionKeyTlv(device, ids.app, ids.cnt, params->symmBit,
                                             params->mode, wrapped, length, kid);
    }
    // The id is the one the token just assigned; registering it also clears any state left under
    // the same id.
    return rc != 0 ? rc : KvTokSKeyRegister(ctx, session, handle, *kid);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSKeyDestroy(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid) try {
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    const uint32_t rc = KvApduSKeyDestroy(device, ids.app, ids.cnt, kid);
    // The token's key goes first: if that fails, the entry stays and the key remains usable. An id
    // missing from the list gives KV_ERR_NOT_FOUND even though the token has destroyed the key by
    // then.
    return rc != 0 ? rc : KvTokSKeyForget(ctx, session, handle, kid);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSm2KeyAgreeGenData(uint32_t device, uint32_t session, uint32_t handle, uint32_t,
                                 uint32_t symmBit, uint32_t mode, const uint8_t* ownId,
                                 uint32_t ownIdLen, BlkAsymKeyTag* tmpPub,
                                 uint32_t* agreement) try {
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    // First half of the two-step agreement: the returned agreement value is what
    // KvTokSm2KeyAgreeGenKey needs to go on, together with the peer's keys.
    return KvApduSm2AgreeGenData(device, ids.app, ids.cnt, symmBit, mode, ownId, ownIdLen,
                                 agreement, tmpPub);
} catch (...) {
    return KvTokCaught();
}

namespace {

uint32_t AgreeParam(uint32_t symmBit, uint32_t mode, const BlkAsymKeyTag* peerPub,
                    const BlkAsymKeyTag* peerTmp, BlkTokAgreeParamTag* param) {
    if (peerPub == nullptr || peerTmp == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    param->symmBit = symmBit;
    param->mode = mode;
    // The sizes are those of the parameter block's own fields, so only the leading part of the
    // caller's keys is taken, and both layouts must agree there.
    memcpy(&param->peerPub, peerPub, sizeof(param->peerPub));
    memcpy(&param->peerTmp, peerTmp, sizeof(param->peerTmp));
    return 0;
}

}  // namespace

// Does the agreement in one command: both ids and both peer keys go in, the own temporary key and
// the key id come out. The id pointers are passed on, not copied, and are needed until the command
// returns.
uint32_t KvTokSm2KeyAgreeGenDataAndKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t,
                                       uint32_t symmBit, uint32_t mode, const uint8_t* ownId,
                                       uint32_t ownIdLen, const uint8_t* peerId, uint32_t peerIdLen,
                                       const BlkAsymKeyTag* peerPub, const BlkAsymKeyTag* peerTmp,
                                       BlkAsymKeyTag* ownTmp, uint32_t* kid) try {
    BlkTokAgreeParamTag param = {};
    const uint32_t rc = AgreeParam(symmBit, mode, peerPub, peerTmp, &param);
    if (rc != 0) {
        return rc;
    }
    param.ownId = ownId;
    param.ownIdLen = ownIdLen;
    param.peerId = peerId;
    param.peerIdLen = peerIdLen;
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    return KvApduSm2AgreeGenDataAndKey(device, ids.app, ids.cnt, &param, kid, ownTmp);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSm2KeyAgreeGenKey(uint32_t device, uint32_t session, uint32_t handle,
                                uint32_t agreement, const uint8_t* peerId, uint32_t peerIdLen,
                                const BlkAsymKeyTag* peerPub, const BlkAsymKeyTag* peerTmp,
                                uint32_t* kid) try {
    BlkTokAgreeParamTag param = {};
    // 80 86 carries no algorithm; the agreement the token keeps already names it.
    const uint32_t rc = AgreeParam(KV_SYMM_SM4, KV_TOK_MODE_ECB, peerPub, peerTmp, &param);
    if (rc != 0) {
        return rc;
    }
    // The own id stays null here: it was already given to KvTokSm2KeyAgreeGenData.
    param.peerId = peerId;
    param.peerIdLen = peerIdLen;
    KvTokCntGuard entry;
    BlkTokCntIdsTag ids{};
    if (const uint32_t rc = OpenCnt(&entry, device, session, handle, &ids); rc != 0) {
        return rc;
    }
    return KvApduSm2AgreeGenKey(device, ids.app, ids.cnt, agreement, &param, kid);
} catch (...) {
    return KvTokCaught();
}
