#include "KvSimBus.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {
// A client that does not read its events for this long is dropped instead of stalling us.
constexpr int kEventSendTimeoutSec = 2;
constexpr uint8_t kMaxAddress = 127;
}  // namespace

CKvSimBus::CKvSimBus(CKvSimStateStore& store) : store_(store) {
    uint8_t nonce[4];
    RandomBytes(nonce, sizeof(nonce));
    instance_ = static_cast<uint64_t>(nonce[0] << 24 | nonce[1] << 16 | nonce[2] << 8 | nonce[3])
                << 32;
}

CKvSimDevice::FnPersist CKvSimBus::Persister() {
    return [this](const std::string& port, const std::string& state) { store_.Write(port, state); };
}

bool CKvSimBus::Load(std::string* error) {
    std::map<std::string, std::string> saved;
    if (!store_.ReadAll(&saved, error)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& entry : saved) {
        bool attached = false;
        auto device = CKvSimDevice::FromState(entry.second, Persister(), &attached);
        if (device == nullptr || device->Config().port != entry.first) {
            *error = "corrupt state file for port " + entry.first;
            return false;
        }
        devices_[entry.first] = device;
        if (attached) {
            AttachLocked(*device);
        }
    }
    return true;
}

bool CKvSimBus::Create(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                       std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string port = config.port;
    if (devices_.count(port) != 0) {
        *error = "a device exists at " + port + "; options apply only to a new device";
        return false;
    }
    auto device = std::make_shared<CKvSimDevice>(std::move(config), std::move(card), Persister());
    {
        std::lock_guard<std::mutex> deviceLock(device->Lock());
        device->Persist();
    }
    devices_[port] = device;
    return true;
}

bool CKvSimBus::Plug(const std::string& port, std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = devices_.find(port);
    if (it == devices_.end()) {
        *error = "no device at " + port;
        return false;
    }
    if (it->second->Attached()) {
        *error = "the device at " + port + " is plugged in already";
        return false;
    }
    AttachLocked(*it->second);
    return true;
}

void CKvSimBus::AttachLocked(CKvSimDevice& device) {
    uint8_t& address = lastAddress_[device.Config().bus];
    address = address >= kMaxAddress ? 2 : std::max<uint8_t>(address + 1, 2);  // 1: root hub
    device.Attach(instance_ | ++nextSession_, address);
    CKvSimWriter w;
    w.U8(kArrived);
    WriteDeviceDesc(w, device.Desc());
    Broadcast(w.Data());
}

bool CKvSimBus::Unplug(const std::string& port, std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = devices_.find(port);
    if (it == devices_.end() || !it->second->Attached()) {
        *error = "no device plugged in at " + port;
        return false;
    }
    CKvSimWriter w;
    w.U8(kLeft).U64(it->second->Session());
    it->second->Detach();
    Broadcast(w.Data());
    return true;
}

bool CKvSimBus::Remove(const std::string& port, std::string* error) {
    if (Find(port) == nullptr) {
        *error = "no device at " + port;
        return false;
    }
    std::string ignored;
    Unplug(port, &ignored);
    std::lock_guard<std::mutex> lock(mu_);
    devices_.erase(port);
    store_.Remove(port);
    return true;
}

std::string CKvSimBus::List() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string text;
    for (const auto& entry : devices_) {
        text += entry.second->Line() + '\n';
    }
    return text;
}

std::shared_ptr<CKvSimDevice> CKvSimBus::Find(const std::string& port) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = devices_.find(port);
    return it != devices_.end() ? it->second : nullptr;
}

std::shared_ptr<CKvSimDevice> CKvSimBus::FindSession(uint64_t session) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& entry : devices_) {
        if (entry.second->Attached() && entry.second->Session() == session) {
            return entry.second;
        }
    }
    return nullptr;
}

void CKvSimBus::Subscribe(int fd) {
    const timeval timeout = {kEventSendTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<BlkSimDeviceDescTag> attached;
    for (const auto& entry : devices_) {
        if (entry.second->Attached()) {
            attached.push_back(entry.second->Desc());
        }
    }
    CKvSimWriter w;
    w.U8(kSnapshot).U32(static_cast<uint32_t>(attached.size()));
    for (const BlkSimDeviceDescTag& d : attached) {
        WriteDeviceDesc(w, d);
    }
    if (SendMessage(fd, w.Data())) {
        subscribers_.push_back(fd);
    }
}

void CKvSimBus::Unsubscribe(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), fd),
                       subscribers_.end());
}

void CKvSimBus::Broadcast(const Bytes& message) {
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        if (SendMessage(*it, message)) {
            ++it;
        } else {
            // Its connection thread sees the end and closes it.
            shutdown(*it, SHUT_RDWR);
            it = subscribers_.erase(it);
        }
    }
}

}  // namespace KvSim
