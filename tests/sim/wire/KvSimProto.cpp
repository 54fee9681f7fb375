#include "KvSimProto.h"

#include <cstdlib>
#include <sstream>

namespace KvSim {

void WriteDeviceDesc(CKvSimWriter& w, const BlkSimDeviceDescTag& d) {
    w.U64(d.session).U8(d.bus).U8(d.address).Blob(d.ports);
    w.U16(d.vid).U16(d.pid).U16(d.bcdDevice).U8(d.speed);
    w.U8(static_cast<uint8_t>(d.interfaces.size()));
    for (const BlkSimInterfaceTag& i : d.interfaces) {
        w.U8(i.number).U8(i.cls).U8(i.subClass).U8(i.protocol);
        w.U8(static_cast<uint8_t>(i.endpoints.size()));
        for (const BlkSimEndpointTag& e : i.endpoints) {
            w.U8(e.address).U8(e.attributes).U16(e.maxPacket).U8(e.interval);
        }
    }
}

bool ReadDeviceDesc(CKvSimReader& r, BlkSimDeviceDescTag* d) {
    d->session = r.U64();
    d->bus = r.U8();
    d->address = r.U8();
    d->ports = r.Blob();
    d->vid = r.U16();
    d->pid = r.U16();
    d->bcdDevice = r.U16();
    d->speed = r.U8();
    d->interfaces.assign(r.U8(), BlkSimInterfaceTag{});
    for (BlkSimInterfaceTag& i : d->interfaces) {
        i.number = r.U8();
        i.cls = r.U8();
        i.subClass = r.U8();
        i.protocol = r.U8();
        i.endpoints.assign(r.U8(), BlkSimEndpointTag{});
        for (BlkSimEndpointTag& e : i.endpoints) {
            e.address = r.U8();
            e.attributes = r.U8();
            e.maxPacket = r.U16();
            e.interval = r.U8();
        }
    }
    return r.Ok();
}

namespace {

bool PortNumber(const std::string& text, uint8_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    *out = static_cast<uint8_t>(v);
    return !text.empty() && *end == '\0' && v >= 1 && v <= 255;
}

}  // namespace

bool ParsePortName(const std::string& name, uint8_t* bus, std::vector<uint8_t>* ports) {
    constexpr size_t kMaxDepth = 7;
    const size_t dash = name.find('-');
    ports->clear();
    if (dash == std::string::npos || !PortNumber(name.substr(0, dash), bus)) {
        return false;
    }
    std::istringstream in(name.substr(dash + 1));
    std::string part;
    uint8_t port = 0;
    while (std::getline(in, part, '.')) {
        if (ports->size() == kMaxDepth || !PortNumber(part, &port)) {
            return false;
        }
        ports->push_back(port);
    }
    return !ports->empty();
}

uint8_t UsbBusOf(uint8_t bus) {
    const char* offset = std::getenv(kBusOffsetEnv);
    return static_cast<uint8_t>(bus + (offset != nullptr ? std::atoi(offset) : 0));
}

Bytes MakeReply(int32_t result, const Bytes& data) {
    CKvSimWriter w;
    w.U8(kReply).I32(result).Blob(data);
    return w.Data();
}

bool ParseReply(const Bytes& message, int32_t* result, Bytes* data) {
    CKvSimReader r(message);
    if (r.U8() != kReply) {
        return false;
    }
    *result = r.I32();
    *data = r.Blob();
    return r.Ok();
}

}  // namespace KvSim
