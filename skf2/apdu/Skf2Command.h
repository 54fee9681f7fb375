#pragma once
// Assembles one command APDU and sends it through ZQ_Application_Manager. Every append checks
// the room left, and a command that overflowed is never sent: Send then returns -1 without
// touching the status. The buffer is wiped when the command goes (commands carry PIN values
// and keys).

#include <cstddef>
#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// The largest command any operation of the driver assembles.
constexpr size_t SKF2_COMMAND_MAX = 1024;
// Replies that the builders drop land in a buffer of this size.
constexpr uint16_t SKF2_DROPPED_REPLY = 272;

class CSkf2Command {
public:
    CSkf2Command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    ~CSkf2Command();
    CSkf2Command(const CSkf2Command&) = delete;
    CSkf2Command& operator=(const CSkf2Command&) = delete;

    CSkf2Command& Byte(uint8_t b);
    CSkf2Command& Bytes(const uint8_t* data, size_t n);
    // The bytes in the opposite order (RSA numbers travel least significant byte first).
    CSkf2Command& Reversed(const uint8_t* data, size_t n);
    // An extended length field: three bytes 00 hi lo (Lc) or two bytes hi lo (Le).
    CSkf2Command& ExtendedLc(size_t n);
    CSkf2Command& ExtendedLe(size_t n);
    // Marks the command as one that must not be sent (a length that does not fit its field).
    CSkf2Command& Refuse();

    // Sends with the reply to the caller's buffer of `replyCapacity` bytes.
    int Send(zr_handle* h, uint8_t* reply, uint16_t replyCapacity, uint8_t* status);
    // Sends with the reply dropped: only the status reaches the caller.
    int Send(zr_handle* h, uint8_t* status);

    const uint8_t* data() const { return buf_; }
    size_t size() const { return len_; }

private:
    uint8_t buf_[SKF2_COMMAND_MAX];
    size_t len_ = 0;
    bool refused_ = false;
};

// The reply capacity a one-byte Le asks for (0 means 256).
inline uint16_t Skf2ShortLe(uint8_t le) {
    return le == 0 ? 256 : le;
}

// The two commonest shapes: header, Lc and data with the reply dropped (Lc 0 sends the
// header and 00); header and Le with the reply to the caller.
int Skf2SendData(zr_handle* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t lc,
                 const uint8_t* data, uint8_t* status);
int Skf2SendForReply(zr_handle* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t le,
                     uint8_t* reply, uint8_t* status);
