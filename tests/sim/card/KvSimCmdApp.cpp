// Application commands: create (80 20 and tagged E4), list (80 22), delete (80 24), open
// (80 26) and close (80 28). Creation needs no right: the host creates its default
// application before any PIN exists.

#include <algorithm>

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

// The 80-byte creation record: name(32), administrator PIN(16), its tries(u32), user
// PIN(16), its tries(u32), file-creation rights(u32), device defaults(4).
constexpr size_t kRecordSize = 80;
constexpr size_t kAdminPinAt = 32;
constexpr size_t kAdminTriesAt = 48;
constexpr size_t kUserPinAt = 52;
constexpr size_t kUserTriesAt = 68;
constexpr size_t kRightsAt = 72;
constexpr size_t kDefaultsAt = 76;
constexpr size_t kPinField = 16;
constexpr size_t kAppNameMax = 32;
constexpr uint8_t kMaxTries = 15;  // what a 63Cx status word can report
constexpr uint8_t kTagCreate = 0xE4;
constexpr size_t kTaggedValueSize = kRecordSize + 8;

uint32_t Be32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool NewPin(const uint8_t* field, uint32_t tries, BlkSimPinTag* pin) {
    std::string text = FieldText(field, kPinField);
    const bool ok = !text.empty() && tries >= 1 && tries <= kMaxTries;
    pin->key = PinKey(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    pin->maxTries = static_cast<uint8_t>(tries);
    pin->remaining = pin->maxTries;
    pin->isDefault = true;
    KvMemSafeClear(&text[0], static_cast<uint32_t>(text.size()));
    return ok;
}

void CreateApp(CKvSimCardCtx& ctx, const uint8_t* record, uint32_t extraValue,
               BlkSimResponseTag& rsp) {
    BlkSimAppTag app;
    app.name = FieldText(record, kAppNameMax);
    const bool pinsOk = NewPin(record + kAdminPinAt, Be32At(record + kAdminTriesAt), &app.admin) &&
                        NewPin(record + kUserPinAt, Be32At(record + kUserTriesAt), &app.user);
    if (app.name.empty() || !pinsOk) {
        Fail(rsp, kSwWrongData);
        return;
    }
    if (ctx.FindApp(app.name) != nullptr) {
        Fail(rsp, kSwExists);
        return;
    }
    app.createRights = Be32At(record + kRightsAt);
    std::copy(record + kDefaultsAt, record + kRecordSize, app.defaults);
    app.extraValue = extraValue;
    app.id = ctx.card.nextAppId++;
    ctx.card.apps.push_back(std::move(app));
    ctx.changed = true;
}

void Create(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
    } else if (apdu.data.size() != kRecordSize) {
        Fail(rsp, kSwWrongLength);
    } else {
        CreateApp(ctx, apdu.data.data(), 0, rsp);
    }
}

// The record, then two values; the second is shown in the long open answer.
void CreateTagged(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                  BlkSimResponseTag& rsp) {
    if (value.size() != kTaggedValueSize) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    CreateApp(ctx, value.data(), Be32At(value.data() + kRecordSize + 4), rsp);
}

void List(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    std::vector<std::string> names;
    for (const BlkSimAppTag& app : ctx.card.apps) {
        names.push_back(app.name);
    }
    if (names.empty()) {
        Fail(rsp, kSwNoApp);
        return;
    }
    rsp.data = MultiString(names);
}

BlkSimAppTag* Named(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const std::string name(apdu.data.begin(), apdu.data.end());
    BlkSimAppTag* app = ctx.FindApp(name);
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    }
    return app;
}

void Delete(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const BlkSimAppTag* app = Named(ctx, apdu, rsp);
    if (app == nullptr) {
        return;
    }
    ctx.live.open.erase(app->id);
    auto& apps = ctx.card.apps;
    apps.erase(apps.begin() + (app - apps.data()));
    ctx.changed = true;
}

// Rights(u32), administrator and user tries, two zero bytes, the application id; the long
// answer adds a zero byte and the low byte of the tagged creation's second value.
void Open(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const BlkSimAppTag* app = Named(ctx, apdu, rsp);
    if (app == nullptr) {
        return;
    }
    ctx.live.open.emplace(app->id, BlkSimAppSessionTag{});
    Bytes& d = rsp.data;
    PutBe32(d, app->createRights);
    d.push_back(app->admin.maxTries);
    d.push_back(app->user.maxTries);
    PutBe16(d, 0);
    PutBe16(d, app->id);
    if (ctx.card.longOpenAnswer) {
        d.push_back(0);
        d.push_back(static_cast<uint8_t>(app->extraValue));
    }
}

void Close(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const uint16_t id = in.Be16();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (ctx.OpenApp(id) == nullptr) {
        Fail(rsp, kSwNoApp);
    } else {
        ctx.live.open.erase(id);
    }
}

bool IsCreation(const BlkSimApduTag& apdu, size_t* recordAt) {
    if (apdu.cla == 0x80 && apdu.ins == 0x20 && apdu.data.size() == kRecordSize) {
        *recordAt = apdu.dataOffset;
        return true;
    }
    if (apdu.cla == 0x80 && apdu.ins == 0x33 && apdu.data.size() == 2 + kTaggedValueSize &&
        apdu.data[0] == kTagCreate) {
        *recordAt = apdu.dataOffset + 2;
        return true;
    }
    return false;
}

}  // namespace

void AddAppCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x20, Create);
    table.Add(0x80, 0x22, List);
    table.Add(0x80, 0x24, Delete);
    table.Add(0x80, 0x26, Open);
    table.Add(0x80, 0x28, Close);
    table.AddTagged(kTagCreate, 1, CreateTagged);
}

std::vector<bool> SecretBytes(const Bytes& raw) {
    std::vector<bool> secret(raw.size(), false);
    BlkSimApduTag apdu;
    size_t at = 0;
    if (!ParseApdu(raw, &apdu) && !ParseLengthInP2(raw, &apdu)) {
        return secret;
    }
    if (IsCreation(apdu, &at)) {
        std::fill_n(secret.begin() + static_cast<long>(at + kAdminPinAt), kPinField, true);
        std::fill_n(secret.begin() + static_cast<long>(at + kUserPinAt), kPinField, true);
    }
    MarkKeySecrets(apdu, secret);
    return secret;
}

}  // namespace KvSim
