#pragma once
// One APDU exchange over a transport channel, with what the tokens of this family need on top
// of ISO 7816-4:
// - with the slot's split flag, an extended-length APDU (longer than 6 bytes, byte 4 zero) goes
//   out whole, header included, in ENVELOPE commands 00 C2 00 00 of at most 255 bytes each,
//   closed by the empty ENVELOPE, which fetches the answer;
// - status 6AA6 asks for the rest with 00 A6 00 00 08, status 61xx with GET RESPONSE
//   00 C0 00 00 xx; every piece is appended to the data received so far.
//
// Answer capacity: *responseLength is the room in `response` on entry and the number of data
// bytes (status word excluded) on return. An answer, or a piece appended to it, that does not
// fit is refused with the transport's or this layer's code; nothing is written beyond the
// capacity. Without a response buffer or length, continuations are still fetched and dropped.
//
// The result is 0 for status 9000, KV_ERR_CARD_BASE | SW for another status word, or the
// transport's failure.

#include <cstdint>

// A transport's one framed exchange (KvTransportOps Transmit): command null or of `length`
// bytes; *responseLength in/out as above.
typedef uint32_t (*KvTransportTransmitFn)(void* channel, uint32_t mode, const uint8_t* command,
                                          uint32_t length, uint8_t* response,
                                          uint32_t* responseLength);

struct KvApduLink {
    KvTransportTransmitFn transmit;
    uint32_t split;  // 1: extended APDUs go out in ENVELOPE pieces
    void* channel;
    uint32_t mode;  // passed to the transport: 0 plain, 1 link-encrypted HID
};

// Continuation rounds (6AA6 and 61xx together) after which an answer counts as endless.
constexpr uint32_t KV_APDU_MAX_CONTINUATIONS = 1024;
constexpr uint32_t KV_APDU_ENVELOPE_PIECE = 255;

uint32_t KvApduTransmit(const KvApduLink* link, const uint8_t* command, uint32_t length,
                        uint8_t* response, uint32_t* responseLength);
