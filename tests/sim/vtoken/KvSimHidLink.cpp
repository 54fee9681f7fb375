#include "KvSimHidLink.h"

#include <libusb.h>

#include <algorithm>

namespace KvSim {

namespace {

constexpr size_t kPayloadMax = 61;
constexpr uint8_t kMore = 0x20;
constexpr uint8_t kSeqMask = 0x0F;
constexpr uint8_t kBusyOrError = 0xC3;
constexpr uint8_t kResend = 0xC4;
// The longest extended APDU with a two-byte Le.
constexpr size_t kCommandMax = 7 + 0xFFFF + 2;

}  // namespace

int CKvSimHidLink::SetReport(uint64_t client, uint8_t id, const Bytes& report) {
    if (id != kHidReportId || report.size() < 3 || report.size() > kHidPacketSize ||
        report[0] != kHidReportId) {
        return LIBUSB_ERROR_PIPE;
    }
    Write(client, report.data(), report.size());
    return static_cast<int>(report.size());
}

int CKvSimHidLink::GetReport(uint64_t client, uint8_t id, size_t, Bytes* report) {
    if (id != kHidReportId) {
        return LIBUSB_ERROR_PIPE;
    }
    *report = Read(client);
    return static_cast<int>(report->size());
}

void CKvSimHidLink::Write(uint64_t client, const uint8_t* packet, size_t n) {
    const uint8_t header = n > 1 ? packet[1] : 0xFF;
    const size_t length = n > 2 ? packet[2] : kPayloadMax + 1;
    if ((header & ~(kMore | kSeqMask)) != 0 || length > kPayloadMax || 3 + length > n) {
        Refuse(client, kLinkPacket);
        return;
    }
    const uint8_t seq = header & kSeqMask;
    // Sequence numbers wrap after 15: a 0 continues a command that expects it.
    if (!receiving_ || (seq == 0 && nextSeq_ != 0)) {
        // A new command; an unread answer of another client means the streams interleave.
        if ((receiving_ && client != rxOwner_) ||
            ((!tx_.empty() || HasAnswer()) && client != txOwner_)) {
            ++interleaved_;
        }
        if (seq != 0) {
            Refuse(client, kLinkSequence);
            return;
        }
        tx_.clear();
        DropAnswer();
        rx_.clear();
        receiving_ = true;
        rxOwner_ = client;
    } else {
        if (client != rxOwner_) {
            ++interleaved_;
        }
        if (seq != nextSeq_) {
            Refuse(client, kLinkSequence);
            return;
        }
    }
    rx_.insert(rx_.end(), packet + 3, packet + 3 + length);
    nextSeq_ = static_cast<uint8_t>((seq + 1) & kSeqMask);
    if (rx_.size() > kCommandMax) {
        Refuse(client, kLinkTooLong);
        return;
    }
    if ((header & kMore) == 0) {
        receiving_ = false;
        Complete(client);
    }
}

Bytes CKvSimHidLink::Read(uint64_t client) {
    if (tx_.empty()) {
        Bytes answer;
        switch (Next(&answer)) {
            case EnSimNext::kAnswer:
                QueueAnswer(answer, malformed_);
                malformed_ = 0;
                break;
            case EnSimNext::kBusy:
                Queue(kBusyOrError, {});
                break;
            case EnSimNext::kNothing:
                Refuse(client, kLinkNothing);
                break;
        }
    }
    if (client != txOwner_) {
        ++interleaved_;
    }
    Bytes packet = std::move(tx_.front());
    tx_.pop_front();
    return packet;
}

void CKvSimHidLink::Reset() {
    CKvSimLink::Reset();
    rx_.clear();
    receiving_ = false;
    tx_.clear();
}

// Link faults act here; the command's own faults (status word, chaining, oversize) act in
// the device that executes it.
void CKvSimHidLink::Complete(uint64_t client) {
    txOwner_ = client;
    if (Faults().Take(EnSimFault::kResend)) {
        Queue(kResend, {});
        return;
    }
    if (const auto code = Faults().Take(EnSimFault::kError)) {
        Refuse(client, static_cast<uint8_t>(*code));
        return;
    }
    if (rx_.empty()) {
        SubmitReset();
    } else {
        Submit(rx_);
    }
    malformed_ = Faults().Take(EnSimFault::kMalformed).value_or(0);
}

void CKvSimHidLink::Queue(uint8_t header, const Bytes& payload) {
    Bytes packet(kHidPacketSize, 0);
    packet[0] = kHidReportId;
    packet[1] = header;
    packet[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), packet.begin() + 3);
    tx_.push_back(std::move(packet));
}

void CKvSimHidLink::QueueAnswer(const Bytes& answer, uint32_t malformed) {
    const size_t first = tx_.size();
    Bytes data = answer;
    if (malformed == kShortAnswer) {
        data.resize(1);
    }
    // A bad sequence needs two packets: the first one carries a single byte.
    const size_t firstChunk = malformed == kBadSequence ? 1 : kPayloadMax;
    uint8_t seq = 0;
    size_t at = 0;
    do {
        const size_t n = std::min(data.size() - at, at == 0 ? firstChunk : kPayloadMax);
        const bool more = at + n < data.size();
        Queue(
            static_cast<uint8_t>(seq | (more ? kMore : 0)),
            Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
        at += n;
        seq = static_cast<uint8_t>((seq + 1) & kSeqMask);
    } while (at < data.size());
    Bytes& head = tx_[first];
    if (malformed == kBadReportId) {
        head[0] = kHidReportId + 1;
    } else if (malformed == kBadLength) {
        head[2] = kPayloadMax + 1;
    } else if (malformed == kBadHeader) {
        head[1] |= 0x40;
    } else if (malformed == kBadSequence && tx_.size() > first + 1) {
        tx_[first + 1][1] = static_cast<uint8_t>((tx_[first + 1][1] & kMore) | 2);
    }
}

// An error packet replaces whatever was waiting for the client to read.
void CKvSimHidLink::Refuse(uint64_t client, uint8_t code) {
    receiving_ = false;
    tx_.clear();
    DropAnswer();
    txOwner_ = client;
    Queue(kBusyOrError, {code});
}

}  // namespace KvSim
