#pragma once
// The daemon's bus: the devices by port, their attachment (each with a new session and
// address), and the event streams of the stand-in's contexts, which hear of every arrival and
// departure before the control command that caused it is answered.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvSimDevice.h"
#include "KvSimStateStore.h"

namespace KvSim {

class CKvSimBus {
public:
    // Hands a message to an event stream; false when that stream is gone (it is dropped).
    using FnNotify = std::function<bool(uint64_t stream, const Bytes& message)>;

    CKvSimBus(CKvSimStateStore& store, FnNotify notify);
    // Brings back the saved devices; those that were plugged in are plugged in again.
    bool Load(std::string* error);

    bool Create(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                std::string* error);
    bool Plug(const std::string& port, std::string* error);
    bool Unplug(const std::string& port, std::string* error);
    // Unplugs (when plugged) and forgets the device and its saved state.
    bool Remove(const std::string& port, std::string* error);
    std::string List() const;
    std::shared_ptr<CKvSimDevice> Find(const std::string& port) const;
    std::shared_ptr<CKvSimDevice> FindSession(uint64_t session) const;
    const std::string& StateDir() const { return store_.Dir(); }

    // A new event stream: the snapshot of attached devices it gets first; every change
    // follows through the notify function.
    Bytes Subscribe(uint64_t stream);
    void Unsubscribe(uint64_t stream);

private:
    void Attach(CKvSimDevice& device);
    void Broadcast(const Bytes& message);
    CKvSimDevice::FnPersist Persister();

    CKvSimStateStore& store_;
    const FnNotify notify_;
    std::map<std::string, std::shared_ptr<CKvSimDevice>> devices_;
    std::vector<uint64_t> subscribers_;
    uint64_t instance_;  // keeps sessions of a restarted daemon apart from the old ones
    uint32_t nextSession_ = 0;
    std::map<uint8_t, uint8_t> lastAddress_;  // by bus
};

}  // namespace KvSim
