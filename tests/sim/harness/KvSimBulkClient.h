#pragma once
// Test clients of the transports beside the HID packets, written from the framings' byte
// layouts and independent of the product's transport code: sized HID reports (variant 1),
// CCID message blocks, and both mass-storage command sets in the Bulk-Only Transport. Each
// follows the token's busy answers (bounded) and returns the reassembled answer.

#include <libusb.h>

#include <cstdint>
#include <string>

#include "KvSimHidClient.h"
#include "KvSimWire.h"

namespace KvSim {

enum class EnSimTransport { kSized, kCcid, kScsiDefault, kScsiRedodazor };

class CKvSimBulkClient {
public:
    explicit CKvSimBulkClient(EnSimTransport transport);
    ~CKvSimBulkClient();
    CKvSimBulkClient(const CKvSimBulkClient&) = delete;
    CKvSimBulkClient& operator=(const CKvSimBulkClient&) = delete;

    int Open(const std::string& port);
    // One command and its answer (data and status word).
    BlkSimAnswerTag Transmit(const Bytes& apdu);
    // The receive-only form: the answer to reset, raw.
    BlkSimAnswerTag Receive();

    // Raw transfers for framing tests.
    int Out(const Bytes& data);
    int In(size_t length, Bytes* data, unsigned timeoutMs = 3000);
    int SetReport(const Bytes& frame);
    int GetReport(Bytes* frame);

    int BusySeen() const { return busy_; }
    int ChainedSeen() const { return chained_; }

private:
    BlkSimAnswerTag Sized(uint8_t command, const Bytes& payload);
    BlkSimAnswerTag Ccid(const Bytes* apdu);
    BlkSimAnswerTag Scsi(const Bytes* apdu);
    int ScsiCommand(const Bytes& cb, bool in, Bytes* data, size_t length);

    EnSimTransport transport_;
    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    int busy_ = 0;
    int chained_ = 0;
};

// Frames and blocks as the host builds them.
Bytes SizedFrame(uint8_t command, const Bytes& payload);
Bytes CcidXfrBlock(const Bytes& apdu, uint8_t seq, uint16_t level = 0);
Bytes ScsiCbw(const Bytes& cb, uint32_t length, bool in, uint32_t tag);

}  // namespace KvSim
