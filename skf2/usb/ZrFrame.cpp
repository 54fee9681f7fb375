/*
 * Turns a command into the bytes of one transfer and splits a received frame into data and status
 * word, keeping no state and doing no I/O. The busy test has to come before the parser: both
 * parsers reject a busy answer, as it has no room for a status word.
 */
#include "skf2/usb/ZrFrame.h"

#include <cstring>

#include "skf2/usb/ZrTransport.h"

namespace {

// Copies `dataLen` data bytes and reads the status word behind them.
int64_t TakeReply(const uint8_t* data, int dataLen, uint8_t* reply, uint16_t capacity,
                  uint16_t* replyLength) {
    // The caller must have made sure that two status bytes follow the data. A reply that is too
    // long is refused before anything is copied or stored.
    if (dataLen < 0 || dataLen > capacity || (dataLen > 0 && reply == nullptr)) {
        return ZR_ERR_TRANSPORT;
    }
    if (dataLen > 0) {
        memcpy(reply, data, static_cast<size_t>(dataLen));
    }
    if (replyLength != nullptr) {
        *replyLength = static_cast<uint16_t>(dataLen);
    }
    // Bytes 90 00 give 0x9000; a status word is never negative, so it cannot be confused with an
    // error code.
    return (int64_t{data[dataLen]} << 8) | data[dataLen + 1];
}

}  // namespace

int zr_bulk_frame(const uint8_t* command, int length, uint8_t* frame) {
    // The largest command is 8192 - 16 = 8176 bytes.
    if (command == nullptr || length < 0 ||
        static_cast<size_t>(length) + ZR_BULK_HEADER > ZR_BULK_FRAME) {
        return -1;
    }
    memset(frame, 0, ZR_BULK_HEADER);
    frame[0] = 0x01;
    frame[1] = static_cast<uint8_t>(length & 0xff);
    frame[2] = static_cast<uint8_t>(length >> 8);
    memcpy(frame + ZR_BULK_HEADER, command, static_cast<size_t>(length));
    return length + static_cast<int>(ZR_BULK_HEADER);
}

bool zr_bulk_is_busy(const uint8_t* reply, int received) {
    return received == 1 && reply[0] == ZR_BUSY;
}

int zr_hid_expected_le(const uint8_t* b, int n) {
    if (b == nullptr || n < 5) {
        return -1;
    }
    if (n == 5) {
        return b[4];
    }
    // Short forms are tried before extended ones. With n = 7, b[4] = 2 means two data bytes, b[4]
    // = 1 one data byte and Le, and b[4] = 0 falls through to the extended form.
    if (n == b[4] + 5) {
        return 0;
    }
    if (n == b[4] + 6) {
        return b[n - 1];
    }
    if (n < 7) {
        return -1;
    }
    if (n == 7) {
        return (b[5] << 8) | b[6];
    }
    // For 256 data bytes b[5], b[6] are 01 00: n is 263 without Le and 265 with it.
    const int lc = (b[5] << 8) | b[6];
    if (n == lc + 7) {
        return 0;
    }
    if (n == lc + 9) {
        return (b[n - 2] << 8) | b[n - 1];
    }
    return -1;
}

int zr_hid_frame(const uint8_t* command, int length, uint8_t* frame, uint16_t* getLength) {
    const int le = zr_hid_expected_le(command, length);
    if (le < 0) {
        return -1;
    }
    int header;
    if (length <= 14) {
        frame[0] = 0x01;
        frame[1] = static_cast<uint8_t>(length);
        header = 2;
    } else if (length <= 240) {
        // A length of 200 goes out as 02 C8, one of 300 as 02 00 01 2C.
        frame[0] = 0x02;
        frame[1] = static_cast<uint8_t>(length);
        header = 2;
    } else {
        frame[0] = 0x02;
        frame[1] = 0x00;
        frame[2] = static_cast<uint8_t>(length >> 8);
        frame[3] = static_cast<uint8_t>(length & 0xff);
        header = 4;
    }
    if (static_cast<size_t>(header + length) > ZR_HID_FRAME) {
        return -1;
    }
    memcpy(frame + header, command, static_cast<size_t>(length));
    // Le 0 asks for 16 bytes, Le 15 for 20.
    int ask = le + 5 < 16 ? 16 : le + 5;
    if (ask > static_cast<int>(ZR_HID_FRAME)) {
        ask = static_cast<int>(ZR_HID_FRAME);
    }
    *getLength = static_cast<uint16_t>(ask);
    return header + length;
}

bool zr_hid_is_busy(const uint8_t* reply, int received) {
    return received >= 3 && reply[0] == 0x00 && reply[1] == 0x01 && reply[2] == ZR_BUSY;
}

int64_t zr_bulk_parse_reply(const uint8_t* frame, int received, uint8_t* reply, uint16_t capacity,
                            uint16_t* replyLength) {
    if (received < 2) {
        return ZR_ERR_TRANSPORT;
    }
    return TakeReply(frame, received - 2, reply, capacity, replyLength);
}

int64_t zr_hid_parse_reply(const uint8_t* frame, int received, uint8_t* reply, uint16_t capacity,
                           uint16_t* replyLength) {
    if (received < 4) {
        return ZR_ERR_TRANSPORT;
    }
    const int m = (frame[0] << 8) | frame[1];
    // Bytes received beyond the counted ones are ignored: 00 04 AA BB 90 00 has m = 4, so two data
    // bytes and status 0x9000.
    if (m < 2 || m + 2 > received) {
        return ZR_ERR_TRANSPORT;
    }
    return TakeReply(frame + 2, m - 2, reply, capacity, replyLength);
}
