#pragma once
// The secure channel: APDUs wrapped under a session key that the host negotiates with the
// token, per process and per slot.
//
// Modes: 2 and 3 agree a two-key 3DES key by RSA (2: two signed commands, the host key signs
// and the device key signs back; 3: one command), 4 agrees an SM4 key by SM2 with SM3. In
// every mode the token proves its device key with a certificate-like signature by one of the
// built-in device-authentication keys (KvDevAuthKeys.h), and the key itself travels encrypted
// to a fresh host key. Every exchange goes through KvApduTransmit with transport mode 0.
//
// A protected command is 80 33 53 4D Lc 00 00 00 p | session id | ECB(command, 0x80 padding
// of p bytes), Lc extended above 255. A protected answer decrypts to m | data | SW1 SW2 |
// m padding bytes 80 00..; one whose length, padding count or padding bytes are wrong is
// refused as a broken session (KV_ERR_SW_SESSION_BAD) and never handed on as data.

#include <cstdint>

#include "base/device/KvDevApdu.h"

constexpr uint32_t KV_DEV_MODE_PLAIN = 0;
constexpr uint32_t KV_DEV_MODE_LINK = 1;
constexpr uint32_t KV_DEV_MODE_RSA_SIGNED = 2;
constexpr uint32_t KV_DEV_MODE_RSA = 3;
constexpr uint32_t KV_DEV_MODE_SM2 = 4;

constexpr uint32_t KV_DEV_SESSION_ESTABLISHED = 1;
constexpr uint32_t KV_DEV_SC_SCRATCH = 1024;     // room for a negotiation answer
constexpr uint32_t KV_DEV_SC_ANSWER_MAX = 4096;  // room for a protected answer

// A slot's session in one process.
struct KvDevSession {
    uint8_t id[4];  // as the token sent it
    uint8_t key[16];
    uint32_t flags;  // KV_DEV_SESSION_ESTABLISHED
};

// Negotiates a new session in `mode` (2, 3 or 4); on success fills id and key and sets the
// established bit, on failure wipes the session. Failures: KV_ERR_SW_DEVICE_GONE as it came,
// anything else KV_ERR_SC_NEGOTIATION; unknown mode KV_ERR_DEV_BAD_ARG.
uint32_t KvDevNegotiate(const KvApduLink* link, uint32_t mode, KvDevSession* session);
// The steps of each mode; their failures are raw (KvDevNegotiate maps them).
uint32_t KvDevNegotiateRsaSigned(const KvApduLink* link, KvDevSession* session);
uint32_t KvDevNegotiateRsa(const KvApduLink* link, KvDevSession* session);
uint32_t KvDevNegotiateSm2(const KvApduLink* link, KvDevSession* session);

// Builds the protected form of a command into `out` (room for length + 32); *outLength gets its
// size. Block size 8 (3DES) or 16 (SM4) follows from the mode.
uint32_t KvDevProtect(const KvDevSession* session, uint32_t mode, const uint8_t* command,
                      uint32_t length, uint8_t* out, uint32_t* outLength);
// Decodes a protected answer of `length` bytes: data to `response` (capacity in
// *responseLength), status word as the result.
uint32_t KvDevUnprotect(const KvDevSession* session, uint32_t mode, const uint8_t* answer,
                        uint32_t length, uint8_t* response, uint32_t* responseLength);

// Negotiates when the session is not established, then sends the command protected (the
// pseudo-command as it is) and decodes the answer. *responseLength: capacity in, data out.
uint32_t KvDevSecureTransmit(const KvApduLink* link, KvDevSession* session, uint32_t mode,
                             const uint8_t* command, uint32_t length, uint8_t* response,
                             uint32_t* responseLength);
