#pragma once
// The HID framing in 64-byte packets: feature reports with report id 0x21, byte 1 the header
// (sequence number 0 to 15, 0x20 when more packets follow; answers may instead carry 0xC3
// busy or error, 0xC4 resend) and byte 2 the payload length (0 to 61). An empty single packet
// is the receive-only packet: it resets the card and reads its answer to reset. The link
// keeps one framing state per device, as a real token does, so packet streams of different
// clients that interleave are noticed and counted.

#include <cstdint>
#include <deque>

#include "KvSimLink.h"

namespace KvSim {

constexpr uint8_t kHidReportId = 0x21;
constexpr size_t kHidPacketSize = 64;

// Codes of the link's own error packets (C3 01 code).
enum EnSimLinkError : uint8_t {
    kLinkSequence = 0x01,  // a packet out of sequence
    kLinkNothing = 0x02,   // a read with no answer waiting
    kLinkPacket = 0x03,    // a packet with unknown header bits or a payload above 61
    kLinkTooLong = 0x04,   // a command longer than the card takes
};

class CKvSimHidLink : public CKvSimLink {
public:
    using CKvSimLink::CKvSimLink;

    int SetReport(uint64_t client, uint8_t id, const Bytes& report) override;
    int GetReport(uint64_t client, uint8_t id, size_t length, Bytes* report) override;
    void Reset() override;
    uint64_t Interleaved() const override { return interleaved_; }

private:
    void Write(uint64_t client, const uint8_t* packet, size_t n);
    Bytes Read(uint64_t client);
    void Complete(uint64_t client);
    void Queue(uint8_t header, const Bytes& payload);
    void QueueAnswer(const Bytes& answer, uint32_t malformed);
    void Refuse(uint64_t client, uint8_t code);

    Bytes rx_;
    bool receiving_ = false;
    uint8_t nextSeq_ = 0;
    uint64_t rxOwner_ = 0;
    std::deque<Bytes> tx_;
    uint64_t txOwner_ = 0;
    uint32_t malformed_ = 0;  // the malformed fault of the held answer
    uint64_t interleaved_ = 0;
};

}  // namespace KvSim
