// What a container holds: certificates, public keys and the information record, answered from
// the shared cache where it can be.

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/file/KvApduFile.h"

namespace {

// Caps what KvTokCntReadCert can take from the token in one read.
constexpr uint32_t kCertRoom = 8192;

// Records a certificate in the container record's side and state bits and in the property cache.
// Both the write and the token read end here, so whichever comes first lets a later read be
// answered without the token.
void NoteCert(BlkTokenCtxTag* ctx, BlkTokenCntRecTag* record, KvKeySpec keySpec,
              const uint8_t* cert, uint32_t length) {
    BlkTokenCntSideTag& side = KvTokCntSide(record, keySpec);
    side.certPresent = 1;
    side.certLen = length;
    record->state |= KvKeySpecSigning(keySpec) ? KV_TOK_CNT_SIGN_CERT : KV_TOK_CNT_EXCH_CERT;
    KvTokPropSetCert(ctx, record->appId, record->cntId, KvRaw(keySpec), cert, length);
}

// The container record of a session's handle.
uint32_t Container(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                   BlkTokenCntRecTag** record) {
    BlkTokenAppRecTag* app = nullptr;
    const uint32_t rc = KvTokGetAppRecord(ctx, session, &app);
    return rc != 0 ? rc : KvTokCntGetByHandle(ctx, app, handle, record);
}

// keyFlags is built from the three presence marks: a public key and a certificate without a
// private key give 1 | 4 = 5.
void SideInfo(const BlkTokenCntSideTag& side, BlkTokenCntSideInfoTag* out) {
    out->keyFlags = (side.pubPresent != 0 ? 1u : 0u) | (side.privPresent != 0 ? 2u : 0u) |
                    (side.certPresent != 0 ? 4u : 0u);
    out->algorithm = side.algorithm;
    // keyLen counts bytes, so 256 gives 2048 bits. For any other algorithm value bits is left
    // alone and keeps the 0 from the caller's memset.
    if (side.algorithm <= 1) {
        out->bits = side.keyLen * 8u;
    }
    out->certLen = side.certLen;
    out->pubObjSize = side.pubObjSize;
    out->privObjSize = side.privObjSize;
    out->certObjSize = side.certObjSize;
}

}  // namespace

// The token is written first, and the cache and the change counter follow only on success, so a
// failed write leaves the cached certificate as it was.
uint32_t KvTokCntWriteCert(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                           const uint8_t* cert, uint32_t length) try {
    const KvKeySpec spec{keySpec};
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (!KvKeySpecKnown(spec) || cert == nullptr || length == 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenCntRecTag* record = nullptr;
    uint32_t rc = Container(ctx, session, handle, &record);
    if (rc != 0 ||
        (rc = KvApduWriteCert(device, record->appId, record->cntId, spec, cert, length)) != 0) {
        return rc;
    }
    NoteCert(ctx, record, spec, cert, length);
    return KvTokContentChanged(ctx, KV_OK);
} catch (...) {
    return KvTokCaught();
}

// Answers from the property cache when it can, and otherwise reads the token and remembers the
// result for next time.
uint32_t KvTokCntReadCert(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint8_t* out, uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (!KvKeySpecKnown(spec) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenCntRecTag* record = nullptr;
    uint32_t rc = Container(ctx, session, handle, &record);
    if (rc != 0) {
        return rc;
    }
    rc = KvTokPropGetCert(ctx, record->appId, record->cntId, keySpec, out, outLen);
    // Only "not found" leads on to the token. Success and every other error go back to the caller
    // as they are.
    if (rc != KV_ERR_TOK_NOT_FOUND) {
        return rc;
    }
    std::vector<uint8_t> cert(kCertRoom);
    uint32_t length = kCertRoom;
    if ((rc = KvApduReadCert(device, record->appId, record->cntId, spec, cert.data(), &length)) !=
        0) {
        return rc;
    }
    // Noted before the copy to the caller, so the certificate is remembered even if the caller's
    // room is too small. Reading changes nothing on the token, so the change counter is not
    // touched.
    NoteCert(ctx, record, spec, cert.data(), length);
    return KvGetReturnData(cert.data(), length, out, outLen);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntGetInfo(uint32_t device, uint32_t session, uint32_t handle,
                         BlkTokenCntInfoOutTag* out) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenCntRecTag* record = nullptr;
    const uint32_t rc =
        out == nullptr ? KV_ERR_TOK_BAD_ARG : Container(ctx, session, handle, &record);
    if (rc != 0) {
        return rc;
    }
    memset(out, 0, sizeof(*out));
    // At most 64 of the 65 bytes are used, and the memset above has already put the terminator
    // after them.
    out->nameLen = static_cast<uint32_t>(strnlen(record->name, sizeof(out->name) - 1));
    memcpy(out->name, record->name, out->nameLen);
    SideInfo(record->side[KV_TOK_SIDE_SIGN], &out->sign);
    SideInfo(record->side[KV_TOK_SIDE_EXCH], &out->exch);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntReadPubKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                            BlkAsymKeyTag* out) try {
    const KvKeySpec spec{keySpec};
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (!KvKeySpecKnown(spec) || out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenCntRecTag* record = nullptr;
    const uint32_t rc = Container(ctx, session, handle, &record);
    return rc != 0 ? rc : KvTokCntGetPubKey(ctx, session, handle, record, spec, out);
} catch (...) {
    return KvTokCaught();
}

// Answered from keySpec alone, without the guard or the device: 1 for a signing spec and 4 for
// anything else. The other three arguments are ignored.
uint32_t KvTokCntGetKeyUsage(uint32_t, uint32_t, uint32_t, uint32_t keySpec, uint32_t* usage) {
    if (usage == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    *usage = KvKeySpecSigning(KvKeySpec{keySpec}) ? 1 : 4;
    return KV_OK;
}
