// The exchange of one command on a slot: plain or through the secure channel, with one retry
// when the token asks for it or has dropped the session.

#include "platform/base/KvResult.h"
#include "base/device/KvDevState.h"
#include "base/usb/KvLinkAnswer.h"

namespace {

// Sends the command once. Modes 0 and 1 go straight to the APDU layer, and the others go through
// the secure session kept in `local`.
uint32_t Attempt(KvDevLocal& local, KvDevShmSlot& shared, const KvTransportOps& ops, uint32_t mode,
                 const uint8_t* command, uint32_t length, uint8_t* response,
                 uint32_t* responseLength) {
    const uint32_t split = (shared.flags & KV_DEV_SLOT_SPLIT) != 0 ? 1 : 0;
    if (mode == KV_DEV_MODE_PLAIN || mode == KV_DEV_MODE_LINK) {
        const KvApduLink link = {ops.transmit, split, local.channel, mode};
        const uint32_t rc = KvApduTransmit(&link, command, length, response, responseLength);
        // The flag lives in the shared table, so clearing it here shows the loss to the other
        // processes as well.
        if (rc == KV_ERR_SW_DEVICE_GONE) {
            shared.flags &= ~KV_DEV_SLOT_PRESENT;
        }
        return rc;
    }
    // The link under the secure channel is plain; the requested mode goes to the channel itself.
    const KvApduLink link = {ops.transmit, split, local.channel, KV_DEV_MODE_PLAIN};
    return KvDevSecureTransmit(&link, &local.session, mode, command, length, response,
                               responseLength);
}

}  // namespace

// Answers whether to send again and also changes the session, so call it once per answer. It
// compares only the low 16 bits, where a card result carries its status word.
bool KvDevRetryAfter(uint32_t rc, bool pseudo, KvDevSession* session) {
    const uint32_t sw = rc & 0xFFFF;
    if (sw == 0x6FFB || sw == 0x6FFF) {
        // Cleared before `pseudo` is looked at: a pseudo-command is not sent again, yet the
        // session still ends.
        session->flags &= ~KV_DEV_SESSION_ESTABLISHED;
        return !pseudo;
    }
    return sw == 0x6FFA;
}

namespace {

// An exchange made without the slot's lock leaves nothing claimed behind it.
void ReleaseUnlessHeld(uint32_t slot) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    if (KvDevGetSlot(slot, &local, &shared) == KV_OK) {
        KvDevReleaseAtHold(*local, *shared, 0);
    }
}

uint32_t TransmitBody(uint32_t slot, uint32_t mode, const uint8_t* command, uint32_t length,
                      uint8_t* response, uint32_t* responseLength) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    KvTransportOps ops;
    uint32_t rc = KvDevOpenedSlot(slot, &local, &shared, &ops);
    if (rc != KV_OK) {
        return rc;
    }
    if (mode > KV_DEV_MODE_SM2) {
        return KV_ERR_DEV_BAD_ARG;
    }
    // Counts a command once, before sending, so a retry adds nothing and a failed exchange still
    // moves the number.
    __atomic_add_fetch(&local->transmits, 1, __ATOMIC_RELEASE);
    uint32_t waitMs = 0;
    const bool pseudo = KvUsb::KvIsPseudoCommand(command, length, &waitMs);
    // An attempt may overwrite *responseLength. With room for 256 bytes and a first answer of 0
    // bytes, the retry would otherwise find room for none.
    const uint32_t capacity = responseLength != nullptr ? *responseLength : 0;
    for (int attempt = 0;; ++attempt) {
        if (responseLength != nullptr) {
            *responseLength = capacity;
        }
        rc = Attempt(*local, *shared, ops, mode, command, length, response, responseLength);
        // Attempt 0 may be followed by attempt 1, whose result is returned whatever it is.
        if (attempt == 1 || !KvDevRetryAfter(rc, pseudo, &local->session)) {
            return rc;
        }
    }
}

}  // namespace

uint32_t KvDevTransmit(uint32_t slot, uint32_t mode, const uint8_t* command, uint32_t length,
                       uint8_t* response, uint32_t* responseLength) {
    return KvDevNoThrow([&] {
        const uint32_t rc = TransmitBody(slot, mode, command, length, response, responseLength);
        // Runs after refusals too, and the exchange's own result is what the caller gets.
        ReleaseUnlessHeld(slot);
        return rc;
    });
}

uint32_t KvDevReceive(uint32_t slot, uint8_t* response, uint32_t* responseLength) {
    return KvDevNoThrow([&] {
        KvDevLocal* local = nullptr;
        KvDevShmSlot* shared = nullptr;
        KvTransportOps ops;
        const uint32_t rc = KvDevOpenedSlot(slot, &local, &shared, &ops);
        if (rc != KV_OK) {
            return rc;
        }
        // Goes directly to the transport, with no retry and no step of the transmit count.
        const uint32_t received = ops.receive(local->channel, response, responseLength);
        KvDevReleaseAtHold(*local, *shared, 0);
        return received;
    });
}
