/*
 * Builds a card command as a chain of appends into a fixed buffer, then hands it to
 * ZQ_Application_Manager. The constructor lays down the four header bytes, the appends follow in
 * wire order and Send comes last. A failed append sets a flag that nothing clears, so a chain
 * needs no checks between its steps: later appends add nothing and Send returns -1.
 */
#include "skf2/apdu/Skf2Command.h"

#include <cstring>

#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/base/Skf2Wipe.h"

CSkf2Command::CSkf2Command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    buf_[0] = cla;
    buf_[1] = ins;
    buf_[2] = p1;
    buf_[3] = p2;
    len_ = 4;
}

CSkf2Command::~CSkf2Command() {
    // Bytes past len_ were never written, so wiping len_ bytes covers the whole command.
    Skf2Wipe(buf_, len_);
}

CSkf2Command& CSkf2Command::Byte(uint8_t b) {
    return Bytes(&b, 1);
}

CSkf2Command& CSkf2Command::Bytes(const uint8_t* data, size_t n) {
    // len_ never exceeds the buffer size, so the subtraction cannot wrap, whereas len_ + n could
    // for a huge n. Null data passes when n is 0, which allows an empty data field.
    if (n > sizeof(buf_) - len_ || (data == nullptr && n > 0)) {
        return Refuse();
    }
    if (n > 0 && !refused_) {
        memcpy(buf_ + len_, data, n);
        len_ += n;
    }
    return *this;
}

CSkf2Command& CSkf2Command::Reversed(const uint8_t* data, size_t n) {
    if (n > sizeof(buf_) - len_ || (data == nullptr && n > 0)) {
        return Refuse();
    }
    for (size_t i = 0; i < n && !refused_; ++i) {
        buf_[len_++] = data[n - 1 - i];
    }
    return *this;
}

CSkf2Command& CSkf2Command::ExtendedLc(size_t n) {
    if (n > 0xFFFF) {
        return Refuse();
    }
    // The leading 00 marks the extended form: 256 becomes 00 01 00.
    const uint8_t field[] = {0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return Bytes(field, sizeof(field));
}

CSkf2Command& CSkf2Command::ExtendedLe(size_t n) {
    if (n > 0xFFFF) {
        return Refuse();
    }
    const uint8_t field[] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return Bytes(field, sizeof(field));
}

CSkf2Command& CSkf2Command::Refuse() {
    refused_ = true;
    return *this;
}

int CSkf2Command::Send(zr_handle* h, uint8_t* reply, uint16_t replyCapacity, uint8_t* status) {
    if (refused_ || (reply == nullptr && replyCapacity > 0)) {
        return -1;
    }
    // len_ is at most 1024, so the cast to 16 bits loses nothing.
    return ZQ_Application_Manager(h, static_cast<uint16_t>(len_), buf_, reply, replyCapacity,
                                  status);
}

int CSkf2Command::Send(zr_handle* h, uint8_t* status) {
    uint8_t dropped[SKF2_DROPPED_REPLY];
    const int rc = Send(h, dropped, sizeof(dropped), status);
    Skf2Wipe(dropped, sizeof(dropped));
    return rc;
}

int Skf2SendData(zr_handle* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t lc,
                 const uint8_t* data, uint8_t* status) {
    CSkf2Command c(cla, ins, p1, p2);
    c.Byte(lc).Bytes(data, lc);
    return c.Send(h, status);
}

int Skf2SendForReply(zr_handle* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t le,
                     uint8_t* reply, uint8_t* status) {
    CSkf2Command c(cla, ins, p1, p2);
    c.Byte(le);
    return c.Send(h, reply, Skf2ShortLe(le), status);
}
