// The HID variant: commands in SET_REPORT, replies in GET_REPORT, both as feature report 1 on
// the control endpoint.
#include <cstring>

#include "skf2/base/Skf2Wipe.h"
#include "skf2/usb/ZrFamily.h"
#include "skf2/usb/ZrFrame.h"

namespace {

constexpr uint8_t kSetReportType = 0x21;  // class request to the interface, host to device
constexpr uint8_t kGetReportType = 0xA1;
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kGetReport = 0x01;
constexpr uint16_t kFeatureReport1 = 0x0301;

// Fetches one reply, asking again while the token answers busy; the bytes read, or -1.
int ReadReply(zr_handle* h, uint8_t* frame, uint16_t ask) {
    CZrBusyWait busy(h);
    do {
        const int got = libusb_control_transfer(h->usb, kGetReportType, kGetReport, kFeatureReport1,
                                                0, frame, ask, ZR_TRANSFER_TIMEOUT_MS);
        if (got < 0) {
            return -1;
        }
        if (!zr_hid_is_busy(frame, got)) {
            return got;
        }
    } while (busy.Again());
    return -1;
}

constexpr uint8_t kSerialCommand[] = {0x80, 0xFC, 0x00, 0x00, 0x0F};
constexpr uint16_t kSerialText = 13;

}  // namespace

int64_t zr_hid_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                        uint16_t replyCapacity, uint16_t* replyLength) {
    if (h == nullptr || h->usb == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    // Both frames may carry secrets (PIN values, keys): wiped when they go.
    Skf2Secret<ZR_HID_FRAME> out;
    uint16_t ask = 0;
    const int n = zr_hid_frame(command, length, out.b, &ask);
    if (n < 0 ||
        libusb_control_transfer(h->usb, kSetReportType, kSetReport, kFeatureReport1, 0, out.b,
                                static_cast<uint16_t>(n), ZR_TRANSFER_TIMEOUT_MS) < 0) {
        return ZR_ERR_TRANSPORT;
    }
    Skf2Secret<ZR_HID_FRAME> in;
    const int got = ReadReply(h, in.b, ask);
    if (got < 0) {
        return ZR_ERR_TRANSPORT;
    }
    return zr_hid_parse_reply(in.b, got, reply, replyCapacity, replyLength);
}

int ZQ_Get_SN_hid_zric(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]) {
    if (record == nullptr) {
        return ZR_ERR_TRANSPORT;
    }
    uint8_t text[kSerialText];
    uint16_t got = 0;
    const int64_t sw =
        zr_hid_transmit(h, kSerialCommand, sizeof(kSerialCommand), text, sizeof(text), &got);
    if (sw < 0 || got != kSerialText) {
        return ZR_ERR_TRANSPORT;
    }
    memcpy(record, text, kSerialText);
    record[kSerialText] = static_cast<uint8_t>(sw >> 8);
    record[kSerialText + 1] = static_cast<uint8_t>(sw);
    return 0;
}
