#pragma once
// A test client of the second token family's two USB framings (tests/sim/README.md), written
// from their byte layouts and independent of the second driver: it lists, opens and talks to a
// device with the libusb calls a driver of the family makes (device list, descriptors, bus
// number and address, active configuration, kernel-driver detach, configuration, interface
// claim, bulk transfers or HID class requests). Busy answers are read past (bounded); time-outs
// are finite.

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KvSim2Ids.h"
#include "KvSimHidClient.h"
#include "KvSimWire.h"

namespace KvSim {

enum class EnSim2Transport { kBulk, kHid };

// The name a driver of the family gives a device: "zric-VVVV-PPPP-BUS-ADDRESS".
std::string Sim2DeviceName(libusb_device* dev);

class CKvSim2Client {
public:
    CKvSim2Client();  // its own libusb context
    ~CKvSim2Client();
    CKvSim2Client(const CKvSim2Client&) = delete;
    CKvSim2Client& operator=(const CKvSim2Client&) = delete;

    // The names of the devices with this vendor id and product 0001 or 0013, in list order.
    std::vector<std::string> List(uint16_t vid = kSim2Vendor);
    // Opens a device by its name, or the device at a port ("bus-port..."), as a driver does:
    // the bulk endpoints of the first interface that has both (bulk framing), open, detach the
    // kernel driver of interface 0 (result ignored), configuration 1 when unconfigured, claim
    // interface 0. 0 or a libusb error (LIBUSB_ERROR_NOT_FOUND for no such device).
    int Open(const std::string& name);
    int OpenAtPort(const std::string& port);
    void Close();
    EnSim2Transport Transport() const { return transport_; }

    // One command in one frame and its answer (data and status word), busy answers read past.
    BlkSimAnswerTag Transmit(const Bytes& apdu);
    // The same, then GET RESPONSE while the card answers 61xx, as the driver's exchange does.
    BlkSimAnswerTag Exchange(const Bytes& apdu);
    // The 15-byte serial record (bulk: its own request; HID: the serial command's 13 bytes and
    // status word). 0 or a libusb error.
    int SerialRecord(Bytes* record);

    // Raw transfers for framing tests.
    int Out(const Bytes& data);
    int In(size_t length, Bytes* data, unsigned timeoutMs = 3000);
    int SetReport(const Bytes& report);
    int GetReport(size_t length, Bytes* report, unsigned timeoutMs = 3000);

    int BusySeen() const { return busy_; }
    libusb_context* Context() const { return ctx_; }
    libusb_device_handle* Handle() const { return handle_; }

private:
    int OpenDevice(libusb_device* dev);
    BlkSimAnswerTag BulkTransmit(const Bytes& apdu);
    BlkSimAnswerTag HidTransmit(const Bytes& apdu);

    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    EnSim2Transport transport_ = EnSim2Transport::kBulk;
    uint8_t epOut_ = 0;
    uint8_t epIn_ = 0;
    int busy_ = 0;
};

// The HID framing of a command: its header and the command.
Bytes Sim2HidFrame(const Bytes& apdu);
// The expected answer length of a command by its shape (-1 for no known shape), as the HID
// framing asks the device for max(Le + 5, 16) bytes.
int Sim2ExpectedLength(const Bytes& apdu);
// The bulk framing: the 16-byte header and the command.
Bytes Sim2BulkFrame(const Bytes& apdu);

}  // namespace KvSim
