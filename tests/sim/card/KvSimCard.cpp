#include "KvSimCard.h"

#include <algorithm>

namespace KvSim {

namespace {

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsTagged = 0x33;
constexpr uint8_t kClaVendor = 0x80;

// Historical bytes "VTOKEN" behind a minimal ATR.
const Bytes kAnswerToReset = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

const CKvSimCommandTable& Commands() {
    static const CKvSimCommandTable table = [] {
        CKvSimCommandTable t;
        AddDeviceCommands(t);
        AddAppCommands(t);
        AddPinCommands(t);
        AddFileCommands(t);
        AddContainerCommands(t);
        return t;
    }();
    return table;
}

Bytes WithSw(Bytes data, uint16_t sw) {
    PutBe16(data, sw);
    return data;
}

}  // namespace

BlkSimAppTag* CKvSimCardCtx::FindApp(const std::string& name) {
    for (BlkSimAppTag& app : card.apps) {
        if (app.name == name) {
            return &app;
        }
    }
    return nullptr;
}

BlkSimAppTag* CKvSimCardCtx::OpenApp(uint16_t id) {
    if (live.open.count(id) == 0) {
        return nullptr;
    }
    for (BlkSimAppTag& app : card.apps) {
        if (app.id == id) {
            return &app;
        }
    }
    return nullptr;
}

bool CKvSimCardCtx::HasRights(const BlkSimAppTag& app, uint32_t rights) {
    const BlkSimAppSessionTag& s = Session(app);
    return rights == kRightsAnyone || ((rights & kRightsAdmin) != 0 && s.adminOk) ||
           ((rights & kRightsUser) != 0 && s.userOk);
}

uint32_t CKvSimCardCtx::FreeSpace() const {
    const uint32_t used = UsedSpace(card);
    return used < card.totalSpace ? card.totalSpace - used : 0;
}

void CKvSimCommandTable::Run(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu,
                             BlkSimResponseTag& rsp) const {
    if (apdu.cla == kClaVendor && apdu.ins == kInsTagged) {
        RunTagged(ctx, apdu, rsp);
        return;
    }
    const auto it = commands_.find(apdu.cla << 8 | apdu.ins);
    if (it != commands_.end()) {
        it->second(ctx, apdu, rsp);
        return;
    }
    const bool knownIns = std::any_of(commands_.begin(), commands_.end(),
                                      [&](const auto& c) { return (c.first & 0xFF) == apdu.ins; });
    Fail(rsp, knownIns ? kSwUnknownCla : kSwUnknownIns);
}

// 80 33 00 00: tag, tag length (one or two bytes by tag), value.
void CKvSimCommandTable::RunTagged(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu,
                                   BlkSimResponseTag& rsp) const {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    const auto it = tagged_.find(in.U8());
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (it == tagged_.end()) {
        Fail(rsp, kSwNotSupported);
        return;
    }
    const size_t length = it->second.first == 1 ? in.U8() : in.Be16();
    const Bytes value = in.Take(length);
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    it->second.second(ctx, apdu, value, rsp);
}

void Fail(BlkSimResponseTag& rsp, uint16_t sw) {
    rsp.data.clear();
    rsp.sw = sw;
}

void CountFailure(BlkSimPinTag& pin, BlkSimResponseTag& rsp) {
    if (pin.remaining > 0) {
        --pin.remaining;
    }
    Fail(rsp, static_cast<uint16_t>(kSwWrongPin | pin.remaining));
}

Bytes CKvSimCard::Execute(const Bytes& raw, size_t chainLimit, bool* changed) {
    *changed = false;
    BlkSimApduTag apdu;
    const bool parsed = ParseApdu(raw, &apdu);
    if (parsed && apdu.cla == kClaIso && apdu.ins == kInsGetResponse) {
        return GetResponse(apdu);
    }
    // Any other command ends a chained answer and uses up the last challenge.
    pending_.clear();
    CKvSimCardCtx ctx(content_, live_);
    ctx.challenge = challenge_;
    challenge_.reset();
    if (!parsed) {
        return WithSw({}, kSwWrongLength);
    }
    BlkSimResponseTag rsp;
    Commands().Run(ctx, apdu, rsp);
    challenge_ = ctx.issued;
    *changed = ctx.changed;
    return Chain(std::move(rsp.data), rsp.sw, chainLimit);
}

Bytes CKvSimCard::PowerOn() {
    live_ = BlkSimLiveTag{};
    challenge_.reset();
    pending_.clear();
    return kAnswerToReset;
}

Bytes CKvSimCard::Chain(Bytes data, uint16_t sw, size_t chainLimit) {
    if (chainLimit == 0 || data.size() <= chainLimit) {
        return WithSw(std::move(data), sw);
    }
    pending_.assign(data.begin() + static_cast<long>(chainLimit), data.end());
    pendingSw_ = sw;
    pendingLimit_ = chainLimit;
    data.resize(chainLimit);
    const size_t next = std::min(pending_.size(), chainLimit);
    return WithSw(std::move(data), static_cast<uint16_t>(kSwMoreData | (next & 0xFF)));
}

Bytes CKvSimCard::GetResponse(const BlkSimApduTag& apdu) {
    if (pending_.empty()) {
        return WithSw({}, kSwConditions);
    }
    const size_t asked = apdu.le == 0 ? 256 : apdu.le;
    const size_t n = std::min(asked, pending_.size());
    Bytes data(pending_.begin(), pending_.begin() + static_cast<long>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    if (pending_.empty()) {
        return WithSw(std::move(data), pendingSw_);
    }
    const size_t next = std::min(pending_.size(), pendingLimit_);
    return WithSw(std::move(data), static_cast<uint16_t>(kSwMoreData | (next & 0xFF)));
}

}  // namespace KvSim
