// Random numbers and hashing on the slot layer.

#include "crypto/hash/KvHash.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/hash/SlotHash.h"

namespace {

// Passes random number requests and hash operations on to the slot layer. P11HashInit turns the
// mechanism into a slot hash id and obtains a handle, which the update, final, set-value and
// release calls then use. Lengths too large for one slot call are split into pieces, and the first
// failing piece ends the loop.
struct MechHash {
    CK_MECHANISM_TYPE mechanism;
    uint32_t hashId;
};

// SM3 has no row here, since P11MechToSlotHash matches its vendor mechanism separately.
constexpr MechHash kMechHashes[] = {
    {CKM_MD5, 0x80000001},         {CKM_SHA_1, 0x80000002},  {CKM_SHA256, 0x80000003},
    {CKM_SHA384, 0x80000004},      {CKM_SHA512, 0x80000005}, {kP11MechCallerDigest, 0x800000FF},
    {kP11MechMd5Sha1, 0x80000007},
};
constexpr uint32_t kHashSm3 = 0x80000006;

// The slot layer takes 32-bit lengths.
constexpr CK_ULONG kMaxPiece = 0x7FFFFFFF;

}  // namespace

P11Rc P11GenRandom(uint32_t slotId, uint8_t* buffer, CK_ULONG length) {
    // The slot layer holds the device for each of its pieces only; a caller that holds it
    // already keeps it throughout.
    P11Rc rv = P11Rc::Ok();
    while (rv.IsOk() && length > 0) {
        // A length of 0x80000000 takes two calls, of 0x7FFFFFFF bytes and 1 byte. A length of 0
        // makes no call and returns Ok.
        const CK_ULONG piece = length < kMaxPiece ? length : kMaxPiece;
        rv = P11Rc::Slot(SlotCall_GenRand(slotId, buffer, static_cast<uint32_t>(piece)));
        buffer += piece;
        length -= piece;
    }
    return rv;
}

CK_RV P11MechToSlotHash(CK_MECHANISM_TYPE mechanism, uint32_t* hashId) {
    *hashId = 0;
    if (mechanism == P11Vendor(kP11VendorSm3)) {
        *hashId = kHashSm3;
        return CKR_OK;
    }
    for (const MechHash& row : kMechHashes) {
        if (row.mechanism == mechanism) {
            *hashId = row.hashId;
            return CKR_OK;
        }
    }
    return CKR_MECHANISM_INVALID;
}

P11Rc P11HashInit(uint32_t slotId, CK_MECHANISM_TYPE mechanism, uint32_t* hashHandle) {
    uint32_t hashId = 0;
    const CK_RV rv = P11MechToSlotHash(mechanism, &hashId);
    if (rv != CKR_OK)
        return P11Rc::Ck(rv);
    return P11Rc::Slot(SlotCall_HashInit(slotId, hashId, hashHandle));
}

P11Rc P11HashUpdate(uint32_t hashHandle, const uint8_t* data, CK_ULONG length) {
    P11Rc rv = P11Rc::Ok();
    // The body runs before the test, so empty data still reaches the slot layer once, unlike in
    // P11GenRandom.
    do {
        const CK_ULONG piece = length < kMaxPiece ? length : kMaxPiece;
        rv = P11Rc::Slot(SlotCall_HashData(hashHandle, data, static_cast<uint32_t>(piece), 0));
        data += piece;
        length -= piece;
    } while (rv.IsOk() && length > 0);
    return rv;
}

P11Rc P11HashFinal(uint32_t hashHandle, uint8_t* digest, CK_ULONG* length) {
    // The closing call carries no data and a last argument of 1, where data calls pass 0. With a
    // null length the function stops here and the digest is not fetched.
    P11Rc rv = P11Rc::Slot(SlotCall_HashData(hashHandle, nullptr, 0, 1));
    if (!rv.IsOk() || length == nullptr)
        return rv;
    // Capacity on entry; the slot layer's count is written back even when fetching the digest
    // fails.
    uint32_t n = static_cast<uint32_t>(*length);
    rv = P11Rc::Slot(SlotCall_HashGetValue(hashHandle, digest, &n));
    *length = n;
    return rv;
}

P11Rc P11HashSetValue(uint32_t hashHandle, const uint8_t* digest, CK_ULONG) {
    return P11Rc::Slot(SlotCall_HashSetValue(hashHandle, digest));
}

P11Rc P11HashRelease(uint32_t hashHandle) {
    return P11Rc::Slot(SlotCall_HashRelease(hashHandle));
}
