#pragma once
// The HID framing in sized feature reports (protocol variant 1). A frame is a report whose id
// is its size class: byte 1 the number of zero bytes padding its end, byte 2 the command byte,
// then the payload. Commands: 04 a plain APDU, 08 the receive-only poll, 20 a link-key offer
// (the host's RSA-1024 modulus), 24 an APDU enciphered under the link key (two-key 3DES ECB).
// Answers are read with report id 0x33 and come in the frame of their own size; while the
// answer is not ready the card gives a status report (command byte 0) saying busy.

#include <cstdint>
#include <map>
#include <optional>

#include "KvSimLink.h"

namespace KvSim {

// Frame size and report id of a frame carrying payloadLength bytes.
size_t SizedFrameSize(size_t payloadLength, uint8_t* reportId);
// The frame size a report id stands for.
size_t SizedFrameSizeOf(uint8_t reportId);

class CKvSimSizedLink : public CKvSimLink {
public:
    using CKvSimLink::CKvSimLink;

    int SetReport(uint64_t client, uint8_t id, const Bytes& report) override;
    int GetReport(uint64_t client, uint8_t id, size_t length, Bytes* report) override;
    void Reset() override;

private:
    void OfferKey(const Bytes& payload);
    void Encrypted(const Bytes& payload);
    Bytes AnswerFrame(const Bytes& answer);

    uint8_t answerCommand_ = 0;           // command byte of the held answer's frame
    std::optional<uint32_t> answerSid_;   // link session of an enciphered answer
    std::map<uint32_t, Bytes> linkKeys_;  // by link session id; one per host channel
};

}  // namespace KvSim
