#pragma once
// The daemon's bus: the devices by port, their attachment (each with a new session and
// address), and the event connections of the stand-in, which hear of every arrival and
// departure before the control command that caused it is answered.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvSimDevice.h"
#include "KvSimStateStore.h"

namespace KvSim {

class CKvSimBus {
public:
    explicit CKvSimBus(CKvSimStateStore& store);
    // Brings back the saved devices; those that were plugged in are plugged in again.
    bool Load(std::string* error);

    bool Create(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                std::string* error);
    bool Plug(const std::string& port, std::string* error);
    bool Unplug(const std::string& port, std::string* error);
    // Unplugs (when plugged) and forgets the device and its saved state.
    bool Remove(const std::string& port, std::string* error);
    std::string List();
    std::shared_ptr<CKvSimDevice> Find(const std::string& port);
    std::shared_ptr<CKvSimDevice> FindSession(uint64_t session);
    const std::string& StateDir() const { return store_.Dir(); }

    // An event connection: gets the snapshot of attached devices, then every change.
    void Subscribe(int fd);
    void Unsubscribe(int fd);

private:
    void AttachLocked(CKvSimDevice& device);
    void Broadcast(const Bytes& message);
    CKvSimDevice::FnPersist Persister();

    CKvSimStateStore& store_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<CKvSimDevice>> devices_;
    std::vector<int> subscribers_;
    uint64_t instance_;  // keeps sessions of a restarted daemon apart from the old ones
    uint32_t nextSession_ = 0;
    std::map<uint8_t, uint8_t> lastAddress_;  // by bus
};

}  // namespace KvSim
