// Slot functions that read or change what identifies a token: its information record, label,
// media id, chip serial, certificate-authority id, warning text and feature words, and its
// random numbers.

#include <cstring>

#include "platform/base/KvMem.h"
#include "base/KvHooks.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"

using namespace slotdev;

namespace {

// Reading allows for 64 bytes, twice the 32 that SlotChangeMediaId lets a caller write.
constexpr uint32_t kMediaIdBuffer = 64;
constexpr uint32_t kMediaIdMax = 32;
// Random numbers come in pieces of this size, each under its own hold of the device.
constexpr uint32_t kRandomPiece = 4096;
// Change bit recorded for other processes after a label change.
constexpr uint32_t kLabelChanged = 0x10;

// Used to cap lengths reported by the driver or held in the open record before a copy, and to size
// the pieces in SlotGenRand.
uint32_t Bounded(uint32_t length, uint32_t capacity) {
    return length < capacity ? length : capacity;
}

}  // namespace

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (info == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SLOT_DRIVER(device, KvTokGetTokenInfo, KV_TOK_FN_GET_TOKEN_INFO, slot, info);
}

// On failure the pieces already fetched stay in the buffer, so its content counts only when the
// result is 0. The slot is acquired anew for every piece, so a run can also fail midway with a
// device-layer error.
uint32_t SlotGenRand(uint32_t slot, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // Piece by piece, each under a device hold of its own: other processes reach the token
    // between the pieces of a long run instead of waiting for all of it.
    uint32_t rc = 0;
    for (uint32_t done = 0; done < length && rc == 0;) {
        // For 10000 bytes the pieces are 4096, 4096 and 1808. As piece is at most length - done,
        // done cannot pass length or wrap around.
        const uint32_t piece = Bounded(length - done, kRandomPiece);
        {
            // The inner block ends the lease before the next round; moving it outside the loop
            // would hold the device for the whole run.
            SlotDeviceLease lease;
            rc = lease.Acquire(KvSlotId{slot});
            if (rc == 0) {
                rc = SLOT_DRIVER(lease.get(), KvTokGenRand, KV_TOK_FN_GEN_RAND, slot, buffer + done,
                                 piece);
            }
        }
        done += piece;
    }
    return rc;
}

// The length limits come from the edition profile, so without the profile hook no label can be
// changed.
uint32_t SlotChangeLabel(uint32_t slot, const char* label) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (label == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvProfileHooks.slots.getEditionProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    // Looking one byte past the maximum is enough to tell a label that is too long: with labelMax
    // 32, any longer text yields 33 and fails the check below, and no more than 33 bytes are read.
    const size_t length = strnlen(label, profile->labelMax + 1);
    if (length < profile->labelMin || length > profile->labelMax) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    rc = SLOT_DRIVER(device, KvTokChangeLabel, KV_TOK_FN_CHANGE_LABEL, slot,
                     reinterpret_cast<const uint8_t*>(label), static_cast<uint32_t>(length));
    // Recorded after the driver has accepted the label. If this second call fails, its error is
    // returned although the label on the token has already changed.
    if (rc == 0) {
        rc = SLOT_DRIVER(device, KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES, slot, kLabelChanged);
    }
    return rc;
}

uint32_t SlotGetMediaId(uint32_t slot, uint8_t* id, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint8_t media[kMediaIdBuffer] = {};
    uint32_t n = sizeof media;
    const uint32_t rc =
        SLOT_DRIVER(device, KvTokGetMediaId, KV_TOK_FN_GET_MEDIA_ID, slot, media, &n);
    // The driver's length is capped at the 64-byte buffer before the copy to the caller.
    return rc != 0 ? rc : KvGetReturnData(media, Bounded(n, sizeof media), id, length);
}

uint32_t SlotChangeMediaId(uint32_t slot, const uint8_t* id, uint32_t length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // Just the upper limit is checked: a length of 0 with a non-null id goes on to the driver.
    if (id == nullptr || length > kMediaIdMax) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SLOT_DRIVER(device, KvTokChangeMediaId, KV_TOK_FN_CHANGE_MEDIA_ID, slot, id, length);
}

// Answered from the open record kept in the device object, with no driver call; the lease is still
// needed to reach that object and is held during the copy.
uint32_t SlotGetChipSn(uint32_t slot, uint8_t* buffer, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    const SlotOpenRecord& open = device->open;
    return KvGetReturnData(open.chipSerial, Bounded(open.chipSerialLength, sizeof open.chipSerial),
                           buffer, length);
}

uint32_t SlotGetPrdaId(uint32_t slot, uint8_t* buffer, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    const SlotOpenRecord& open = device->open;
    // Bounded to the array first, then tested: a length of 0 in the open record means there is no
    // id, which is reported as not supported rather than as empty data.
    const uint32_t n = Bounded(open.caIdLength, sizeof open.caId);
    if (n == 0) {
        return KV_ERR_SLOT_NOT_SUPPORTED;
    }
    return KvGetReturnData(open.caId, n, buffer, length);
}

uint32_t SlotSetWarningMsg(uint32_t slot, const char* text) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // An empty text is refused, so this function cannot be used to blank the message. The text
    // goes to the driver without a length, hence it must be zero-terminated.
    if (text == nullptr || text[0] == '\0') {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SLOT_DRIVER(device, KvTokSetWarningMsg, KV_TOK_FN_SET_WARNING, slot, text);
}

// Copies out of the driver's device record while the lease is held. The caller gets a copy, not a
// pointer into the record.
uint32_t SlotGetCosFeatures(uint32_t slot, SlotCosFeatures* features) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    if (features == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkTokenDevRecTag* record = nullptr;
    const uint32_t rc = KvTokGetDevRecord(slot, &record);
    // Until this point *features is untouched, so a failure leaves the caller's data as it was.
    if (rc != 0) {
        return rc;
    }
    *features = SlotCosFeatures{};
    std::memcpy(features->authKind, record->authKind, sizeof features->authKind);
    // While the record is not ready the call still succeeds, with authKind filled and area left
    // all zero by the reset above.
    if (record->ready != 0) {
        // Stops the build if the area's size in SlotDevParam.h and the driver's record drift
        // apart, which would make the copy below read too far or cut the data short.
        static_assert(sizeof features->area == sizeof record->slotLayer, "feature area");
        std::memcpy(features->area, record->slotLayer, sizeof features->area);
    }
    return 0u;
}
