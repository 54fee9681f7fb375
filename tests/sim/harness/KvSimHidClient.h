#pragma once
// A small test client that speaks the token's HID framing through libusb (in the tests: the
// stand-in), written from the framing's byte layout and independent of the product's
// transport code: 64-byte feature reports with report id 0x21, a header byte (sequence
// number, 0x20 for more; answers may be C3 busy/error or C4 resend) and a length byte.

#include <libusb.h>

#include <cstdint>
#include <string>

#include "KvSimWire.h"

namespace KvSim {

// Results of an exchange besides 0 and the (negative) libusb errors.
constexpr int kClientErrorPacket = 0x1000;  // | the code of a C3 01 error packet
constexpr int kClientMalformed = 0x2000;    // an answer packet breaking the framing
// Every client's bound on one USB transfer, and on the busy answers of a card that never
// finishes, which fail the test instead of hanging it.
constexpr unsigned kClientTransferMs = 3000;
constexpr int kClientMaxBusy = 100000;

struct BlkSimAnswerTag {
    int rc = 0;
    Bytes data;
    uint16_t sw = 0;
};

class CKvSimHidClient {
public:
    CKvSimHidClient();  // its own libusb context
    ~CKvSimHidClient();
    CKvSimHidClient(const CKvSimHidClient&) = delete;
    CKvSimHidClient& operator=(const CKvSimHidClient&) = delete;

    // Opens the device at a port ("bus-port.port...") and claims its interface 0 after
    // detaching the kernel driver. With claim false the interface stays unclaimed.
    int Open(const std::string& port, bool claim = true);
    void Close();

    // Raw packets: header, payload (up to 61 bytes) and the packet read back (64 bytes).
    int WritePacket(uint8_t header, const Bytes& payload);
    int ReadPacket(Bytes* packet, unsigned timeoutMs = 3000);
    // One command in packets and its reassembled answer. Busy packets are read past, a
    // resend packet makes the command go again.
    BlkSimAnswerTag Transmit(const Bytes& apdu);
    // The receive-only packet and the raw bytes that answer it.
    BlkSimAnswerTag Receive();
    // Reads the answer of a command still pending (nothing is sent), past busy packets.
    BlkSimAnswerTag Poll();

    int BusySeen() const { return busy_; }
    int ResendSeen() const { return resend_; }
    libusb_context* Context() const { return ctx_; }
    libusb_device_handle* Handle() const { return handle_; }

private:
    int SendCommand(const Bytes& apdu);
    BlkSimAnswerTag ReadAnswer(bool* resend);
    static BlkSimAnswerTag SplitStatus(BlkSimAnswerTag answer);

    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    int busy_ = 0;
    int resend_ = 0;
};

// The libusb device at a port of the context's list, with a reference; null when absent.
libusb_device* FindDeviceAtPort(libusb_context* ctx, const std::string& port);
// Opens the device at a port and, with claim, claims interface 0 after detaching its kernel
// driver; *handle is null when the device could not be opened.
int OpenAtPort(libusb_context* ctx, const std::string& port, bool claim,
               libusb_device_handle** handle);

}  // namespace KvSim
