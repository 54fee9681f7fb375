// Tagged 80 33 commands of their own: the media id (D0 sets it, and it is the serial number
// 80 04 reports; D1 reads it: D1, length, value), the E0 item (a value of 4 + 16n bytes up to
// 247; empty clears it), and the key objects of a container (E5 create, E6 sizes, E7 read, E8
// write, E9 delete). Key-object kinds 1 to 3 belong to the exchange side, 4 to 6 to the
// signing side; E9 names the side again (1 exchange, 2 signing) and answers 6A93 for an
// object that is not there. Creating, writing, reading and deleting key objects need the user
// PIN; their sizes need nothing, nor do the media id and the E0 item.

#include <algorithm>

#include "KvSimCard.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagSetMedia = 0xD0;
constexpr uint8_t kTagGetMedia = 0xD1;
constexpr uint8_t kTagE0 = 0xE0;
constexpr uint8_t kTagObjCreate = 0xE5;
constexpr uint8_t kTagObjInfo = 0xE6;
constexpr uint8_t kTagObjRead = 0xE7;
constexpr uint8_t kTagObjWrite = 0xE8;
constexpr uint8_t kTagObjDelete = 0xE9;
constexpr size_t kMediaMax = 57;
constexpr size_t kSerialMax = 32;  // what the device information has room for
constexpr size_t kE0Max = 247;
constexpr uint16_t kSwNoObject = 0x6A93;
constexpr uint8_t kKindsPerSide = 3;

void SetMedia(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
              BlkSimResponseTag& rsp) {
    if (value.empty() || value.size() > std::min(kMediaMax, kSerialMax)) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ctx.card.serial.assign(value.begin(), value.end());
    ctx.changed = true;
}

// The value is as many zero bytes as the host asks for.
void GetMedia(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
              BlkSimResponseTag& rsp) {
    const std::string& serial = ctx.card.serial;
    const size_t n = std::min(serial.size(), value.size());
    rsp.data = {kTagGetMedia, static_cast<uint8_t>(n)};
    rsp.data.insert(rsp.data.end(), serial.begin(), serial.begin() + static_cast<long>(n));
}

void SetE0(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value, BlkSimResponseTag& rsp) {
    if (!value.empty() &&
        (value.size() > kE0Max || value.size() < 4 || (value.size() - 4) % 16 != 0)) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ctx.card.e0 = value;
    ctx.changed = true;
}

// The object of a kind: its side and its place in the side's map; false for another kind.
bool Side(uint8_t kind, uint8_t* side) {
    if (kind == 0 || kind > 2 * kKindsPerSide) {
        return false;
    }
    *side = kind <= kKindsPerSide ? kSideExchange : kSideSigning;
    return true;
}

BlkSimContainerTag* ObjectContainer(CKvSimCardCtx& ctx, CKvSimReader& in, bool user,
                                    BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    return user ? UserContainer(ctx, in, rsp) : ContainerOf(ctx, in, &app, rsp);
}

// E5: app cnt kind size(u32) and three words (rights, kept as given).
void ObjCreate(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
               BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = ObjectContainer(ctx, in, true, rsp);
    if (c == nullptr) {
        return;
    }
    const uint8_t kind = in.U8();
    const uint32_t size = in.Be32();
    in.Take(12);
    uint8_t side = 0;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (!Side(kind, &side) || size == 0 || size > 4096) {
        Fail(rsp, kSwWrongData);
    } else if (c->objects[side].count(kind) != 0) {
        Fail(rsp, kSwExists);
    } else if (size > ctx.FreeSpace()) {
        Fail(rsp, kSwNoSpace);
    } else {
        c->objects[side][kind] = Bytes(size, 0);
        ctx.changed = true;
    }
}

// E6: app cnt -> seven u32: the number of objects, the sizes of kinds 1 to 3 (exchange side)
// and 4 to 6 (signing side), 0 for an object that is not there.
void ObjInfo(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value, BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    const BlkSimContainerTag* c = ObjectContainer(ctx, in, false, rsp);
    if (c == nullptr) {
        return;
    }
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    PutBe32(rsp.data, static_cast<uint32_t>(c->objects[0].size() + c->objects[1].size()));
    for (uint8_t kind = 1; kind <= 2 * kKindsPerSide; ++kind) {
        uint8_t side = 0;
        Side(kind, &side);
        const auto it = c->objects[side].find(kind);
        PutBe32(rsp.data,
                it == c->objects[side].end() ? 0 : static_cast<uint32_t>(it->second.size()));
    }
}

// E7: app cnt kind length -> length(u32) and the bytes (at most the object's size); E8: app
// cnt kind length data, written from the start.
void ObjReadWrite(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, const Bytes& value,
                  BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = ObjectContainer(ctx, in, true, rsp);
    if (c == nullptr) {
        return;
    }
    const bool write = apdu.data[0] == kTagObjWrite;
    const uint8_t kind = in.U8();
    const uint32_t length = in.Be32();
    const Bytes data = write ? in.Take(length) : Bytes();
    uint8_t side = 0;
    const bool known = Side(kind, &side);
    const auto it = known ? c->objects[side].find(kind) : c->objects[0].end();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (!known || it == c->objects[side].end()) {
        Fail(rsp, kSwNotFound);
    } else if (length > it->second.size()) {
        Fail(rsp, kSwOffset);
    } else if (write) {
        std::copy(data.begin(), data.end(), it->second.begin());
        ctx.changed = true;
    } else {
        PutBe32(rsp.data, length);
        rsp.data.insert(rsp.data.end(), it->second.begin(), it->second.begin() + length);
    }
}

// E9: app cnt key-specification (1 exchange, 2 signing) kind.
void ObjDelete(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
               BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = ObjectContainer(ctx, in, true, rsp);
    if (c == nullptr) {
        return;
    }
    const uint8_t spec = in.U8();
    const uint8_t kind = in.U8();
    uint8_t side = 0;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (!Side(kind, &side) || spec != (side == kSideSigning ? 2 : 1)) {
        Fail(rsp, kSwWrongData);
    } else if (c->objects[side].erase(kind) == 0) {
        Fail(rsp, kSwNoObject);
    } else {
        ctx.changed = true;
    }
}

}  // namespace

void AddTaggedCommands(CKvSimCommandTable& table) {
    table.AddTagged(kTagSetMedia, 1, SetMedia);
    table.AddTagged(kTagGetMedia, 1, GetMedia);
    table.AddTagged(kTagE0, 1, SetE0);
    table.AddTagged(kTagObjCreate, 1, ObjCreate);
    table.AddTagged(kTagObjInfo, 1, ObjInfo);
    table.AddTagged(kTagObjRead, 1, ObjReadWrite);
    table.AddTagged(kTagObjWrite, 2, ObjReadWrite);
    table.AddTagged(kTagObjDelete, 1, ObjDelete);
}

}  // namespace KvSim
