#pragma once
// USB device objects: one object per accepted interface of a token (HID, CCID or mass
// storage), created by the device manager when the token arrives.
//
// An object keeps its libusb device alive for as long as it is referenced (each reference also
// holds a libusb reference). Open claims the object's interface, on a libusb handle that it opens
// first when it has none; Unclaim gives the interface back and keeps the handle, so that the next
// Open only claims again (the same device file stays open, as any number of processes may keep
// it; only the claim is exclusive), and Close gives it back and closes the handle. Between holds
// of a token's lock the interface is free for other processes. An interface that another program
// holds claimed (another user's process in its own hold, root, a sandbox; the kernel's claim is
// the arbiter between them and the doorway keeps their turns, KvUsbDoorway.h) is waited for,
// within what the call may still wait (KvUsbWaitBudget.h) and the calling thread's bound on waits
// (KvLinkAnswer.h); Open then answers KV_ERR_DEV_BUSY and keeps the handle. The kernel driver
// leaves only the interface the object claims, for as long as it is claimed. Objects never close
// a handle on destruction: whoever opened an object closes it before releasing it.
//
// Write and Read move one unit of the interface's kind (a feature report, a CCID message
// block, a raw bulk transfer) and answer 0 or a KvUsbResult.h code.

#include <libusb.h>

#include <cstdint>

#include "base/usb/KvUsbDoorway.h"
#include "base/usb/KvUsbRef.h"

namespace KvUsb {

constexpr uint32_t KV_USB_CLASS_HID = 0x03;
constexpr uint32_t KV_USB_CLASS_MASS_STORAGE = 0x08;
constexpr uint32_t KV_USB_CLASS_CCID = 0x0B;
constexpr uint32_t KV_USB_TEXT_MAX = 4096;

// What the manager learns of an interface and hands to the object's Init.
struct KvUsbDeviceDesc {
    libusb_device* device;
    libusb_device_handle* handle;  // null until Open
    uint64_t location;             // port chain, most significant port first
    uint8_t bus;
    uint8_t address;  // the bus address USB gave the device when it arrived
    uint32_t ifClass;
    char path[KV_USB_TEXT_MAX];
    char name[KV_USB_TEXT_MAX];
    uint8_t ifNumber;
    uint8_t epOut;  // bulk OUT endpoint address (CCID, mass storage)
    uint8_t epIn;   // bulk IN endpoint address
    uint16_t vid;
    uint16_t pid;
};

class IKvUsbDevice : public virtual IKvRef {
public:
    // Copies the descriptor; false (and nothing copied) without a libusb device.
    virtual bool Init(const KvUsbDeviceDesc& desc) = 0;
    // The getters answer 0 or "" before a successful Init.
    virtual const char* GetName() const = 0;
    virtual const char* GetPath() const = 0;
    virtual uint32_t GetVidPid() const = 0;  // VID << 16 | PID
    virtual uint8_t GetInterface() const = 0;
    virtual uint64_t GetLocation() const = 0;
    virtual uint8_t GetBus() const = 0;
    // The address on its bus: a device that leaves and comes back gets another one.
    virtual uint8_t GetAddress() const = 0;
    virtual uint32_t GetClass() const = 0;
    virtual uint32_t Open() = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) = 0;
    // *length: on entry the buffer's capacity, on return the bytes received.
    virtual uint32_t Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) = 0;
    // Gives the claimed interface back and keeps the handle open for the next Open.
    virtual uint32_t Unclaim() = 0;
};

class CKvUsbDevice : public IKvUsbDevice, public CKvRef {
public:
    CKvUsbDevice();
    ~CKvUsbDevice() override;

    uint32_t AddRef() override;
    uint32_t Release() override;

    bool Init(const KvUsbDeviceDesc& desc) override;
    const char* GetName() const override;
    const char* GetPath() const override;
    uint32_t GetVidPid() const override;
    uint8_t GetInterface() const override;
    uint64_t GetLocation() const override;
    uint8_t GetBus() const override;
    uint8_t GetAddress() const override;
    uint32_t GetClass() const override;
    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t Unclaim() override;

protected:
    libusb_device_handle* Handle() const { return desc_.handle; }
    const KvUsbDeviceDesc& Desc() const { return desc_; }
    // One bulk transfer on the OUT or IN endpoint; a failure is mapped and clears the halt.
    uint32_t BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs);
    uint32_t BulkIn(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs);

private:
    uint32_t OpenHandle();
    uint32_t Claim();

    KvUsbDeviceDesc desc_;
    CKvUsbDoorway doorway_;
    bool claimed_ = false;
};

// Feature reports over control transfers on interface 0; the report id is the buffer's first
// byte. Read asks for exactly *length bytes.
class CKvUsbDeviceHid : public CKvUsbDevice {
public:
    static constexpr uint32_t kReportMax = 4112;
    uint32_t Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    uint32_t Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) override;
};

// One command per Write (PC_to_RDR_XfrBlock, or PC_to_RDR_IccPowerOn for length 0) and its
// whole answer per Read, continuation blocks included; the answer is handed out by the
// output-buffer convention (KvMem.h).
class CKvUsbDeviceCcid : public CKvUsbDevice {
public:
    static constexpr uint32_t kHeader = 10;
    static constexpr uint32_t kMessageMax = 4112;
    uint32_t Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    uint32_t Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) override;

private:
    uint8_t seq_ = 0;
};

// Raw bulk transfers; the wrappers of the Bulk-Only Transport are the framing's.
class CKvUsbDeviceScsi : public CKvUsbDevice {
public:
    uint32_t Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    uint32_t Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) override;
};

}  // namespace KvUsb
