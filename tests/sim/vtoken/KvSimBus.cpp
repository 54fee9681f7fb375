#include "KvSimBus.h"

#include <algorithm>

#include "KvSimCardCrypto.h"
#include "KvSimDeviceFiles.h"

namespace KvSim {

namespace {
constexpr uint8_t kMaxAddress = 127;
}  // namespace

CKvSimBus::CKvSimBus(CKvSimStateStore& store, FnNotify notify)
    : store_(store), notify_(std::move(notify)) {
    uint8_t nonce[4];
    RandomBytes(nonce, sizeof(nonce));
    instance_ = static_cast<uint64_t>(nonce[0] << 24 | nonce[1] << 16 | nonce[2] << 8 | nonce[3])
                << 32;
}

CKvSimDevice::FnPersist CKvSimBus::Persister() {
    return [this](const std::string& port, const std::string& state) {
        return store_.Write(port, state);
    };
}

bool CKvSimBus::Load(std::string* error) {
    std::map<std::string, std::string> saved;
    if (!store_.ReadAll(&saved, error)) {
        return false;
    }
    for (const auto& entry : saved) {
        bool attached = false;
        auto device = CKvSimDevice::FromState(entry.second, Persister(), &attached);
        if (device == nullptr || device->Config().port != entry.first) {
            *error = "corrupt state file for port " + entry.first;
            return false;
        }
        devices_[entry.first] = device;
        if (attached) {
            Attach(*device);
        }
    }
    return true;
}

bool CKvSimBus::Create(BlkSimDeviceConfigTag config, std::unique_ptr<CKvSimDeviceCard> card,
                       std::string* error) {
    const std::string port = config.port;
    if (devices_.count(port) != 0) {
        *error = "a device exists at " + port + "; options apply only to a new device";
        return false;
    }
    auto device = std::make_shared<CKvSimDevice>(std::move(config), std::move(card), Persister());
    device->Persist();
    devices_[port] = device;
    return true;
}

bool CKvSimBus::Plug(const std::string& port, std::string* error) {
    const auto it = devices_.find(port);
    if (it == devices_.end()) {
        *error = "no device at " + port;
        return false;
    }
    if (it->second->Attached()) {
        *error = "the device at " + port + " is plugged in already";
        return false;
    }
    Attach(*it->second);
    return true;
}

void CKvSimBus::Attach(CKvSimDevice& device) {
    uint8_t& address = lastAddress_[device.Config().bus];
    address = address >= kMaxAddress ? 2 : std::max<uint8_t>(address + 1, 2);  // 1: root hub
    device.Attach(instance_ | ++nextSession_, address);
    MakeDeviceFile(device.Desc().bus, address);
    CKvSimWriter w;
    w.U8(kArrived);
    WriteDeviceDesc(w, device.Desc());
    Broadcast(w.Data());
}

bool CKvSimBus::Unplug(const std::string& port, std::string* error) {
    const auto it = devices_.find(port);
    if (it == devices_.end() || !it->second->Attached()) {
        *error = "no device plugged in at " + port;
        return false;
    }
    CKvSimWriter w;
    w.U8(kLeft).U64(it->second->Session());
    RemoveDeviceFile(it->second->Desc().bus, it->second->Desc().address);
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
    devices_.erase(port);
    store_.Remove(port);
    return true;
}

std::string CKvSimBus::List() const {
    std::string text;
    for (const auto& entry : devices_) {
        text += entry.second->Line() + '\n';
    }
    return text;
}

std::shared_ptr<CKvSimDevice> CKvSimBus::Find(const std::string& port) const {
    const auto it = devices_.find(port);
    return it != devices_.end() ? it->second : nullptr;
}

std::shared_ptr<CKvSimDevice> CKvSimBus::FindSession(uint64_t session) const {
    for (const auto& entry : devices_) {
        if (entry.second->Attached() && entry.second->Session() == session) {
            return entry.second;
        }
    }
    return nullptr;
}

Bytes CKvSimBus::Subscribe(uint64_t stream) {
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
    subscribers_.push_back(stream);
    return w.Data();
}

void CKvSimBus::Unsubscribe(uint64_t stream) {
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), stream),
                       subscribers_.end());
}

void CKvSimBus::Broadcast(const Bytes& message) {
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        it = notify_(*it, message) ? std::next(it) : subscribers_.erase(it);
    }
}

}  // namespace KvSim
