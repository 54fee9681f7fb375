#include "KvSimCcidLink.h"

#include <libusb.h>

#include <algorithm>

namespace KvSim {

namespace {

constexpr size_t kHeader = 10;
constexpr uint8_t kXfrBlock = 0x6F;
constexpr uint8_t kPowerOn = 0x62;
constexpr uint8_t kDataBlock = 0x80;
constexpr uint16_t kLevelContinue = 0x0010;
constexpr uint8_t kStatusFailed = 0x40;
constexpr uint8_t kChainNone = 0;
constexpr uint8_t kChainBegin = 1;
constexpr uint8_t kChainEnd = 2;
constexpr uint8_t kChainMore = 3;
const Bytes kGetResponse = {0x00, 0xC0, 0x00, 0x00, 0x00};
const Bytes kBusy = {0x90, 0x60};

uint32_t Le32At(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

}  // namespace

void CKvSimCcidLink::Reset() {
    CKvSimLink::Reset();
    answerDue_ = false;
    continuation_ = false;
    rest_.clear();
}

int CKvSimCcidLink::BulkOut(uint64_t, const Bytes& data) {
    const int written = static_cast<int>(data.size());
    failed_ = data.size() < kHeader || Le32At(data, 1) + kHeader != data.size() ||
              (data[0] != kXfrBlock && data[0] != kPowerOn);
    answerDue_ = true;
    continuation_ = false;
    if (failed_) {
        return written;
    }
    seq_ = data[6];
    const Bytes apdu(data.begin() + kHeader, data.end());
    const uint16_t level = static_cast<uint16_t>(data[8] | data[9] << 8);
    if (data[0] == kPowerOn) {
        rest_.clear();
        SubmitReset();
    } else if (apdu.empty() && level == kLevelContinue) {
        continuation_ = true;
    } else if (apdu == kGetResponse && HasAnswer()) {
        // The host asks again for an answer that was not ready: nothing new for the card.
    } else {
        rest_.clear();
        Submit(apdu);
    }
    return written;
}

int CKvSimCcidLink::BulkIn(uint64_t, size_t length, Bytes* data) {
    if (!answerDue_ || length < kHeader) {
        return LIBUSB_ERROR_TIMEOUT;  // a reader has nothing to say unasked
    }
    answerDue_ = false;
    if (failed_) {
        *data = Block({}, kStatusFailed, kChainNone);
        return static_cast<int>(data->size());
    }
    if (!continuation_) {
        piece_ = Faults().Take(EnSimFault::kPiece).value_or(SIZE_MAX);
    }
    const size_t room = std::min<size_t>(length - kHeader, piece_);
    uint8_t chain = kChainNone;
    if (continuation_) {
        if (rest_.empty()) {
            *data = Block({}, kStatusFailed, kChainNone);
            return static_cast<int>(data->size());
        }
        chain = rest_.size() > room ? kChainMore : kChainEnd;
    } else {
        Bytes answer;
        switch (Next(&answer)) {
            case EnSimNext::kAnswer:
                rest_ = std::move(answer);
                chain = rest_.size() > room ? kChainBegin : kChainNone;
                break;
            case EnSimNext::kBusy:
                *data = Block(kBusy, 0, kChainNone);
                return static_cast<int>(data->size());
            case EnSimNext::kNothing:
                *data = Block({}, kStatusFailed, kChainNone);
                return static_cast<int>(data->size());
        }
    }
    const size_t n = std::min(room, rest_.size());
    *data = Block(Bytes(rest_.begin(), rest_.begin() + static_cast<long>(n)), 0, chain);
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<long>(n));
    return static_cast<int>(data->size());
}

Bytes CKvSimCcidLink::Block(const Bytes& data, uint8_t status, uint8_t chain) const {
    const uint32_t n = static_cast<uint32_t>(data.size());
    Bytes block = {kDataBlock,
                   static_cast<uint8_t>(n),
                   static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n >> 16),
                   static_cast<uint8_t>(n >> 24),
                   0,
                   seq_,
                   status,
                   0,
                   chain};
    Append(block, data);
    return block;
}

}  // namespace KvSim
