#include "FakeToken.h"

#include <cstring>
#include <deque>
#include <map>

#include "base/device/KvDevice.h"
#include "driver/apdu/KvApdu.h"

namespace KvDrvFake {
namespace {

struct BlkScriptTag {
    uint32_t rc;
    Bytes answer;
};

std::deque<BlkScriptTag>& Script() {
    static std::deque<BlkScriptTag> script;
    return script;
}

std::vector<BlkSentTag>& SentLog() {
    static std::vector<BlkSentTag> sent;
    return sent;
}

std::map<uint32_t, Bytes>& Blobs() {
    static std::map<uint32_t, Bytes> blobs;
    return blobs;
}

constexpr uint32_t kScriptEnd = KV_ERR_CARD_BASE | 0x6F00;

uint32_t Exchange(bool hooked, const uint8_t* command, uint32_t length, uint8_t* answer,
                  uint32_t* answerLen) {
    SentLog().push_back({Bytes(command, command + length), hooked});
    if (answerLen != nullptr) {
        *answerLen = 0;
    }
    if (Script().empty()) {
        return kScriptEnd;
    }
    const BlkScriptTag next = Script().front();
    Script().pop_front();
    if (answer != nullptr && answerLen != nullptr && !next.answer.empty()) {
        const size_t n = next.answer.size() < KV_APDU_BUFFER ? next.answer.size() : KV_APDU_BUFFER;
        std::memcpy(answer, next.answer.data(), n);
        *answerLen = static_cast<uint32_t>(n);
    }
    return next.rc;
}

}  // namespace

void Reset() {
    Script().clear();
    SentLog().clear();
    Blobs().clear();
}

void Push(uint32_t rc, const Bytes& answer) {
    Script().push_back({rc, answer});
}

void PushStatus(uint16_t sw, const Bytes& answer) {
    Push(sw == 0x9000 ? 0 : (KV_ERR_CARD_BASE | sw), answer);
}

const std::vector<BlkSentTag>& Sent() {
    return SentLog();
}

void PushFromBytes(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        length = length < size - at ? length : size - at;
        Bytes answer(data + at, data + at + length);
        at += length;
        uint16_t sw = 0x9000;
        if (at + 2 <= size) {
            sw = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
            at += 2;
        }
        PushStatus(sw, answer);
    }
}

}  // namespace KvDrvFake

uint32_t KvTokTransmit(uint32_t, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    return KvDrvFake::Exchange(true, command, length, answer, answerLen);
}

uint32_t KvTokTransmitDirect(uint32_t, const uint8_t* command, uint32_t length, uint8_t* answer,
                             uint32_t* answerLen) {
    return KvDrvFake::Exchange(false, command, length, answer, answerLen);
}

uint32_t KvDevGetAttr(uint32_t slot, uint32_t id, void* value, uint32_t* size) {
    auto& blobs = KvDrvFake::Blobs();
    const auto it = blobs.find(slot);
    if (id != KV_DEV_ATTR_BLOB || it == blobs.end()) {
        *size = 0;
        return KV_ERR_INVALID_DATA;
    }
    void* pointer = it->second.data();
    std::memcpy(value, &pointer, sizeof(pointer));
    *size = static_cast<uint32_t>(it->second.size());
    return KV_OK;
}

uint32_t KvDevSetAttr(uint32_t slot, uint32_t id, const void*, uint32_t size) {
    if (id != KV_DEV_ATTR_BLOB) {
        return KV_ERR_INVALID_DATA;
    }
    if (size == 0) {
        KvDrvFake::Blobs().erase(slot);
    } else {
        KvDrvFake::Blobs()[slot].assign(size, 0);
    }
    return KV_OK;
}

// The scripted token is never held, so nothing is answered for it from kept listings: every
// command reaches the script.
uint32_t KvDevHoldSerial(uint32_t, uint64_t* hold, uint64_t* transmits) {
    *hold = 0;
    *transmits = 0;
    return KV_OK;
}

uint32_t KvDevReceive(uint32_t, uint8_t* response, uint32_t* responseLength) {
    return KvDrvFake::Exchange(false, nullptr, 0, response, responseLength);
}
