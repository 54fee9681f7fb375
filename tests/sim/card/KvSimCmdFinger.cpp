// Fingerprint commands (80 57, on a card with a sensor; 6A81 elsewhere), by P1:
//   00 / 80 list (P2 00 all types: app; P2 01 one type: app type): groups of a length byte,
//      the type and per fingerprint its index and (P1 80) its 16-byte alias; 6A83 when none
//      is enrolled;
//   01 figures: app type R -> u16 maximum, u16 tries left, default flag (R is not acted on);
//   02 enrol: app type index alias(16) values (P2 00 three u16, P2 01 two);
//   03 verify: P2 01 app type; P2 02 app type 00 00 also releases the 24-byte credential;
//   04 delete: P2 00 app type (all of the type), P2 01 app type index;
//   05 cancel the running operation (its next poll answers 6FF8);
//   0B alias: app type index alias(16);
//   0D cached credential: app type hash-code credential-head(8) HMAC(16), the HMAC-SHA-256
//      keyed with the credential over the 16 random bytes the card gave out just before.
// Enrolment and verification answer 90E0 at once and go on while the host polls: each touch
// of the sensor (vtokenctl finger PORT ok|fail|timeout) queues the next answer. Enrolment
// takes three good touches (90E1, 90E2, then 9000); a bad one answers 90E0 again. A
// verification answers 9000 with 00 00 00 (and the credential) on a match, which verifies
// the PIN of that type, or 63Cx with the tries left (63C0 on the try that blocks; a blocked
// type answers 6983 to the next verification); a card with `fingermiss=answer` answers a wrong
// finger 9000 with 01 and the tries left as u16 instead. 6FF9 when the sensor's time runs out.
// Enrolling, deleting and naming need the PIN of that type verified.

#include <algorithm>

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimCardCrypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kListAll = 0x00;
constexpr uint8_t kWithAliases = 0x80;
constexpr size_t kAlias = 16;
constexpr size_t kCredential = 24;
constexpr size_t kCredentialHead = 8;
constexpr size_t kMac = 16;
constexpr uint8_t kMaxIndex = 9;
constexpr int kEnrolTouches = 3;
constexpr uint16_t kSwRunning = 0x90E0;  // | progress
constexpr uint16_t kSwNoFingers = 0x6A83;
constexpr uint16_t kSwBadHash = 0x6A8C;
constexpr uint16_t kSwWrongCredential = 0x6300;
constexpr uint8_t kHashSha256 = 3;
constexpr uint8_t kVerdictMismatch = 0x01;

Bytes Sw(uint16_t sw, const Bytes& data = {}) {
    Bytes out = data;
    PutBe16(out, sw);
    return out;
}

// app type from the data: the open application and its fingerprints of that type.
BlkSimAppTag* AppOf(CKvSimCardCtx& ctx, CKvSimReader& in, uint8_t* type, BlkSimResponseTag& rsp) {
    const uint16_t id = in.Be16();
    *type = in.U8();
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
        return nullptr;
    }
    if (*type > 1) {
        Fail(rsp, kSwWrongData);
        return nullptr;
    }
    BlkSimAppTag* app = ctx.OpenApp(id);
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    }
    return app;
}

bool PinOfTypeVerified(CKvSimCardCtx& ctx, const BlkSimAppTag& app, uint8_t type,
                       BlkSimResponseTag& rsp) {
    const BlkSimAppSessionTag& s = ctx.Session(app);
    if (!(type == 1 ? s.userOk : s.adminOk)) {
        Fail(rsp, kSwSecurity);
        return false;
    }
    return true;
}

void ListFingers(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const BlkSimAppTag* app = ctx.OpenApp(in.Be16());
    const bool all = apdu.p2 == kListAll;
    const uint8_t only = all ? 0 : in.U8();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
        return;
    }
    const bool withAliases = (apdu.p1 & kWithAliases) != 0;
    for (uint8_t type = 0; type < 2; ++type) {
        const auto& aliases = app->fingers[type].aliases;
        if ((!all && type != only) || aliases.empty()) {
            continue;
        }
        const size_t entry = withAliases ? 1 + kAlias : 1;
        rsp.data.push_back(static_cast<uint8_t>(1 + entry * aliases.size()));
        rsp.data.push_back(type);
        for (const auto& a : aliases) {
            rsp.data.push_back(a.first);
            if (withAliases) {
                rsp.data.insert(rsp.data.end(), a.second.begin(), a.second.end());
            }
        }
    }
    if (rsp.data.empty()) {
        Fail(rsp, kSwNoFingers);
    }
}

void Figures(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    const BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    in.U8();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    const BlkSimPinTag& t = app->fingers[type].tries;
    PutBe16(rsp.data, t.maxTries);
    PutBe16(rsp.data, t.remaining);
    rsp.data.push_back(0);
}

void Start(CKvSimCardCtx& ctx, BlkSimPendingTag op, BlkSimResponseTag& rsp) {
    ctx.pending = std::move(op);
    ctx.keepPending = true;
    rsp.sw = kSwRunning;
}

void Enrol(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    BlkSimPendingTag op;
    op.kind = BlkSimPendingTag::kEnrol;
    op.app = app->id;
    op.type = type;
    op.index = in.U8();
    op.alias = in.Take(kAlias);
    in.Take(apdu.p2 == 0 ? 6 : 4);
    if (!in.Done() || apdu.p2 > 1) {
        Fail(rsp, apdu.p2 > 1 ? kSwWrongP1P2 : kSwWrongLength);
    } else if (op.index > kMaxIndex || app->fingers[type].aliases.count(op.index) != 0) {
        Fail(rsp, op.index > kMaxIndex ? kSwWrongData : kSwExists);
    } else if (PinOfTypeVerified(ctx, *app, type, rsp)) {
        Start(ctx, std::move(op), rsp);
    }
}

void VerifyFinger(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    if (apdu.p2 == 2) {
        in.Be16();
    }
    const BlkSimFingersTag& f = app->fingers[type];
    if (!in.Done() || (apdu.p2 != 1 && apdu.p2 != 2)) {
        Fail(rsp, !in.Done() ? kSwWrongLength : kSwWrongP1P2);
    } else if (f.aliases.empty()) {
        Fail(rsp, kSwNoFingers);
    } else if (f.tries.remaining == 0) {
        Fail(rsp, kSwBlocked);
    } else {
        BlkSimPendingTag op;
        op.kind = BlkSimPendingTag::kVerify;
        op.app = app->id;
        op.type = type;
        op.release = apdu.p2 == 2;
        Start(ctx, std::move(op), rsp);
    }
}

void DeleteFinger(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    const bool one = apdu.p2 == 1;
    const uint8_t index = one ? in.U8() : 0;
    auto& aliases = app->fingers[type].aliases;
    if (!in.Done() || apdu.p2 > 1) {
        Fail(rsp, apdu.p2 > 1 ? kSwWrongP1P2 : kSwWrongLength);
    } else if (!PinOfTypeVerified(ctx, *app, type, rsp)) {
        return;
    } else if (one && aliases.erase(index) == 0) {
        Fail(rsp, kSwNotFound);
    } else {
        if (!one) {
            aliases.clear();
        }
        ctx.changed = true;
    }
}

void Cancel(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (ctx.pending && !ctx.pending->done) {
        ctx.pending->answers.push_back(Sw(kSwCancelled));
        ctx.pending->done = true;
        ctx.keepPending = true;
    }
}

void SetAlias(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    const uint8_t index = in.U8();
    const Bytes alias = in.Take(kAlias);
    auto& aliases = app->fingers[type].aliases;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (!PinOfTypeVerified(ctx, *app, type, rsp)) {
        return;
    } else if (aliases.count(index) == 0) {
        Fail(rsp, kSwNotFound);
    } else {
        aliases[index] = alias;
        ctx.changed = true;
    }
}

void CachedCredential(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    uint8_t type = 0;
    BlkSimAppTag* app = AppOf(ctx, in, &type, rsp);
    if (app == nullptr) {
        return;
    }
    const uint8_t hash = in.U8();
    const Bytes head = in.Take(kCredentialHead);
    const Bytes mac = in.Take(kMac);
    const Bytes& credential = app->fingers[type].credential;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (credential.size() != kCredential) {
        Fail(rsp, kSwNoFingers);
        return;
    }
    if (hash != kHashSha256) {
        Fail(rsp, kSwBadHash);
        return;
    }
    if (ctx.random.size() < kMac) {
        Fail(rsp, kSwConditions);
        return;
    }
    const Bytes expected =
        HmacSha256(credential, Bytes(ctx.random.begin(), ctx.random.begin() + kMac));
    if (!SameBytes(head.data(), credential.data(), kCredentialHead) ||
        !SameBytes(mac.data(), expected.data(), kMac)) {
        Fail(rsp, kSwWrongCredential);
        return;
    }
    (type == 1 ? ctx.Session(*app).userOk : ctx.Session(*app).adminOk) = true;
}

void Fingerprint(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!ctx.card.fingerprint) {
        Fail(rsp, kSwNotSupported);
        return;
    }
    switch (apdu.p1 & 0x7F) {
        case 0x00:
            ListFingers(ctx, apdu, rsp);
            break;
        case 0x01:
            Figures(ctx, apdu, rsp);
            break;
        case 0x02:
            Enrol(ctx, apdu, rsp);
            break;
        case 0x03:
            VerifyFinger(ctx, apdu, rsp);
            break;
        case 0x04:
            DeleteFinger(ctx, apdu, rsp);
            break;
        case 0x05:
            Cancel(ctx, apdu, rsp);
            break;
        case 0x0B:
            SetAlias(ctx, apdu, rsp);
            break;
        case 0x0D:
            CachedCredential(ctx, apdu, rsp);
            break;
        default:
            Fail(rsp, kSwWrongP1P2);
            break;
    }
}

}  // namespace

void FingerEvent(CKvSimCardCtx& ctx, BlkSimPendingTag& op, const std::string& result) {
    BlkSimAppTag* app = nullptr;
    for (BlkSimAppTag& a : ctx.card.apps) {
        app = a.id == op.app ? &a : app;
    }
    if (app == nullptr || result == "timeout") {
        op.answers.push_back(Sw(kSwDeviceTimeout));
        op.done = true;
        return;
    }
    BlkSimFingersTag& f = app->fingers[op.type];
    const bool good = result == "ok";
    if (op.kind == BlkSimPendingTag::kEnrol) {
        op.touches += good ? 1 : 0;
        if (op.touches < kEnrolTouches) {
            op.answers.push_back(Sw(static_cast<uint16_t>(kSwRunning | op.touches)));
            return;
        }
        f.aliases[op.index] = op.alias;
        if (f.credential.empty()) {
            f.credential.resize(kCredential);
            RandomBytes(f.credential.data(), f.credential.size());
        }
        ctx.changed = true;
        op.answers.push_back(Sw(kSwOk));
        op.done = true;
        return;
    }
    ctx.changed = true;
    op.done = true;
    BlkSimResponseTag verdict;
    if (good) {
        f.tries.remaining = f.tries.maxTries;
        if (ctx.OpenApp(app->id) != nullptr) {
            (op.type == 1 ? ctx.Session(*app).userOk : ctx.Session(*app).adminOk) = true;
        }
        verdict.data = {0, 0, 0};
        if (op.release) {
            verdict.data.insert(verdict.data.end(), f.credential.begin(), f.credential.end());
        }
    } else {
        CountFailure(f.tries, verdict);
        if (ctx.card.fingerVerdict) {
            verdict.sw = kSwOk;
            verdict.data = {kVerdictMismatch};
            PutBe16(verdict.data, static_cast<uint16_t>(f.tries.remaining));
        }
    }
    op.answers.push_back(Sw(verdict.sw, verdict.data));
}

bool NeedsButton(const BlkSimApduTag& apdu) {
    const uint8_t ins = apdu.ins;
    const bool tagged = apdu.cla == 0x80 && ins == 0x33 && !apdu.data.empty();
    return (apdu.cla == 0x80 && (ins == 0x58 || ins == 0x74)) ||
           (apdu.cla == 0x84 && (ins == 0x16 || ins == 0x1A)) ||
           (tagged && apdu.p1 == 0 && apdu.p2 == 0 &&
            (apdu.data[0] == 0xED || apdu.data[0] == 0xE2));
}

void AddFingerprintCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x57, Fingerprint);
}

}  // namespace KvSim
