#include "KvSimScsiLink.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "KvSimApdu.h"

namespace KvSim {

namespace {

constexpr size_t kCbwSize = 31;
constexpr size_t kCbOffset = 15;
constexpr size_t kCbSize = 16;
constexpr uint8_t kDataIn = 0x80;
constexpr uint8_t kStatusFailed = 1;
constexpr uint8_t kRedoBlock = 0x12;
constexpr uint8_t kStateBusy = 0x60;
constexpr uint8_t kStateError = 0x00;
constexpr uint8_t kWaitSteps5ms = 3;
constexpr uint8_t kErrorNothing = 0x02;
const char kKvkey[] = "KVKEY";
const char kRedodazor[] = "REDODAZOR";

bool Named(const Bytes& cb, size_t at, const char* name) {
    return std::memcmp(cb.data() + at, name, std::strlen(name)) == 0;
}

Bytes StatusBlock(uint8_t mode, uint8_t value, uint8_t state) {
    return {0x01, 0x00, 0x00, 0x00, 0x00, mode, value, state, 0x00, 0x00};
}

// Length (two bytes), then the bytes.
void PutLength(Bytes& out, const Bytes& payload) {
    PutBe16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The "REDODAZOR" data block: 12, then the length and the bytes.
Bytes RedoBlock(const Bytes& payload) {
    Bytes out = {kRedoBlock};
    PutLength(out, payload);
    return out;
}

}  // namespace

void CKvSimScsiLink::Reset() {
    CKvSimLink::Reset();
    stage_ = EnStage::kCommand;
}

CKvSimScsiLink::EnOp CKvSimScsiLink::Classify(const Bytes& cb) const {
    if (redodazor_ && cb[0] == 0xFE) {
        if (cb[1] == 0xFF) {
            return EnOp::kReceive;
        }
        if (Named(cb, 2, kRedodazor)) {
            return cb[1] == 0x01 ? EnOp::kSend : cb[1] == 0x02 ? EnOp::kFetch : EnOp::kUnknown;
        }
    }
    if (!redodazor_ && cb[0] == 0xFF && Named(cb, 1, kKvkey)) {
        return cb[6] == 0x04   ? EnOp::kSend
               : cb[6] == 0xC0 ? EnOp::kFetch
               : cb[6] == 0x08 ? EnOp::kReceive
                               : EnOp::kUnknown;
    }
    return EnOp::kUnknown;
}

int CKvSimScsiLink::BulkOut(uint64_t, const Bytes& data) {
    if (stage_ == EnStage::kDataOut) {
        dataOut_.insert(dataOut_.end(), data.begin(), data.end());
        if (dataOut_.size() >= expected_) {
            Received(dataOut_);
            stage_ = EnStage::kStatus;
        }
        return static_cast<int>(data.size());
    }
    // A wrapper that is not one stalls the pipe, as the Bulk-Only Transport has it; a
    // wrapper where a data or status stage was due starts over (a host that gave up on the
    // last exchange).
    if (data.size() != kCbwSize || std::memcmp(data.data(), "USBC", 4) != 0 ||
        data[14] != kCbSize) {
        return LIBUSB_ERROR_PIPE;
    }
    tag_.assign(data.begin() + 4, data.begin() + 8);
    expected_ = static_cast<uint32_t>(data[8] | data[9] << 8 | data[10] << 16 | data[11] << 24);
    const Bytes cb(data.begin() + kCbOffset, data.end());
    op_ = Classify(cb);
    status_ = op_ == EnOp::kUnknown ? kStatusFailed : 0;
    dataOut_.clear();
    if (op_ == EnOp::kReceive) {
        SubmitReset();
    }
    if (expected_ == 0) {
        stage_ = EnStage::kStatus;
    } else if ((data[12] & kDataIn) != 0) {
        stage_ = EnStage::kDataIn;
    } else {
        stage_ = EnStage::kDataOut;
    }
    return static_cast<int>(data.size());
}

// The data stage of a send: the APDU, bare (default set) or in a "REDODAZOR" block.
void CKvSimScsiLink::Received(const Bytes& data) {
    if (op_ != EnOp::kSend) {
        return;
    }
    if (!redodazor_) {
        Submit(data);
        return;
    }
    const size_t n = data.size() >= 3 ? static_cast<size_t>(data[1] << 8 | data[2]) : 0;
    if (data.size() < 3 || data[0] != kRedoBlock || n + 3 > data.size()) {
        SubmitOwn({0x67, 0x00});
        return;
    }
    Submit(Bytes(data.begin() + 3, data.begin() + 3 + static_cast<long>(n)));
}

Bytes CKvSimScsiLink::Fetched() {
    if (!redodazor_) {
        if (const auto code = Faults().Take(EnSimFault::kError)) {
            DropAnswer();
            return StatusBlock(0, static_cast<uint8_t>(*code), kStateError);
        }
    }
    Bytes answer;
    switch (Next(&answer)) {
        case EnSimNext::kAnswer:
            break;
        case EnSimNext::kBusy:
            return StatusBlock(kWaitSteps5ms, 1, kStateBusy);
        case EnSimNext::kNothing:
            if (!redodazor_) {
                return StatusBlock(0, kErrorNothing, kStateError);
            }
            answer = {0x69, 0x85};
            break;
    }
    if (redodazor_) {
        return RedoBlock(answer);
    }
    if (op_ == EnOp::kReceive) {
        return answer;  // the answer to reset as it is
    }
    Bytes block;
    PutLength(block, answer);
    return block;
}

int CKvSimScsiLink::BulkIn(uint64_t, size_t length, Bytes* data) {
    if (stage_ == EnStage::kDataIn) {
        if (op_ == EnOp::kFetch || op_ == EnOp::kReceive) {
            *data = Fetched();
        } else {
            data->clear();
            status_ = kStatusFailed;
        }
        const size_t limit = std::min<size_t>(length, expected_);
        data->resize(std::min(data->size(), limit));
        stage_ = EnStage::kStatus;
        return static_cast<int>(data->size());
    }
    if (stage_ != EnStage::kStatus) {
        return LIBUSB_ERROR_PIPE;
    }
    // The status wrapper: signature, the command's tag, no residue, status.
    *data = {'U', 'S', 'B', 'S'};
    data->insert(data->end(), tag_.begin(), tag_.end());
    data->insert(data->end(), {0, 0, 0, 0, status_});
    stage_ = EnStage::kCommand;
    return static_cast<int>(data->size());
}

}  // namespace KvSim
