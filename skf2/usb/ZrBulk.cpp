// The bulk variant: commands behind a 16-byte header on the OUT endpoint, bare replies on the
// IN endpoint.
#include <cstring>

#include "skf2/base/Skf2Wipe.h"
#include "skf2/usb/ZrFamily.h"
#include "skf2/usb/ZrFrame.h"

namespace {

bool Write(zr_handle* h, uint8_t* data, int length) {
    int sent = 0;
    return libusb_bulk_transfer(h->usb, h->dev->endpointOut, data, length, &sent,
                                ZR_TRANSFER_TIMEOUT_MS) == 0 &&
           sent == length;
}

// Reads one reply, asking again while the token answers busy; the bytes read, or -1.
int ReadReply(zr_handle* h, uint8_t* frame) {
    CZrBusyWait busy(h);
    do {
        int got = 0;
        if (libusb_bulk_transfer(h->usb, h->dev->endpointIn, frame, ZR_BULK_FRAME, &got,
                                 ZR_TRANSFER_TIMEOUT_MS) != 0) {
            return -1;
        }
        if (!zr_bulk_is_busy(frame, got)) {
            return got;
        }
    } while (busy.Again());
    return -1;
}

bool Connected(const zr_handle* h) {
    return h != nullptr && h->usb != nullptr && h->dev != nullptr;
}

}  // namespace

int64_t zr_bulk_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                         uint16_t replyCapacity, uint16_t* replyLength) {
    if (!Connected(h)) {
        return ZR_ERR_TRANSPORT;
    }
    // Both frames may carry secrets (PIN values, keys): wiped when they go.
    Skf2Secret<ZR_BULK_FRAME> out;
    const int n = zr_bulk_frame(command, length, out.b);
    if (n < 0 || !Write(h, out.b, n)) {
        return ZR_ERR_TRANSPORT;
    }
    Skf2Secret<ZR_BULK_FRAME> in;
    const int got = ReadReply(h, in.b);
    if (got < 0) {
        return ZR_ERR_TRANSPORT;
    }
    return zr_bulk_parse_reply(in.b, got, reply, replyCapacity, replyLength);
}

int ZQ_Get_SN_bulk_zric(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]) {
    if (!Connected(h) || record == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    // The record comes bare, after busy replies like any answer.
    uint8_t request[ZR_BULK_HEADER] = {0x00, 0x01};
    uint8_t in[ZR_BULK_FRAME];
    if (!Write(h, request, sizeof(request)) ||
        ReadReply(h, in) != static_cast<int>(ZR_SERIAL_RECORD_LEN)) {
        return ZR_ERR_TRANSPORT;
    }
    memcpy(record, in, ZR_SERIAL_RECORD_LEN);
    return 0;
}
