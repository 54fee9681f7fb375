#pragma once
// Reassembly of an answer sent in 64-byte HID packets: [0] 0x21, [1] header, [2] payload
// length (0 to 61), [3..] payload. A data packet's header carries its sequence number in bits
// 0 to 3 and 0x20 when more packets follow; each packet after the first must carry the next
// number (modulo 16). C3 00 is busy, C3 01 code an error, C4 00 asks for the command again.

#include <cstdint>
#include <vector>

namespace KvUsb {

constexpr uint8_t KV_HID_REPORT_PACKET = 0x21;
constexpr uint32_t KV_HID_PACKET = 64;
constexpr uint32_t KV_HID_PACKET_PAYLOAD = 61;
constexpr uint8_t KV_HID_MORE = 0x20;
constexpr uint8_t KV_HID_BUSY_OR_ERROR = 0xC3;
constexpr uint8_t KV_HID_RESEND = 0xC4;

class CKvHidPacketAssembler {
public:
    enum class Step { More, Done, Busy, Resend, Failed };

    // limit: the most answer bytes accepted; a longer answer fails as malformed.
    explicit CKvHidPacketAssembler(uint32_t limit) : limit_(limit) {}

    // One received packet of `received` bytes.
    Step Feed(const uint8_t* packet, uint32_t received);
    // After Failed: KV_ERR_LINK_MALFORMED or KV_ERR_LINK_CODE_BASE + the token's code.
    uint32_t Error() const { return error_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    void Reset();

private:
    Step Fail(uint32_t error);

    uint32_t limit_;
    std::vector<uint8_t> data_;
    uint32_t packets_ = 0;
    uint8_t lastSeq_ = 0;
    uint32_t error_ = 0;
};

}  // namespace KvUsb
