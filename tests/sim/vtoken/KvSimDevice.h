#pragma once
// One virtual USB device on the daemon's bus: its descriptors and bus position, attachment,
// interface claims and kernel drivers, its transport link and its card. Every request of
// every client runs under the device's lock, so exchanges on one device are serialised as
// on real hardware.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvSimApduLog.h"
#include "KvSimDeviceCard.h"
#include "KvSimFaults.h"
#include "KvSimLink.h"
#include "KvSimProto.h"
#include "KvSimTiming.h"

namespace KvSim {

constexpr uint8_t kClassHid = 0x03;
constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kClassCcid = 0x0B;
constexpr uint8_t kClassVendor = 0xFF;

// What the control tool chose when it created the device; never changes afterwards.
struct BlkSimDeviceConfigTag {
    std::string port;  // "bus-port.port...", as Linux names USB ports
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t cls = kClassHid;    // class of the token's interface
    uint8_t hidInterfaces = 1;  // HID interfaces of a composite HID device
    // Protocol variant: HID 1 sized reports, others 64-byte packets; mass storage 2 the
    // "REDODAZOR" command set, others the default set. Follows the ids unless given.
    uint8_t variant = 1;
    BlkSimTimingTag timing;
    uint8_t family = 1;         // the token family of the card (2: bulk or HID by class)
    uint8_t configuration = 1;  // the configuration value a host finds after plugging
};

// The protocol variant a host picks for these ids.
uint8_t VariantOf(uint16_t vid, uint16_t pid);

class CKvSimDevice {
public:
    // Receives the device's state text after every change, to be saved.
    using FnPersist = std::function<void(const std::string& port, const std::string& state)>;

    CKvSimDevice(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                 FnPersist persist);
    // The device of a state text written by State(), or null; attached tells whether it was.
    static std::shared_ptr<CKvSimDevice> FromState(const std::string& text, FnPersist persist,
                                                   bool* attached);

    const BlkSimDeviceConfigTag& Config() const { return config_; }
    void Attach(uint64_t session, uint8_t address);
    // Unplugging: open handles fail from now on and the card loses power.
    void Detach();
    bool Attached();
    uint64_t Session();
    BlkSimDeviceDescTag Desc();

    // One request of an open device handle; the reply message.
    Bytes Request(uint64_t handle, uint64_t session, const Bytes& request);
    // The handle's connection ended: its interfaces are released.
    void CloseHandle(uint64_t handle);

    // Control tool.
    std::string Line();
    std::string State();
    CKvSimFaults& Faults() { return faults_; }
    std::mutex& Lock() { return mu_; }  // held around Faults(), Card(), LogText()...
    CKvSimDeviceCard& Card() { return *card_; }
    std::string LogText() { return log_.Text(); }
    void ClearLog() { log_.Clear(); }
    std::string Stats();
    // The card's factory state: no applications, default label and device key; its serial,
    // version and space stay.
    void FactoryReset();
    void ExpireSessions() { card_->ExpireSessions(); }  // call with the lock held
    // The user touches the sensor or presses the button (see CKvSimCard::UserEvent); call
    // with the lock held.
    bool UserEvent(const std::string& what, std::string* error);
    // Saves after a change made through Card(); call with the lock held.
    void Persist();

private:
    BlkSimDeviceDescTag DescLocked() const;
    bool HasInterface(uint8_t number) const;
    int Claim(uint64_t handle, uint8_t iface, bool detach);
    int Release(uint64_t handle, uint8_t iface, bool attach);
    int KernelDriver(uint8_t type, uint8_t iface);
    int SetConfig(uint64_t handle, int32_t value);
    int Control(uint64_t handle, CKvSimReader& r, Bytes* in, std::unique_lock<std::mutex>& lock);
    int Descriptor(uint16_t value, Bytes* in);
    int HidReport(uint64_t handle, uint8_t type, uint8_t request, uint16_t value, uint8_t iface,
                  uint16_t length, uint32_t timeout, const Bytes& out, Bytes* in,
                  std::unique_lock<std::mutex>& lock);
    int Bulk(uint64_t handle, CKvSimReader& r, Bytes* in, std::unique_lock<std::mutex>& lock);
    bool Claimed(uint64_t handle, uint8_t iface);
    // Waits out a read delay; a libusb error when the read ends without data, else 0.
    int DelayRead(uint32_t timeout, std::unique_lock<std::mutex>& lock);
    // Counts a transfer and, with the timing model on, takes its time on the bus.
    void Transferred(bool in, size_t bytes, std::unique_lock<std::mutex>& lock);
    void Wait(uint32_t ms, std::unique_lock<std::mutex>& lock);
    BlkSimAnswerTimeTag Execute(const Bytes& apdu);
    Bytes PowerOn();

    const BlkSimDeviceConfigTag config_;
    FnPersist persist_;
    std::mutex mu_;
    std::condition_variable changed_;  // wakes delayed reads on unplug
    bool attached_ = false;
    uint64_t session_ = 0;
    uint8_t address_ = 0;
    int configuration_ = 1;
    std::map<uint8_t, uint64_t> claims_;  // interface -> handle
    std::map<uint8_t, bool> kernelDriver_;
    std::unique_ptr<CKvSimDeviceCard> card_;
    CKvSimFaults faults_;
    CKvSimApduLog log_;
    std::unique_ptr<CKvSimLink> link_;
    uint64_t packets_[2] = {};  // by direction: out, in
    uint64_t bytes_[2] = {};
};

}  // namespace KvSim
