// Container commands: create (80 40), open (80 42), close (80 44), list (80 46), delete
// (80 48), information (80 4A), write certificate (80 4C) and read certificate (80 4E).
// Creating, deleting and writing a certificate need the user PIN; the rest needs no right.

#include "KvSimCard.h"

namespace KvSim {

namespace {

constexpr size_t kContainerNameMax = 64;

BlkSimContainerTag* FindByName(BlkSimAppTag& app, const std::string& name) {
    for (BlkSimContainerTag& c : app.containers) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

BlkSimContainerTag* FindById(BlkSimAppTag& app, uint16_t id) {
    for (BlkSimContainerTag& c : app.containers) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

BlkSimAppTag* App(CKvSimCardCtx& ctx, uint16_t id, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = ctx.OpenApp(id);
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    }
    return app;
}

// Data of the named commands: app, then the name (1 to 64 bytes).
struct BlkNamedTag {
    BlkSimAppTag* app = nullptr;
    std::string name;
};

bool Named(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkNamedTag* out,
           BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const uint16_t appId = in.Be16();
    const Bytes name = in.Take(in.Left());
    if (!in.Ok() || name.empty() || name.size() > kContainerNameMax) {
        Fail(rsp, kSwWrongLength);
        return false;
    }
    out->name.assign(name.begin(), name.end());
    out->app = App(ctx, appId, rsp);
    return out->app != nullptr;
}

}  // namespace

BlkSimContainerTag* ContainerOf(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimAppTag** app,
                                BlkSimResponseTag& rsp) {
    const uint16_t appId = in.Be16();
    const uint16_t id = in.Be16();
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
        return nullptr;
    }
    *app = App(ctx, appId, rsp);
    BlkSimContainerTag* c = *app != nullptr ? FindById(**app, id) : nullptr;
    if (*app != nullptr && c == nullptr) {
        Fail(rsp, kSwNotFound);
    }
    return c;
}

BlkSimContainerTag* UserContainer(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    BlkSimContainerTag* c = ContainerOf(ctx, in, &app, rsp);
    return c != nullptr && UserVerified(ctx, *app, rsp) ? c : nullptr;
}

bool UserVerified(CKvSimCardCtx& ctx, const BlkSimAppTag& app, BlkSimResponseTag& rsp) {
    if (!ctx.Session(app).userOk) {
        Fail(rsp, kSwSecurity);
        return false;
    }
    return true;
}

namespace {

// An existing name answers 6E02 (the host then opens it), checked before the right so that
// the host can learn the id of an existing container without the user PIN.
void CreateContainer(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkNamedTag named;
    if (!Named(ctx, apdu, &named, rsp)) {
        return;
    }
    BlkSimAppTag& app = *named.app;
    if (FindByName(app, named.name) != nullptr) {
        Fail(rsp, kSwContainerExists);
        return;
    }
    if (!UserVerified(ctx, app, rsp)) {
        return;
    }
    if (ContainerCount(ctx.card) >= kSimCardContainers) {
        Fail(rsp, kSwNoSpace);
        return;
    }
    BlkSimContainerTag c;
    c.name = named.name;
    c.id = app.nextContainerId++;
    app.containers.push_back(c);
    PutBe16(rsp.data, c.id);
    ctx.changed = true;
}

BlkSimContainerTag* Existing(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkNamedTag* named,
                             BlkSimResponseTag& rsp) {
    if (!Named(ctx, apdu, named, rsp)) {
        return nullptr;
    }
    BlkSimContainerTag* c = FindByName(*named->app, named->name);
    if (c == nullptr) {
        Fail(rsp, kSwNotFound);
    }
    return c;
}

void OpenContainer(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkNamedTag named;
    const BlkSimContainerTag* c = Existing(ctx, apdu, &named, rsp);
    if (c != nullptr) {
        PutBe16(rsp.data, c->id);
    }
}

void CloseContainer(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = nullptr;
    if (ContainerOf(ctx, in, &app, rsp) != nullptr && !in.Done()) {
        Fail(rsp, kSwWrongLength);
    }
}

void ListContainers(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const uint16_t appId = in.Be16();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    const BlkSimAppTag* app = App(ctx, appId, rsp);
    if (app == nullptr) {
        return;
    }
    std::vector<std::string> names;
    for (const BlkSimContainerTag& c : app->containers) {
        names.push_back(c.name);
    }
    if (names.empty()) {
        Fail(rsp, kSwNoContainers);
        return;
    }
    rsp.data = MultiString(names);
}

void DeleteContainer(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkNamedTag named;
    const BlkSimContainerTag* c = Existing(ctx, apdu, &named, rsp);
    if (c == nullptr || !UserVerified(ctx, *named.app, rsp)) {
        return;
    }
    auto& all = named.app->containers;
    all.erase(all.begin() + (c - all.data()));
    ctx.changed = true;
}

// 19 bytes: container type (0 no key pair, 1 RSA, 2 SM2), signing and exchange key pair
// words (1 when the pair exists), signing and exchange certificate bytes, the key length in
// bits of the signing and of the exchange key pair.
void Info(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkNamedTag named;
    const BlkSimContainerTag* c = Existing(ctx, apdu, &named, rsp);
    if (c == nullptr) {
        return;
    }
    Bytes& d = rsp.data;
    const BlkSimKeyPairTag& sign = c->keys[kSideSigning];
    const BlkSimKeyPairTag& exch = c->keys[kSideExchange];
    d.push_back(sign.alg != kAlgNone ? sign.alg : exch.alg);
    PutBe32(d, sign.alg != kAlgNone ? 1 : 0);
    PutBe32(d, exch.alg != kAlgNone ? 1 : 0);
    d.push_back(c->certs[kSideSigning].empty() ? 0 : 1);
    d.push_back(c->certs[kSideExchange].empty() ? 0 : 1);
    PutBe32(d, static_cast<uint32_t>(KeyBits(sign)));
    PutBe32(d, static_cast<uint32_t>(KeyBits(exch)));
}

// Data: app, cnt, side (1 signing, 0 exchange), length(u32), certificate.
void WriteCert(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = nullptr;
    BlkSimContainerTag* c = ContainerOf(ctx, in, &app, rsp);
    if (c == nullptr) {
        return;
    }
    const uint8_t side = in.U8();
    const Bytes cert = in.Take(in.Be32());
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (side > kSideSigning || cert.empty()) {
        Fail(rsp, kSwWrongData);
    } else if (!UserVerified(ctx, *app, rsp)) {
        return;
    } else if (cert.size() > ctx.FreeSpace() + c->certs[side].size()) {
        Fail(rsp, kSwNoSpace);
    } else {
        c->certs[side] = cert;
        ctx.changed = true;
    }
}

// P1 01 signing side, 00 exchange side; data: app, cnt. Answer: length(u32), certificate.
void ReadCert(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 > kSideSigning || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = nullptr;
    const BlkSimContainerTag* c = ContainerOf(ctx, in, &app, rsp);
    if (c == nullptr) {
        return;
    }
    const Bytes& cert = c->certs[apdu.p1];
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (cert.empty()) {
        Fail(rsp, kSwNotFound);
    } else {
        PutBe32(rsp.data, static_cast<uint32_t>(cert.size()));
        rsp.data.insert(rsp.data.end(), cert.begin(), cert.end());
    }
}

}  // namespace

void AddContainerCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x40, CreateContainer);
    table.Add(0x80, 0x42, OpenContainer);
    table.Add(0x80, 0x44, CloseContainer);
    table.Add(0x80, 0x46, ListContainers);
    table.Add(0x80, 0x48, DeleteContainer);
    table.Add(0x80, 0x4A, Info);
    table.Add(0x80, 0x4C, WriteCert);
    table.Add(0x80, 0x4E, ReadCert);
}

}  // namespace KvSim
