#pragma once
// The two USB framings of the second token family.
//
// Bulk (product 0x0001): the host writes a 16-byte header and the command to the OUT endpoint
// (byte 0 01, bytes 1 and 2 the command length little-endian, the rest zero) and reads the
// card's answer raw, data then status word, from the IN endpoint; a single byte 60 means busy.
// The header 00 01 and fourteen zero bytes asks for the 15-byte serial record (the card's serial
// command 80 FC 00 00 0F and its answer).
//
// HID (product 0x0013): HID class requests on the control endpoint with feature report 1
// (wValue 0x0301). SET_REPORT carries a header and the command: [01 n] up to 14 bytes, [02 n]
// up to 240, [02 00 n-high n-low] beyond; GET_REPORT returns [length-high length-low data SW1
// SW2] (length counting data and status word), zero-padded to the length asked for; 00 01 60
// means busy.
//
// A frame the device cannot read is answered 6F 00. A bulk read or a GET_REPORT with nothing
// asked times out or stalls.

#include "KvSimLink.h"

namespace KvSim {

class CKvSim2BulkLink : public CKvSimLink {
public:
    using CKvSimLink::CKvSimLink;
    int BulkOut(uint64_t client, const Bytes& data) override;
    int BulkIn(uint64_t client, size_t length, Bytes* data) override;

private:
    uint32_t malformed_ = 0;  // the malformed fault of the held answer
};

class CKvSim2HidLink : public CKvSimLink {
public:
    using CKvSimLink::CKvSimLink;
    int SetReport(uint64_t client, uint8_t id, const Bytes& report) override;
    int GetReport(uint64_t client, uint8_t id, size_t length, Bytes* report) override;

private:
    uint32_t malformed_ = 0;
};

}  // namespace KvSim
