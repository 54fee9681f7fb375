/*
 * Sends one command over a link's transmit function and gathers the answer into the caller's
 * buffer. KvApduTransmit picks direct sending or SendEnvelopes, then calls Continue while the
 * status says that more data is waiting. These steps share a running total: it starts as the
 * buffer's capacity, becomes the number of bytes held after the first exchange and grows with the
 * continuations.
 */
#include "base/device/KvDevApdu.h"

#include <cstring>

#include "platform/base/KvResult.h"

namespace {

constexpr uint8_t kInsEnvelope = 0xC2;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsMoreData = 0xA6;
constexpr uint8_t kMoreDataLe = 0x08;

// Transports report answer data with status words only; after a transport failure the length
// they were handed may be left as it was.
bool CarriesAnswer(uint32_t rc) {
    return rc == KV_OK || (rc & 0xFFFF0000u) == KV_ERR_CARD_BASE;
}

// A fifth byte of 0 in a longer command marks the extended length form. In a five-byte command it
// is a plain Le, which the length test leaves out.
bool IsExtended(const uint8_t* command, uint32_t length) {
    return length > 6 && command[4] == 0;
}

uint32_t SendEnvelopes(const KvApduLink& link, const uint8_t* command, uint32_t length,
                       uint8_t* response, uint32_t* responseLength) {
    uint8_t piece[5 + KV_APDU_ENVELOPE_PIECE] = {0x00, kInsEnvelope, 0x00, 0x00};
    for (uint32_t off = 0; off < length; off += KV_APDU_ENVELOPE_PIECE) {
        const uint32_t n =
            length - off < KV_APDU_ENVELOPE_PIECE ? length - off : KV_APDU_ENVELOPE_PIECE;
        piece[4] = static_cast<uint8_t>(n);
        std::memcpy(piece + 5, command + off, n);
        const uint32_t rc = link.transmit(link.channel, link.mode, piece, 5 + n, nullptr, nullptr);
        if (rc != KV_OK) {
            // The caller passes its capacity in here. A card status passes CarriesAnswer, so
            // without the zero that capacity would be reported as the answer's length.
            if (responseLength != nullptr) {
                *responseLength = 0;
            }
            return rc;
        }
    }
    // The empty envelope ends the sequence and collects the answer to the whole command.
    const uint8_t last[5] = {0x00, kInsEnvelope, 0x00, 0x00, 0x00};
    return link.transmit(link.channel, link.mode, last, sizeof last, response, responseLength);
}

// Sends a continuation command and appends its data after the `*total` bytes already held.
uint32_t Continue(const KvApduLink& link, uint8_t ins, uint8_t le, uint8_t* response,
                  uint32_t capacity, uint32_t* total) {
    const uint8_t command[5] = {0x00, ins, 0x00, 0x00, le};
    if (response == nullptr) {
        return link.transmit(link.channel, link.mode, command, sizeof command, nullptr, nullptr);
    }
    uint32_t room = capacity - *total;
    const uint32_t rc =
        link.transmit(link.channel, link.mode, command, sizeof command, response + *total, &room);
    if (!CarriesAnswer(rc)) {
        return rc;
    }
    if (room > capacity - *total) {
        return KV_ERR_LINK_MALFORMED;  // a transport that claims more than it was given
    }
    *total += room;
    return rc;
}

}  // namespace

uint32_t KvApduTransmit(const KvApduLink* link, const uint8_t* command, uint32_t length,
                        uint8_t* response, uint32_t* responseLength) {
    if (link == nullptr || link->transmit == nullptr || command == nullptr || length == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    if (response == nullptr || responseLength == nullptr) {
        response = nullptr;
        responseLength = nullptr;
    }
    const uint32_t capacity = response != nullptr ? *responseLength : 0;
    uint32_t total = capacity;
    uint32_t* first = response != nullptr ? &total : nullptr;
    uint32_t rc = link->split == 1 && IsExtended(command, length)
                      ? SendEnvelopes(*link, command, length, response, first)
                      : link->transmit(link->channel, link->mode, command, length, response, first);
    if (!CarriesAnswer(rc)) {
        total = 0;
    } else if (total > capacity) {
        rc = KV_ERR_LINK_MALFORMED;
    }
    // The bound stops a card that keeps announcing more data from holding the loop forever. This
    // loop runs first, so a 61xx status it ends with is still handled by the next one.
    for (uint32_t rounds = 0; rc == KV_ERR_SW_MORE_DATA; ++rounds) {
        rc = rounds < KV_APDU_MAX_CONTINUATIONS
                 ? Continue(*link, kInsMoreData, kMoreDataLe, response, capacity, &total)
                 : KV_ERR_LINK_MALFORMED;
    }
    // The low status byte is the count still waiting and is passed on as Le: status 0x6110 asks
    // for 0x10 bytes.
    for (uint32_t rounds = 0; (rc & 0xFFFFFF00u) == (KV_ERR_CARD_BASE | 0x6100u); ++rounds) {
        rc = rounds < KV_APDU_MAX_CONTINUATIONS
                 ? Continue(*link, kInsGetResponse, static_cast<uint8_t>(rc & 0xFF), response,
                            capacity, &total)
                 : KV_ERR_LINK_MALFORMED;
    }
    // A transport failure during a continuation still reports the bytes gathered before it; a
    // malformed exchange reports 0.
    if (responseLength != nullptr) {
        *responseLength = rc == KV_ERR_LINK_MALFORMED ? 0 : total;
    }
    return rc;
}
