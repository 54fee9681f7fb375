#pragma once
// The HID channel of an open token and its two framings over feature reports.
//
// Variant 1 tokens speak sized reports (KvHidSizedFrame.h): one frame per command, whose
// report id is its size class, and status reports while the token is busy. All other variants
// speak 64-byte packets (report id 0x21): a command cut into packets of up to 61 bytes with
// sequence numbers, an answer reassembled the same way (KvHidPacket.h), busy (C3 00), error
// (C3 01 code) and resend (C4 00) packets.
//
// A command of null/0 bytes is a poll: sized frames send the poll command byte and hand out
// the raw payload; packets send the empty packet 21 00 00, which the token answers with its
// answer to reset. The pseudo-command (KvLinkAnswer.h) sends nothing and waits for the answer
// of the command still pending.
//
// Mode 1 asks for link encryption, which only sized reports know: the command travels
// enciphered under a link key (two-key 3DES, ECB) that the channel's setupLinkKey routine
// agrees with the token on first use. Without that routine, or when it fails once, the channel
// gives link encryption up and sends plainly from then on. Packets treat mode 1 as mode 0.
// Results: 0 or the status word's result, the token's link error (KV_ERR_LINK_CODE_BASE +
// code), KV_ERR_LINK_BUSY_TIMEOUT, KV_ERR_LINK_MALFORMED, or the device's transfer errors
// (any code outside the library's families as KV_ERR_DEV_PIPE).

#include <cstdint>

#include "base/usb/KvUsbDevice.h"

namespace KvUsb {

constexpr uint8_t KV_HID_REPORT_ANSWER = 0x33;  // report id of sized answers
constexpr uint32_t KV_HID_REPORT_TIMEOUT_MS = 3000;

struct KvHidLink;
// Agrees a link key with the token (a key frame out, the key in an RSA block back) and stores
// it with its session id in the channel; 0 on success.
using KvHidLinkKeyFn = uint32_t (*)(KvHidLink* link);

constexpr uint32_t KV_HID_LINK_KEY_LEN = 16;

struct KvHidLink {
    IKvUsbDevice* device;  // not owned
    uint8_t reportId;      // used to read sized answers
    uint32_t linkOff;      // 1: link encryption given up
    uint32_t linkSession;  // 0: no link key; the 4 bytes as the token sent them
    uint8_t linkKey[KV_HID_LINK_KEY_LEN];
    uint32_t variant;             // 1: sized reports, otherwise 64-byte packets
    KvHidLinkKeyFn setupLinkKey;  // null: no link encryption
};

void KvHidLinkInit(KvHidLink* link, IKvUsbDevice* device, uint32_t variant);
// Wipes the link key; the channel's owner calls it when the channel goes.
void KvHidLinkClear(KvHidLink* link);

// The HID Transmit: by variant, KvHidTransmitSized or KvHidTransmitPacket. The device must be
// open (the caller wraps the exchange between its Open and Close).
uint32_t KvHidTransmit(KvHidLink* link, uint32_t mode, const uint8_t* command, uint32_t length,
                       uint8_t* answer, uint32_t* answerLen);
uint32_t KvHidTransmitSized(KvHidLink* link, uint32_t mode, const uint8_t* command, uint32_t length,
                            uint8_t* answer, uint32_t* answerLen);
uint32_t KvHidTransmitPacket(KvHidLink* link, uint32_t mode, const uint8_t* command,
                             uint32_t length, uint8_t* answer, uint32_t* answerLen);

// The channel's report writer and reader: the device's Write and Read with 3,000 ms;
// KV_ERR_DEV_NO_DEVICE without a device.
uint32_t KvHidWriteReport(KvHidLink* link, const uint8_t* report, uint32_t length);
uint32_t KvHidReadReport(KvHidLink* link, uint8_t* report, uint32_t* length);
// As the writer, trying a failed write 3 more times, 10 ms apart.
uint32_t KvHidWriteReportRetry(KvHidLink* link, const uint8_t* report, uint32_t length);
// As the reader, repeating a read that timed out 11 more times, 10 ms apart.
uint32_t KvHidReadReportRetry(KvHidLink* link, uint8_t* report, uint32_t* length);
// A failure as the HID Transmit reports it: codes outside the library's families as a pipe
// failure.
uint32_t KvHidLinkFailure(uint32_t rc);

}  // namespace KvUsb
