#pragma once
// USB transport of the second token family.
//
// Tokens of the family carry the vendor id SKF2_USB_VENDOR_ID (a build setting; a build without
// it, 0, recognises no device) and product id 0x0001 (bulk variant) or 0x0013 (HID variant,
// feature reports on the control endpoint). Each is named "zric-<vid>-<pid>-<bus>-<address>"
// (hex ids, decimal bus and address), recomputed at every listing; the name is the only key by
// which a token is opened. A caller opens a connection (zr_connect_device), exchanges any number of
// APDUs (ZQ_APDUT0) and serial records (ZQ_Get_SN), and closes it (zr_disconnect_device); nothing
// is kept between connections but libusb's initialisation. The transport takes no lock: the
// driver's callers serialise a user's access (Skf2Lock.h), and between the programs of all users
// the claim of the token's interface decides, which the kernel gives to one handle at a time.
//
// Results: 0 success; -1 a failure to initialise, enumerate or open; -300 (ZR_ERR_TRANSPORT) a
// failed transfer, a malformed reply, a command the transport cannot carry, or a list buffer
// too small. An APDU exchange returns the status word SW1 * 256 + SW2 and hands out the reply's
// data without it. Every transfer has a time-out of a few seconds, and a token that keeps
// answering busy is given up after a bounded time.

#include <libusb.h>

#include <cstddef>
#include <cstdint>

#include "skf2/base/Skf2Export.h"

constexpr uint16_t ZR_VENDOR_ID = SKF2_USB_VENDOR_ID;
constexpr uint16_t ZR_PID_BULK = 0x0001;
constexpr uint16_t ZR_PID_HID = 0x0013;
constexpr uint8_t ZR_TRANSPORT_BULK = 1;
constexpr uint8_t ZR_TRANSPORT_HID = 2;

constexpr int ZR_ERR_TRANSPORT = -300;
// The driver's own opening (zr_open_device): the token's interface stayed held by another
// program's handle.
constexpr int ZR_ERR_BUSY = -2;
constexpr int ZR_MAX_DEVICES = 4;  // the list holds the first four tokens of the family
constexpr size_t ZR_NAME_MAX = 256;
constexpr size_t ZR_SERIAL_RECORD_LEN = 15;
// The most reply data a transport carries (the bulk frame less the status word); what
// ZQ_APDUT0's reply buffer must hold.
constexpr uint16_t ZR_REPLY_MAX = 8190;

struct zr_handle;

// An APDU exchange of one transport, bounded by the reply buffer's capacity: a reply with more
// data is a transport failure.
typedef int64_t (*zr_apdu_fn)(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                              uint16_t replyCapacity, uint16_t* replyLength);
typedef int (*zr_serial_fn)(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]);

// One listed or opened token.
struct zr_device {
    libusb_device* device;  // referenced by the open handle while connected
    char name[ZR_NAME_MAX];
    uint8_t endpointOut;  // bulk endpoints, 0 until found (HID needs none)
    uint8_t endpointIn;
    zr_apdu_fn apdu;
    zr_serial_fn serial;
    uint8_t type;  // ZR_TRANSPORT_BULK or ZR_TRANSPORT_HID
};

// How long one exchange waits out a token that keeps answering busy: a few seconds, longer
// for the card's slow commands (CZrPatience).
constexpr unsigned int ZR_BUSY_WAIT_MS = 5000;
constexpr unsigned int ZR_SLOW_BUSY_WAIT_MS = 60000;

// A connection; the caller owns it from zr_connect_device to zr_disconnect_device.
struct zr_handle {
    libusb_device_handle* usb;
    zr_device* dev;
    unsigned int busyWaitMs;  // the busy wait of its exchanges; 0: ZR_BUSY_WAIT_MS
};

// Lets the connection's exchanges wait out busy answers for `ms` during a scope: for a card
// command that keeps the card busy long (making an RSA key pair takes a card seconds).
class CZrPatience {
public:
    CZrPatience(zr_handle* h, unsigned int ms) : h_(h), was_(h != nullptr ? h->busyWaitMs : 0) {
        if (h_ != nullptr) {
            h_->busyWaitMs = ms;
        }
    }
    ~CZrPatience() {
        if (h_ != nullptr) {
            h_->busyWaitMs = was_;
        }
    }
    CZrPatience(const CZrPatience&) = delete;
    CZrPatience& operator=(const CZrPatience&) = delete;

private:
    zr_handle* h_;
    unsigned int was_;
};

// libusb's initialisation, once per process (0, or -1 when libusb_init fails); listing and
// opening call it. zr_io_finalize shuts libusb down again.
SKF2_EXPORT int zr_io_initialize(void);
SKF2_EXPORT int zr_io_finalize(void);

// The first bulk OUT and IN endpoints of the first interface (first alternate setting) that
// has both; 0 or -1.
SKF2_EXPORT int get_endpoint(libusb_device* device, uint8_t* out, uint8_t* in);

// The names of the attached tokens (at most four), each NUL-terminated, then one more NUL.
// A null buffer stores the size needed plus 16; a buffer smaller than needed stores the size
// needed and gives -300; otherwise the bytes written are stored. 0, -1 or -300.
SKF2_EXPORT int zr_get_device_list(char* names, size_t* size);

// Opens the token of that name, claims interface 0; 0 or -1 (nothing stays allocated).
SKF2_EXPORT int zr_connect_device(const char* name, zr_handle** handle);
// The driver's own way to open: as zr_connect_device, but a token whose interface another
// program holds (the kernel gives it to one handle at a time) is asked again until
// `deadlineMs` (Skf2NowMs) and then answers ZR_ERR_BUSY: a token in use, not one that is gone.
int zr_open_device(const char* name, zr_handle** handle, int64_t deadlineMs);
// Releases the interface, closes and frees the connection; 0.
SKF2_EXPORT int zr_disconnect_device(zr_handle* handle);

// One APDU over the connection's transport; `reply` must hold ZR_REPLY_MAX bytes.
SKF2_EXPORT int64_t ZQ_APDUT0(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                              uint16_t* replyLength);
// The 15-byte serial record; 0 or -300.
SKF2_EXPORT int ZQ_Get_SN(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]);

// The two transports' exchanges and serial records, as ZQ_APDUT0 and ZQ_Get_SN.
SKF2_EXPORT int64_t ZQ_APDUT0_bulk_zric(zr_handle* h, const uint8_t* command, int16_t length,
                                        uint8_t* reply, uint16_t* replyLength);
SKF2_EXPORT int64_t ZQ_APDUT0_hid_zric(zr_handle* h, const uint8_t* command, int16_t length,
                                       uint8_t* reply, uint16_t* replyLength);
SKF2_EXPORT int ZQ_Get_SN_bulk_zric(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]);
SKF2_EXPORT int ZQ_Get_SN_hid_zric(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]);

// The driver's own way to exchange: as ZQ_APDUT0, with the reply buffer's capacity.
int64_t zr_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                    uint16_t replyCapacity, uint16_t* replyLength);
// The transports' exchanges with a capacity, stored in the device entries.
int64_t zr_bulk_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                         uint16_t replyCapacity, uint16_t* replyLength);
int64_t zr_hid_transmit(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                        uint16_t replyCapacity, uint16_t* replyLength);
