/*
 * Plays the card's side of an exchange: Transmit logs each command, takes the next scripted answer
 * and returns its failure or status word as a result code. Hex turns readable byte strings into
 * the data that tests send and expect.
 */
#include "FakeCard.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/base/KvResult.h"

namespace KvDevTest {

uint32_t CFakeCard::Transmit(void* channel, uint32_t /*mode*/, const uint8_t* command,
                             uint32_t length, uint8_t* response, uint32_t* responseLength) {
    // A static function has no object of its own; Link passes the card as the channel.
    auto* card = static_cast<CFakeCard*>(channel);
    card->sent.emplace_back(command, command + length);
    if (card->script.empty()) {
        return KV_ERR_DEV_NO_DEVICE;  // the card said all it had to say
    }
    FakeAnswer a = card->script.front();
    card->script.pop_front();
    if (a.failure != 0) {
        return a.failure;
    }
    if (response != nullptr && responseLength != nullptr) {
        // The length is the capacity on entry and the answer's size on return.
        if (a.data.size() > *responseLength) {
            return KV_ERR_LINK_MALFORMED;
        }
        if (!a.data.empty()) {
            std::memcpy(response, a.data.data(), a.data.size());
        }
        *responseLength = static_cast<uint32_t>(a.data.size());
    }
    return a.sw == 0x9000 ? KV_OK : (KV_ERR_CARD_BASE | a.sw);
}

Bytes Hex(const char* text) {
    Bytes out;
    std::string digits;
    for (const char* p = text; *p != '\0'; ++p) {
        if (std::isxdigit(static_cast<unsigned char>(*p))) {
            digits += *p;
        }
    }
    // Digits are taken in pairs, so an odd last one is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace KvDevTest
