// SM2 key agreement: one command, 80 42 0C 0D (the container's signing key files), extended
// Lc, no Le; the card answers the 16-byte session key.
#include <cstring>

#include "skf2/apdu/Skf2Command.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsAgree = 0x42;
constexpr uint8_t kSponsor = 0x00;
constexpr uint8_t kResponder = 0x01;
// Four length bytes and three single bytes make 7; two 64-byte public keys, one 32-byte coordinate
// and the 32-byte private key add 192.
constexpr int kFixedData = 199;  // everything but the IDs
constexpr int kCoordinate = 32;

// Builds and sends the command for both roles, which differ only in the role byte. Returns 0 with
// the key length stored, or -1 with key and keyLen untouched.
int Agree(zr_handle* h, uint8_t role, const uint8_t* id1, int id1Len, const uint8_t* ownTempPub,
          const uint8_t* ownTempPriv, const uint8_t* id2, int id2Len, const uint8_t* peerPub,
          const uint8_t* peerTempPub, uint8_t* key, int* keyLen) {
    // keyLen is required, but key may be null. The ID pointers are not tested here: a null one
    // with a nonzero length makes Bytes refuse the command, so Send returns -1.
    if (keyLen == nullptr || id1Len < 0 || id2Len < 0 || id1Len + id2Len > SKF2_AGREE_IDS_MAX ||
        ownTempPub == nullptr || ownTempPriv == nullptr || peerPub == nullptr ||
        peerTempPub == nullptr) {
        return -1;
    }
    // Each ID length travels as two bytes, high byte first: 16 becomes 00 10.
    const uint8_t lengths[] = {static_cast<uint8_t>(id1Len >> 8), static_cast<uint8_t>(id1Len),
                               static_cast<uint8_t>(id2Len >> 8), static_cast<uint8_t>(id2Len)};
    CSkf2Command c(kClaVendor, kInsAgree, static_cast<uint8_t>(SKF2_SM2_SIGN_PUBLIC),
                   static_cast<uint8_t>(SKF2_SM2_SIGN_PRIVATE));
    // The order of the appends is the layout of the data field, and Lc must equal their sum: two
    // 16-byte IDs give 231, sent as 00 00 E7. Of the own temporary public key only the first 32
    // bytes go out, while both peer keys go whole. A field added or resized here needs kFixedData
    // changed with it.
    c.ExtendedLc(static_cast<size_t>(id1Len + id2Len + kFixedData))
        .Byte(0x01)
        .Bytes(lengths, sizeof(lengths))
        .Byte(role)
        .Byte(SKF2_AGREED_KEY)
        .Bytes(id1, static_cast<size_t>(id1Len))
        .Bytes(id2, static_cast<size_t>(id2Len))
        .Bytes(peerTempPub, SKF2_SM2_PUBLIC)
        .Bytes(peerPub, SKF2_SM2_PUBLIC)
        .Bytes(ownTempPub, kCoordinate)
        .Bytes(ownTempPriv, SKF2_SM2_PRIVATE);
    // The reply holds the session key, so it sits in a buffer that is wiped on each way out.
    Skf2Secret<SKF2_DROPPED_REPLY> reply;
    uint8_t status[2] = {};
    const int n = c.Send(h, reply.b, sizeof(reply.b), status);
    // The length test also catches the -1 of a command that was not sent. A longer reply is
    // accepted, and its first SKF2_AGREED_KEY bytes are taken as the key.
    if (n < SKF2_AGREED_KEY || Skf2StatusWord(status) != SKF2_SW_OK) {
        return -1;
    }
    if (key != nullptr) {
        memcpy(key, reply.b, SKF2_AGREED_KEY);
    }
    *keyLen = SKF2_AGREED_KEY;
    return 0;
}

}  // namespace

// The unnamed int is ignored. The IDs are passed on in the caller's order, here and in the
// responder's variant.
int ZQ_GenerateAgreeKey(zr_handle* h, int, const uint8_t* id1, int id1Len,
                        const uint8_t* ownTempPub, const uint8_t* ownTempPriv, const uint8_t* id2,
                        int id2Len, const uint8_t* peerPub, const uint8_t* peerTempPub,
                        uint8_t* key, int* keyLen) {
    return Agree(h, kSponsor, id1, id1Len, ownTempPub, ownTempPriv, id2, id2Len, peerPub,
                 peerTempPub, key, keyLen);
}

int ZQ_GenerateAgreeKey_Ex(zr_handle* h, int, const uint8_t* id1, int id1Len,
                           const uint8_t* ownTempPub, const uint8_t* ownTempPriv,
                           const uint8_t* id2, int id2Len, const uint8_t* peerPub,
                           const uint8_t* peerTempPub, uint8_t* key, int* keyLen) {
    return Agree(h, kResponder, id1, id1Len, ownTempPub, ownTempPriv, id2, id2Len, peerPub,
                 peerTempPub, key, keyLen);
}
