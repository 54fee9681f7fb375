#pragma once
// HID link encryption (mode 1) for tokens that speak sized reports: the host offers a fresh
// RSA-1,024 modulus in a key frame (0x20), the token answers with a link session id and a
// two-key 3DES link key encrypted to it, and later commands travel in encrypted frames (0x24).
// A channel whose set-up fails once gives link encryption up and sends plainly from then on.
// An encrypted answer whose session id, length or padding is wrong is refused (6FFB), which
// also drops the link key so that the retry sets up a new one.

#include <cstdint>

#include "KvHidLink.h"

// The HID Transmit of the device layer: mode 1 on a sized-report channel that has not given
// link encryption up goes encrypted; everything else goes through the plain framings.
uint32_t KvDevHidTransmit(KvUsb::KvHidLink* link, uint32_t mode, const uint8_t* command,
                          uint32_t length, uint8_t* answer, uint32_t* answerLen);
// Sets up a link key; on failure the channel gives link encryption up.
uint32_t KvHidSetupLinkKey(KvUsb::KvHidLink* link);

// The encrypted frame of a command (the pseudo-command unencrypted); `frame` holds
// KvUsb::KV_HID_SIZED_MAX bytes. *frameSize gets the frame's size.
uint32_t KvHidEncryptCmd(const KvUsb::KvHidLink* link, const uint8_t* command, uint32_t length,
                         uint8_t* frame, uint32_t* frameSize);
// Decodes an encrypted answer frame of `received` bytes into data (capacity in *answerLen)
// and the status word's result.
uint32_t KvHidDecryptReply(const KvUsb::KvHidLink* link, const uint8_t* frame, uint32_t received,
                           uint8_t* answer, uint32_t* answerLen);
