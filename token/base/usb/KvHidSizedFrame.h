#pragma once
// Sized HID frames: [0] report id = size class, [1] padding count, [2] command byte,
// [3..] payload, then the zero padding. The size classes grow in steps of 8 bytes up to 272,
// of 64 up to 528, of 128 up to 1,040 and of 256 beyond; the report id names the class.
//
// A received frame whose byte 2 is 0 (byte 0 non-zero) is a status report of a busy token:
// [5] wait mode, [6] wait value or error code, [7] state.

#include <cstdint>

#include "base/usb/KvHidLink.h"

namespace KvUsb {

constexpr uint8_t KV_HID_CMD_PLAIN = 0x04;
constexpr uint8_t KV_HID_CMD_POLL = 0x08;
constexpr uint8_t KV_HID_CMD_LINK_KEY = 0x20;
constexpr uint8_t KV_HID_CMD_ENCRYPTED = 0x24;
constexpr uint32_t KV_HID_SIZED_READ = 3344;  // the size class of report id 0x33
constexpr uint32_t KV_HID_SIZED_MAX = CKvUsbDeviceHid::kReportMax;

constexpr uint8_t KV_HID_STATE_ERROR = 0x00;
constexpr uint8_t KV_HID_STATE_BUSY = 0x60;
constexpr uint8_t KV_HID_STATE_READY = 0xC0;
constexpr uint8_t KV_HID_ERR_KEEP_WAITING = 0x86;

// Writes bytes 0 and 1 of a frame with `payloadLength` payload bytes and zeroes its padding;
// the frame must have room for the size returned (0 when the payload is too long).
uint32_t KvHidFrameSize(uint8_t* frame, uint32_t payloadLength);
// The frame size a report id announces.
uint32_t KvHidFrameSizeOfId(uint8_t reportId);
// The frame of an encrypted command under the channel's link key (the pseudo-command goes
// unencrypted in the same frame type); the frame's size, 0 when the command does not fit.
uint32_t KvHidEncryptCmd(KvHidLink* link, uint8_t* frame, const uint8_t* command, uint32_t length);
// The payload of an encrypted answer: padding count g, the link session id (must be the
// channel's), then the ciphertext of data, status word and g padding bytes.
uint32_t KvHidDecryptReply(KvHidLink* link, const uint8_t* payload, uint32_t n, uint8_t* answer,
                           uint32_t* length);
// Decodes an answer frame of `received` bytes: plain and encrypted answers give data and the
// status word's result, poll and key answers their raw payload with 0. Malformed frames (size,
// padding, length beyond what was received): KV_ERR_LINK_MALFORMED; unknown command byte:
// KV_ERR_LINK_UNKNOWN_FRAME with the payload length in *length.
uint32_t KvHidParseReply(KvHidLink* link, uint8_t* answer, uint32_t* length, const uint8_t* frame,
                         uint32_t received);
// Sends a frame and reads until an answer frame arrives, following the token's status
// reports; answerFrame must hold KV_HID_SIZED_READ bytes. *received is the answer's length.
uint32_t KvHidExchange(KvHidLink* link, uint8_t* answerFrame, uint32_t* received, uint8_t* frame,
                       uint32_t frameSize);

}  // namespace KvUsb
