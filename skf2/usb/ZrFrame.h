#pragma once
// The family's two framings as pure functions over buffers, so that they can be checked and
// fuzzed without a device.
//
// Bulk: a command goes out behind a 16-byte header (01, length low, length high, 13 zeros);
// the reply comes back bare, data then SW1 SW2; a reply of the single byte 60 means busy.
// HID: a command goes out behind [01, n] (n <= 14), [02, n] (n <= 240) or [02, 00, n hi, n lo]
// in a SET_REPORT; the reply comes back in a GET_REPORT as [length hi, length lo, data, SW1,
// SW2] where length counts the data and the status word; 00 01 60 means busy.

#include <cstddef>
#include <cstdint>

constexpr size_t ZR_BULK_FRAME = 8192;
constexpr size_t ZR_BULK_HEADER = 16;
constexpr size_t ZR_HID_FRAME = 4096;
constexpr uint8_t ZR_BUSY = 0x60;

// The bulk frame of a command into `frame` (ZR_BULK_FRAME bytes); its length, or -1 when the
// command does not fit.
int zr_bulk_frame(const uint8_t* command, int length, uint8_t* frame);
bool zr_bulk_is_busy(const uint8_t* reply, int received);

// The reply length the card will send for a command, read from the command's shape (short or
// extended Lc and Le); -1 for a command of no known shape.
int zr_hid_expected_le(const uint8_t* command, int length);
// The HID frame of a command into `frame` (ZR_HID_FRAME bytes); its length, or -1 when the
// command has no known shape or does not fit. `getLength` receives the GET_REPORT length to
// ask for the reply: the expected reply plus 5, at least 16, at most the frame.
int zr_hid_frame(const uint8_t* command, int length, uint8_t* frame, uint16_t* getLength);
bool zr_hid_is_busy(const uint8_t* reply, int received);

// A received reply of either framing: copies the data (at most `capacity` bytes) and returns
// the status word, or -300 for a reply shorter than its status word, a length field beyond
// what was received, or more data than the capacity.
int64_t zr_bulk_parse_reply(const uint8_t* frame, int received, uint8_t* reply, uint16_t capacity,
                            uint16_t* replyLength);
int64_t zr_hid_parse_reply(const uint8_t* frame, int received, uint8_t* reply, uint16_t capacity,
                           uint16_t* replyLength);
