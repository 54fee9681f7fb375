// The exchange entry points: each dispatches to the transport stored in the connection.
#include "skf2/usb/ZrTransport.h"

// An entry without an exchange function fails here. h->usb is not looked at, because both
// transports test it themselves before any transfer.
int64_t zr_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                    uint16_t replyCapacity, uint16_t* replyLength) {
    if (h == nullptr || h->dev == nullptr || h->dev->apdu == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    return h->dev->apdu(h, command, length, reply, replyCapacity, replyLength);
}

// The capacity is a constant, not the caller's real size: a buffer shorter than 8190 bytes could
// be written past its end.
int64_t ZQ_APDUT0(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                  uint16_t* replyLength) {
    return zr_transmit(h, command, length, reply, ZR_REPLY_MAX, replyLength);
}

int ZQ_Get_SN(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]) {
    if (h == nullptr || h->dev == nullptr || h->dev->serial == nullptr || record == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    return h->dev->serial(h, record);
}

// Bypasses the stored function pointer, so the handle must belong to a bulk token, whose entry has
// endpoints.
int64_t ZQ_APDUT0_bulk_zric(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                            uint16_t* replyLength) {
    return zr_bulk_transmit(h, command, length, reply, ZR_REPLY_MAX, replyLength);
}

// A HID reply frame has 4096 bytes, so at most 4092 data bytes return.
int64_t ZQ_APDUT0_hid_zric(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                           uint16_t* replyLength) {
    return zr_hid_transmit(h, command, length, reply, ZR_REPLY_MAX, replyLength);
}
