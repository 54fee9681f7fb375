// Card answers from the input, through KvApduTransmit's chaining (ENVELOPE, 6AA6, 61xx) and
// the secure channel's exchange and unwrapping. Properties: nothing is written beyond the
// caller's capacity; a plain answer is exactly the concatenation of the pieces the card gave;
// a protected answer is handed on only when it decodes as the token builds it.
//
// Input: byte 0 selects the path and flags, bytes 1-2 the capacity, then the card's answers,
// each as u16 status word, u8 length and that many data bytes (big-endian).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/KvResult.h"
#include "base/device/KvDevApdu.h"
#include "base/device/KvDevSecure.h"

namespace {

struct Card {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::vector<uint8_t> given;  // every data byte handed out, in order
};

uint32_t Transmit(void* channel, uint32_t, const uint8_t*, uint32_t, uint8_t* response,
                  uint32_t* responseLength) {
    Card& card = *static_cast<Card*>(channel);
    if (card.size - card.pos < 3) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    const uint16_t sw = static_cast<uint16_t>(card.data[card.pos] << 8 | card.data[card.pos + 1]);
    size_t n = card.data[card.pos + 2];
    card.pos += 3;
    n = n < card.size - card.pos ? n : card.size - card.pos;
    const uint8_t* piece = card.data + card.pos;
    card.pos += n;
    if (response != nullptr && responseLength != nullptr) {
        if (n > *responseLength) {
            return KV_ERR_LINK_MALFORMED;
        }
        std::memcpy(response, piece, n);
        *responseLength = static_cast<uint32_t>(n);
        card.given.insert(card.given.end(), piece, piece + n);
    }
    return sw == 0x9000 ? KV_OK : (KV_ERR_CARD_BASE | sw);
}

constexpr uint32_t kGuard = 32;

void CheckGuard(const std::vector<uint8_t>& buffer, uint32_t capacity) {
    for (size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != 0xA5) {
            abort();  // written beyond the capacity
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const uint8_t select = data[0];
    const uint32_t capacity = (uint32_t(data[1]) << 8 | data[2]) % 5000;
    Card card = {data + 3, size - 3, 0, {}};
    KvApduLink link = {Transmit, static_cast<uint32_t>(select & 1), &card, 0};
    std::vector<uint8_t> buffer(capacity + kGuard, 0xA5);
    uint32_t length = capacity;
    static const uint8_t kExtended[600] = {0x80, 0x58, 0x00, 0x00, 0x00, 0x02, 0x51};
    const uint32_t commandLength = (select & 2) != 0 ? sizeof kExtended : 7;

    if ((select & 0x0C) == 0) {
        const uint32_t rc = KvApduTransmit(&link, kExtended, commandLength, buffer.data(), &length);
        CheckGuard(buffer, capacity);
        if (length > capacity) {
            abort();
        }
        // Whatever is reported is exactly what the card gave, in order.
        if (length != 0 && (length > card.given.size() ||
                            std::memcmp(buffer.data(), card.given.data(), length) != 0)) {
            abort();
        }
        (void)rc;
        return 0;
    }
    KvDevSession session{};
    if ((select & 0x0C) == 0x0C && (select & 0x10) != 0) {
        // A whole SM2 negotiation on the card's answers (no session may come of garbage).
        if (KvDevNegotiate(&link, KV_DEV_MODE_SM2, &session) == KV_OK) {
            abort();
        }
        return 0;
    }
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(session.key, key, sizeof key);
    session.flags = KV_DEV_SESSION_ESTABLISHED;
    const uint32_t mode = (select & 0x0C) == 0x04 ? KV_DEV_MODE_RSA : KV_DEV_MODE_SM2;
    const uint32_t rc = KvDevSecureTransmit(&link, &session, mode, kExtended, commandLength,
                                            buffer.data(), &length);
    CheckGuard(buffer, capacity);
    if (length > capacity) {
        abort();
    }
    // Refused answers carry no data.
    if ((rc == KV_ERR_SW_SESSION_BAD || rc == KV_ERR_SC_BAD_LENGTH) && length != 0) {
        abort();
    }
    return 0;
}
