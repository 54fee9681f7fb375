// Certificates and information of a container.

#include "base/KvHooks.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

// Change bits around a certificate write: other processes drop their cached certificate
// (0x80 before the write, 0x100 after it) and the container's contents (0x10).
constexpr uint32_t kChangeCertBefore = 0x80;
constexpr uint32_t kChangeCertAfter = 0x100;
constexpr uint32_t kChangeContents = 0x10;

// The slot comes from the leased device itself. SlotCntWriteCert drops the result, so a failed
// notice does not stop a certificate write.
uint32_t SetChanges(const SlotDeviceObject* device, uint32_t bits) {
    return SLOT_DRIVER(device, KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES, device->slot, bits);
}

uint32_t ReadInfo(const SlotDeviceObject* device, KvCntHandle cnt, SlotCntInfo* info) {
    return SLOT_DRIVER(device, KvTokCntGetInfo, KV_TOK_FN_CNT_GET_INFO, KvRaw(KvSlotOf(cnt)),
                       KvAppPartOf(cnt), KvCntPartOf(cnt), info);
}

}  // namespace

// The order matters: the first notice goes out before the stored certificate can change, the hooks
// enclose the driver's write, and the last two notices follow once the new certificate is in
// place.
uint32_t SlotCntWriteCert(uint32_t cntHandle, uint32_t keySpec, const uint8_t* cert,
                          uint32_t length) {
    const KvCntHandle cnt{cntHandle};
    SlotDeviceLease device;
    uint32_t rc =
        Begin(device, KvSlotOf(cnt), SlotKeyPairValid(keySpec) && cert != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    (void)SetChanges(device.get(), kChangeCertBefore);
    // An error from this hook ends the call with the token's certificate unchanged.
    if (KvSlotHooks.slots.beforeCertWrite != nullptr &&
        (rc = KvSlotHooks.slots.beforeCertWrite(cntHandle, keySpec, cert, length)) != 0) {
        return rc;
    }
    rc =
        SLOT_DRIVER(device.get(), KvTokCntWriteCert, KV_TOK_FN_CNT_WRITE_CERT, KvRaw(KvSlotOf(cnt)),
                    KvAppPartOf(cnt), KvCntPartOf(cnt), keySpec, cert, length);
    if (rc != 0) {
        return rc;
    }
    // Reached only when the driver has stored the certificate, so an error from this hook does not
    // mean that the old one is still there.
    if (KvSlotHooks.slots.afterCertWrite != nullptr &&
        (rc = KvSlotHooks.slots.afterCertWrite(cntHandle, keySpec, cert, length)) != 0) {
        return rc;
    }
    (void)SetChanges(device.get(), kChangeCertAfter);
    (void)SetChanges(device.get(), kChangeContents);
    return KV_OK;
}

// Reads the container's information first to learn the certificate's length, then answers a length
// query, refuses a short buffer or fetches the certificate.
uint32_t SlotCntReadCert(uint32_t cntHandle, uint32_t keySpec, uint8_t* cert, uint32_t* length) {
    const KvCntHandle cnt{cntHandle};
    SlotDeviceLease device;
    SlotCntInfo info = {};
    uint32_t rc = Begin(device, KvSlotOf(cnt), SlotKeyPairValid(keySpec) && length != nullptr);
    if (rc != 0 || (rc = ReadInfo(device.get(), cnt, &info)) != 0) {
        return rc;
    }
    // Begin has already refused an invalid key spec, so the choice of a side rests on a valid one.
    const SlotCntSideInfo* side = SlotCntInfoSide(info, keySpec);
    const uint32_t certLength = side->certLen;
    // Both signs are needed: a length of 900 with the flag clear still counts as no certificate,
    // and so does a set flag with length 0.
    if (certLength == 0 || (side->keyFlags & KV_SLOT_CNT_HAS_CERT) == 0) {
        return KV_ERR_SLOT_NO_CERT;
    }
    if (cert == nullptr) {
        *length = certLength;
        return KV_OK;
    }
    // For a certificate of 900 bytes and a buffer of 512, the caller gets the error and 900 in
    // *length, and can call again with enough room.
    if (*length < certLength) {
        *length = certLength;
        return KV_ERR_SLOT_CERT_BUFFER_SMALL;
    }
    // *length goes to the driver as the caller's own capacity, not cut down to the certificate's
    // length.
    return SLOT_DRIVER(device.get(), KvTokCntReadCert, KV_TOK_FN_CNT_READ_CERT,
                       KvRaw(KvSlotOf(cnt)), KvAppPartOf(cnt), KvCntPartOf(cnt), keySpec, cert,
                       length);
}

uint32_t SlotCntGetInfo(uint32_t cntHandle, SlotCntInfo* info) {
    const KvCntHandle cnt{cntHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(cnt), info != nullptr);
    return rc != 0 ? rc : ReadInfo(device.get(), cnt, info);
}
