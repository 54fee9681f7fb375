#pragma once
// One virtual USB device on the daemon's bus: its descriptors and bus position, attachment,
// interface claims and kernel drivers, its transport link and its card. The daemon runs one
// request at a time, so exchanges on one device are serialised as on real hardware.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// The daemon-wide bus offset (vtokend --bus-offset): a device plugged at port B-P appears to
// libusb on bus B + offset, so that the daemons of parallel tests never put two devices at one
// place of the token library's per-user device table. At most 254 (buses end at 255).
void SetBusOffset(uint8_t offset);
uint8_t BusOffset();

// The protocol variant a host picks for these ids.
uint8_t VariantOf(uint16_t vid, uint16_t pid);

// A request's reply, or the time until which it waits on the simulated bus first (a delayed
// read, a transfer's time under the timing model). Meanwhile every other request, of this
// device too, is served, as the bus carries other packets; the daemon then calls Resume.
struct BlkSimOutcomeTag {
    std::optional<Bytes> reply;
    std::chrono::steady_clock::time_point until;
};

class CKvSimDevice {
public:
    // Receives the device's state text when it changed, to be saved; false when it was not.
    using FnPersist = std::function<bool(const std::string& port, const std::string& state)>;

    CKvSimDevice(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                 FnPersist persist);
    // The device of a state text written by State(), or null; attached tells whether it was.
    static std::shared_ptr<CKvSimDevice> FromState(const std::string& text, FnPersist persist,
                                                   bool* attached);

    const BlkSimDeviceConfigTag& Config() const { return config_; }
    void Attach(uint64_t session, uint8_t address);
    // Unplugging: open handles fail from now on and the card loses power.
    void Detach();
    bool Attached() const { return attached_; }
    uint64_t Session() const { return session_; }
    BlkSimDeviceDescTag Desc() const;

    // One request of an open device handle.
    BlkSimOutcomeTag Request(uint64_t handle, uint64_t session, const Bytes& request);
    // Goes on with the handle's waiting request: its reply once its time is up, or at once
    // when the device left the bus meanwhile; else the same wait again.
    BlkSimOutcomeTag Resume(uint64_t handle);
    // The handle's connection ended: its interfaces are released, its waiting request dropped.
    void CloseHandle(uint64_t handle);

    // Control tool.
    std::string Line() const;
    std::string State() const;
    CKvSimFaults& Faults() { return faults_; }
    CKvSimDeviceCard& Card() { return *card_; }
    std::string LogText() { return log_.Text(); }
    void ClearLog() { log_.Clear(); }
    std::string Stats() const;
    // The card's factory state: no applications, default label and device key; its serial,
    // version and space stay.
    void FactoryReset();
    void ExpireSessions() { card_->ExpireSessions(); }
    // The user touches the sensor or presses the button (see CKvSimCard::UserEvent).
    bool UserEvent(const std::string& what, std::string* error);
    // Saves the device's state when it differs from what was saved last (also after a change
    // made through Card()); a save that failed is tried again at the next call.
    void Persist();

private:
    using FnRead = std::function<int(Bytes* in)>;
    using FnThen = std::function<BlkSimOutcomeTag()>;
    // A request waiting on the bus and what it does when the wait ends.
    struct BlkParkedTag {
        uint64_t session;
        std::chrono::steady_clock::time_point until;
        FnThen then;
    };

    bool HasInterface(uint8_t number) const;
    int Claim(uint64_t handle, uint8_t iface, bool detach);
    int Release(uint64_t handle, uint8_t iface, bool attach);
    int KernelDriver(uint8_t type, uint8_t iface);
    int SetConfig(uint64_t handle, int32_t value);
    BlkSimOutcomeTag Control(uint64_t handle, CKvSimReader& r);
    int Descriptor(uint16_t value, Bytes* in);
    BlkSimOutcomeTag HidReport(uint64_t handle, uint8_t type, uint8_t request, uint16_t value,
                               uint8_t iface, uint16_t length, uint32_t timeout, const Bytes& out);
    BlkSimOutcomeTag Bulk(uint64_t handle, CKvSimReader& r);
    bool Claimed(uint64_t handle, uint8_t iface);
    // A transfer in: waits out a delay of the answer first (a read with a shorter time-out
    // ends in LIBUSB_ERROR_TIMEOUT and leaves the answer for the next read), then reads.
    BlkSimOutcomeTag TransferIn(uint64_t handle, uint32_t timeout, size_t length, FnRead read);
    BlkSimOutcomeTag ReadNow(uint64_t handle, size_t length, const FnRead& read);
    // A transfer out the link took with result rc.
    BlkSimOutcomeTag TransferOut(uint64_t handle, int rc, size_t bytes);
    // Counts a transfer and, with the timing model on, gives its reply after its time on the
    // bus.
    BlkSimOutcomeTag Transferred(uint64_t handle, bool in, size_t bytes, Bytes reply);
    BlkSimOutcomeTag Park(uint64_t handle, uint32_t ms, FnThen then);
    BlkSimAnswerTimeTag Execute(const Bytes& apdu);
    Bytes PowerOn();

    const BlkSimDeviceConfigTag config_;
    FnPersist persist_;
    std::string saved_;  // the state text saved last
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
    std::map<uint64_t, BlkParkedTag> parked_;  // by handle
};

}  // namespace KvSim
