#pragma once
// The process-wide USB device manager: a table of up to 32 device objects, one per accepted
// interface of the attached tokens, kept current by libusb's hot-plug notification.
//
// No thread is started: hot-plug callbacks run only where the manager pumps libusb's events
// with a zero time-out, that is at the start of Enumerate and FindByName and inside the
// callback registration of the first Init (which reports every device already attached).
// So a device that arrives or leaves shows in the table at the next Enumerate or FindByName.
//
// The allow lists of the edition (after its deny lists are applied, see KvUsbFilter.h) decide
// which devices enter the table. A token unplugged and plugged in again gets a new object
// under the same name. A process-local recursive mutex guards the filters and the table.
//
// Objects handed out by Enumerate and FindByName carry a reference for the caller.

#include <libusb.h>

#include <cstdint>

#include "platform/ipc/KvLock.h"
#include "base/KvEditionProfile.h"
#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbRef.h"

namespace KvUsb {

constexpr uint32_t KV_USB_TABLE_MAX = 32;

class IKvUsbDeviceManager : public virtual IKvRef {
public:
    virtual uint32_t Init(const KvDevConfig& config) = 0;
    virtual uint32_t Uninit() = 0;
    virtual uint32_t Reinit() = 0;   // Init again with the last configuration
    virtual uint32_t Refresh() = 0;  // nothing to do on this platform: 0
    // devices must hold *count >= 32 entries (else KV_ERR_BUFFER_TOO_SMALL, nothing written);
    // fills it in table order with the objects of the interface class and sets *count.
    virtual uint32_t Enumerate(IKvUsbDevice** devices, uint32_t* count, uint32_t ifClass) = 0;
    // The first object whose name equals `name` without regard to case; null for none.
    virtual IKvUsbDevice* FindByName(const char* name) = 0;
};

class CKvUsbDeviceManager : public IKvUsbDeviceManager, public CKvRef {
public:
    CKvUsbDeviceManager();
    ~CKvUsbDeviceManager() override;

    uint32_t Uninit() override;
    uint32_t Reinit() override;
    uint32_t Enumerate(IKvUsbDevice** devices, uint32_t* count, uint32_t ifClass) override;
    IKvUsbDevice* FindByName(const char* name) override;

protected:
    struct Entry {
        libusb_device* device;
        uint64_t location;
        uint8_t bus;
        uint32_t ifClass;
        uint8_t ifNumber;
        IKvUsbDevice* object;  // null: free entry
    };

    CLock& TableLock() { return lock_; }
    // Applies the deny lists of a copy of the configuration and stores the allow lists; the
    // table lock must be held. KV_ERR_DEV_NOT_READY when no transport or no id is left.
    uint32_t SetFilters(const KvDevConfig& config);
    // Whether an id passes the filter of a transport (or of any transport for ifClass 0).
    bool Accepts(uint32_t vidPid, uint32_t ifClass) const;
    // Adds an object under its identity (taking over its reference), unless the identity is
    // known or the table is full; then the object is released. False when not added.
    bool AddEntry(libusb_device* device, IKvUsbDevice* object);
    // Drops every entry of a libusb device.
    void RemoveDevice(libusb_device* device);
    void ClearTable();

private:
    CLock lock_;
    KvVidPidList filters_[KV_TRANSPORT_COUNT] = {};
    Entry table_[KV_USB_TABLE_MAX] = {};
    KvDevConfig lastConfig_ = {};
    bool haveConfig_ = false;
};

// The libusb manager: filters, the libusb context and the hot-plug callback.
class CKvUsbDeviceManagerOS : public CKvUsbDeviceManager {
public:
    ~CKvUsbDeviceManagerOS() override;

    // Filters from the configuration; on the first call also libusb and the callback. A libusb
    // failure is returned as its negative error number.
    uint32_t Init(const KvDevConfig& config) override;
    // Ends libusb and empties the table; without a context it does nothing.
    uint32_t Uninit() override;
    uint32_t Refresh() override { return 0; }
    uint32_t Enumerate(IKvUsbDevice** devices, uint32_t* count, uint32_t ifClass) override;
    IKvUsbDevice* FindByName(const char* name) override;

    void OnDeviceArrived(libusb_device* device);
    void OnDeviceLeft(libusb_device* device);

private:
    void PumpEvents();
    void AddInterface(libusb_device* device, const libusb_device_descriptor& dd,
                      const libusb_interface_descriptor& alt, uint8_t bus, uint64_t location);

    libusb_context* ctx_ = nullptr;
    libusb_hotplug_callback_handle hotplug_ = 0;
};

// The one manager of the process, with one more reference; created on first use. Null when the
// instance's spin lock stays taken for about 3 seconds or creation fails.
IKvUsbDeviceManager* KvUsbGetManager();
// Drops a reference taken by KvUsbGetManager; the last one deletes and forgets the instance.
void KvUsbReleaseManager();

// libusb's hot-plug callback; user data is the CKvUsbDeviceManagerOS. Always 0 (stays
// registered).
int LIBUSB_CALL KvUsbHotplugCallback(libusb_context* ctx, libusb_device* device,
                                     libusb_hotplug_event event, void* manager);

}  // namespace KvUsb
