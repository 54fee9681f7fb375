#pragma once
// Mass-storage framing: vendor SCSI commands in the Bulk-Only Transport. Each command is a
// 31-byte Command Block Wrapper (random tag), the data stage, and a 13-byte Command Status
// Wrapper that must carry the same tag. Two command sets ride on it, chosen by the protocol
// variant: "REDODAZOR" (variant 2), none (variant 5: every exchange KV_ERR_NOT_SUPPORTED) and
// the default set (any other variant). A command set's exchange takes the same arguments as
// the other transports' (KvLinkAnswer.h) and returns KV_ERR_DEV_GAVE_UP when its retries run
// out.

#include <cstdint>

#include "base/usb/KvUsbDevice.h"

namespace KvUsb {

constexpr uint32_t KV_SCSI_CBW_LEN = 31;
constexpr uint32_t KV_SCSI_CSW_LEN = 13;
constexpr uint32_t KV_SCSI_CB_LEN = 16;

struct KvScsiLink;
// (device, time-out in seconds, command block, block length, data, in/out or out length)
using KvScsiCommandFn = uint32_t (*)(IKvUsbDevice* device, uint32_t timeoutSec,
                                     const uint8_t* block, uint32_t blockLength, uint8_t* data,
                                     uint32_t* length);
using KvScsiCmdSetFn = uint32_t (*)(KvScsiLink* link, const uint8_t* command, uint32_t length,
                                    uint8_t* answer, uint32_t* answerLen);

struct KvScsiLink {
    IKvUsbDevice* device;  // not owned
    uint32_t variant;
    KvScsiCommandFn commandOut;
    KvScsiCommandFn commandIn;
    KvScsiCmdSetFn commandSet;
};

void KvScsiLinkInit(KvScsiLink* link, IKvUsbDevice* device, uint32_t variant);
// The mass-storage Transmit: the link's command set over an open device.
uint32_t KvScsiTransmit(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen);

// The wrapper of a 16-byte command block for `dataLength` bytes in or out; the tag is random.
void KvScsiBuildCbw(uint8_t cbw[KV_SCSI_CBW_LEN], const uint8_t block[KV_SCSI_CB_LEN],
                    uint32_t dataLength, bool dataIn);
// The status wrapper must be 13 bytes, "USBS" and the command's tag; else KV_ERR_DEV_PIPE.
uint32_t KvScsiCheckCsw(const uint8_t* csw, uint32_t received, const uint8_t cbw[KV_SCSI_CBW_LEN]);

// One command with data out (*length bytes) or in (up to *length, the bytes received on
// return). A block length other than 16 gives KV_ERR_DEV_BAD_ARG.
uint32_t KvScsiCommandOut(IKvUsbDevice* device, uint32_t timeoutSec, const uint8_t* block,
                          uint32_t blockLength, uint8_t* data, uint32_t* length);
uint32_t KvScsiCommandIn(IKvUsbDevice* device, uint32_t timeoutSec, const uint8_t* block,
                         uint32_t blockLength, uint8_t* data, uint32_t* length);

// The command sets.
uint32_t KvScsiCmdGmca(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen);
uint32_t KvScsiCmdKvkey(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen);
uint32_t KvScsiCmdUnsupported(KvScsiLink* link, const uint8_t* command, uint32_t length,
                              uint8_t* answer, uint32_t* answerLen);

// Checks of the answers the command sets fetch, apart for the fuzz target. A "REDODAZOR" data
// block of `received` bytes: 12, length (2, big-endian), payload. withStatus: the payload ends
// with SW1 SW2. Gives the payload's offset and length, or false when malformed.
bool KvScsiGmcaPayload(const uint8_t* block, uint32_t received, bool withStatus,
                       uint32_t* payloadLength);
// A default-set answer block in a 4,096-byte buffer: true with e (data + 2) when acceptable.
bool KvScsiKvkeyAnswerLength(const uint8_t* block, uint32_t received, uint32_t* e);

}  // namespace KvUsb
