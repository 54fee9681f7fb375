/*
 * Frames vendor commands for a mass-storage token and connects a link to the command set that uses
 * the framing. KvScsiLinkInit must run first: it stores the device and the function pointers
 * through which KvScsiTransmit reaches the command set, and a command set reaches the two transfer
 * functions. A transfer sends the command wrapper, moves the data and reads the status wrapper,
 * strictly in that order. The wrapper stays in a local buffer until the end, because the status is
 * matched against its random tag. Nothing is retried at this level: the first failing stage ends
 * the command.
 */
#include "base/usb/KvScsiLink.h"

#include <cstring>

#include "crypto/rand/KvRandom.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"

namespace KvUsb {

namespace {

constexpr uint8_t kCbwSignature[4] = {0x55, 0x53, 0x42, 0x43};  // "USBC"
constexpr uint8_t kCswSignature[4] = {0x55, 0x53, 0x42, 0x53};  // "USBS"
constexpr uint8_t kDataIn = 0x80;
constexpr uint32_t kTagAt = 4;
constexpr uint32_t kTagLength = 4;

// Reads the last stage of a command. It must follow the data stage, and cbw must still hold the
// wrapper that was sent, as the tag is compared with it.
uint32_t ReadStatus(IKvUsbDevice* device, uint32_t timeoutMs, const uint8_t* cbw) {
    uint8_t csw[KV_SCSI_CSW_LEN];
    uint32_t received = sizeof csw;
    const uint32_t rc = device->Read(csw, &received, timeoutMs);
    return rc != KV_OK ? rc : KvScsiCheckCsw(csw, received, cbw);
}

// The first stage of both directions. It fills the caller's cbw, which is needed again for the
// status, and checks the device and block before anything is built or sent.
uint32_t SendWrapper(IKvUsbDevice* device, uint32_t timeoutMs, const uint8_t* block,
                     uint32_t blockLength, uint32_t dataLength, bool dataIn, uint8_t* cbw) {
    if (device == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (block == nullptr || blockLength != KV_SCSI_CB_LEN) {
        return KV_ERR_DEV_BAD_ARG;
    }
    KvScsiBuildCbw(cbw, block, dataLength, dataIn);
    return device->Write(cbw, KV_SCSI_CBW_LEN, timeoutMs);
}

}  // namespace

void KvScsiBuildCbw(uint8_t cbw[KV_SCSI_CBW_LEN], const uint8_t block[KV_SCSI_CB_LEN],
                    uint32_t dataLength, bool dataIn) {
    std::memcpy(cbw, kCbwSignature, sizeof kCbwSignature);
    // A fresh tag for each wrapper, so a status left over from an earlier command is very unlikely
    // to match.
    KvGetRand(cbw + kTagAt, kTagLength);
    // The transfer length is little-endian: 4,096 bytes become 00 10 00 00.
    cbw[8] = static_cast<uint8_t>(dataLength);
    cbw[9] = static_cast<uint8_t>(dataLength >> 8);
    cbw[10] = static_cast<uint8_t>(dataLength >> 16);
    cbw[11] = static_cast<uint8_t>(dataLength >> 24);
    cbw[12] = dataIn ? kDataIn : 0x00;
    cbw[13] = 0;  // LUN
    cbw[14] = KV_SCSI_CB_LEN;
    // 15 bytes of header and the 16-byte block fill the 31 bytes exactly.
    std::memcpy(cbw + 15, block, KV_SCSI_CB_LEN);
}

uint32_t KvScsiCheckCsw(const uint8_t* csw, uint32_t received, const uint8_t cbw[KV_SCSI_CBW_LEN]) {
    // The size comes first, so the comparisons read only bytes that were received.
    if (received != KV_SCSI_CSW_LEN || std::memcmp(csw, kCswSignature, sizeof kCswSignature) != 0 ||
        std::memcmp(csw + kTagAt, cbw + kTagAt, kTagLength) != 0) {
        return KV_ERR_DEV_PIPE;
    }
    return KV_OK;
}

uint32_t KvScsiCommandOut(IKvUsbDevice* device, uint32_t timeoutSec, const uint8_t* block,
                          uint32_t blockLength, uint8_t* data, uint32_t* length) {
    // Without data or a length the command has no data stage: the wrapper announces 0 bytes and
    // the status is read next.
    const uint32_t n = length != nullptr && data != nullptr ? *length : 0;
    // The time-out applies to each stage separately, so a command may take longer in all than
    // timeoutSec.
    const uint32_t timeoutMs = timeoutSec * 1000;
    uint8_t cbw[KV_SCSI_CBW_LEN];
    uint32_t rc = SendWrapper(device, timeoutMs, block, blockLength, n, false, cbw);
    if (rc == KV_OK && n != 0) {
        rc = device->Write(data, n, timeoutMs);
    }
    return rc != KV_OK ? rc : ReadStatus(device, timeoutMs, cbw);
}

uint32_t KvScsiCommandIn(IKvUsbDevice* device, uint32_t timeoutSec, const uint8_t* block,
                         uint32_t blockLength, uint8_t* data, uint32_t* length) {
    // A command in always has a data stage, so an empty buffer is refused before the wrapper goes
    // out.
    if (data == nullptr || length == nullptr || *length == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const uint32_t timeoutMs = timeoutSec * 1000;
    uint8_t cbw[KV_SCSI_CBW_LEN];
    uint32_t rc = SendWrapper(device, timeoutMs, block, blockLength, *length, true, cbw);
    if (rc == KV_OK) {
        // *length is the capacity announced in the wrapper until this call replaces it with the
        // count received. The count is set before the status is checked, so it means nothing when
        // the command fails.
        rc = device->Read(data, length, timeoutMs);
    }
    return rc != KV_OK ? rc : ReadStatus(device, timeoutMs, cbw);
}

uint32_t KvScsiCmdUnsupported(KvScsiLink*, const uint8_t*, uint32_t, uint8_t*,
                              uint32_t* answerLen) {
    if (answerLen != nullptr) {
        *answerLen = 0;
    }
    return KV_ERR_NOT_SUPPORTED;
}

// The link only borrows the device, which must stay alive for as long as the link is used.
void KvScsiLinkInit(KvScsiLink* link, IKvUsbDevice* device, uint32_t variant) {
    link->device = device;
    link->variant = variant;
    link->commandOut = KvScsiCommandOut;
    link->commandIn = KvScsiCommandIn;
    switch (variant) {
        case KV_VARIANT_PACKET:
            link->commandSet = KvScsiCmdGmca;
            break;
        case KV_VARIANT_NO_COMMANDS:
            link->commandSet = KvScsiCmdUnsupported;
            break;
        default:
            link->commandSet = KvScsiCmdKvkey;
            break;
    }
}

uint32_t KvScsiTransmit(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen) {
    if (link == nullptr || link->commandSet == nullptr || link->commandIn == nullptr ||
        link->commandOut == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    // A command pointer and a non-zero length must come together or both be missing. The pair null
    // and 0 is valid and asks for an answer without sending a command.
    if ((command == nullptr) != (length == 0)) {
        if (answerLen != nullptr) {
            *answerLen = 0;
        }
        return KV_ERR_DEV_BAD_ARG;
    }
    return link->commandSet(link, command, length, answer, answerLen);
}

}  // namespace KvUsb
