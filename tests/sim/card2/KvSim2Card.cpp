#include "KvSim2Card.h"

#include <algorithm>
#include <cstdio>

namespace KvSim {

namespace {

constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsSerial = 0xFC;
constexpr size_t kShortMax = 256;
constexpr size_t kExtendedMax = 65536;
constexpr char kSerialText[] = "vtoken";
constexpr size_t kSerialRecord = 13;

const CKvSim2Commands& Commands() {
    static const CKvSim2Commands table = [] {
        CKvSim2Commands t;
        AddFile2Commands(t);
        AddAuth2Commands(t);
        AddRsa2Commands(t);
        AddSm22Commands(t);
        AddSym2Commands(t);
        return t;
    }();
    return table;
}

Bytes WithSw(Bytes data, uint16_t sw) {
    PutBe16(data, sw);
    return data;
}

// The answer data a command may carry back at once: its Le (a short 00 is 256, an extended
// 0000 is 65536); nothing without Le.
size_t LeLimit(const BlkSimApduTag& apdu) {
    if (!apdu.hasLe) {
        return 0;
    }
    const bool extended = apdu.raw.size() >= 7 && apdu.raw[4] == 0;
    return apdu.le != 0 ? apdu.le : extended ? kExtendedMax : kShortMax;
}

bool OnPath(const Sim2Path& dir, const Sim2Path& path) {
    return dir.size() <= path.size() && std::equal(dir.begin(), dir.end(), path.begin());
}

bool AnyOnPath(const std::set<Sim2Path>& dirs, const Sim2Path& path) {
    return std::any_of(dirs.begin(), dirs.end(),
                       [&path](const Sim2Path& d) { return OnPath(d, path); });
}

void Prune(std::set<Sim2Path>& dirs, const Sim2Path& path) {
    for (auto it = dirs.begin(); it != dirs.end();) {
        it = OnPath(*it, path) ? std::next(it) : dirs.erase(it);
    }
}

// The temporary key files: 0001 to 0004 RSA (public and private, 1,024 then 2,048 bits), 0005
// and 0006 SM2.
void MakeTempFiles(BlkSim2FileTag (&temp)[6]) {
    const uint8_t kinds[] = {kKind2RsaPublic,  kKind2RsaPrivate, kKind2RsaPublic,
                             kKind2RsaPrivate, kKind2Sm2Public,  kKind2Sm2Private};
    for (uint8_t i = 0; i < 6; ++i) {
        temp[i] = BlkSim2FileTag{};
        temp[i].id = static_cast<uint16_t>(i + 1);
        temp[i].kind = kinds[i];
        temp[i].sizeCode = i == 2 || i == 3 || i >= 4 ? 1 : 0;
    }
}

}  // namespace

BlkSim2FileTag& CKvSim2Ctx::Df() {
    BlkSim2FileTag* df = DfAt(card, live.df);
    if (df == nullptr) {
        // The current DF cannot vanish (only children of the current DF are deleted); fall
        // back to the MF rather than trust a broken path.
        live.df.clear();
        return card.mf;
    }
    return *df;
}

BlkSim2FileTag* CKvSim2Ctx::Ef() {
    if (!live.ef) {
        return nullptr;
    }
    BlkSim2FileTag* f = ChildOf(Df(), *live.ef);
    if (f != nullptr) {
        return f->kind == kKind2Df ? nullptr : f;
    }
    return *live.ef >= 1 && *live.ef <= 6 ? &live.temp[*live.ef - 1] : nullptr;
}

bool CKvSim2Ctx::IsTemp(const BlkSim2FileTag* f) const {
    return f >= &live.temp[0] && f <= &live.temp[5];
}

void CKvSim2Ctx::EnterDf(const Sim2Path& path) {
    live.df = path;
    live.ef.reset();
    Prune(live.dirAuth, path);
    Prune(live.userOk, path);
    Prune(live.soOk, path);
}

bool CKvSim2Ctx::DirAuthorized() const {
    return AnyOnPath(live.dirAuth, live.df);
}

bool CKvSim2Ctx::UserVerified() const {
    return AnyOnPath(live.userOk, live.df);
}

bool CKvSim2Ctx::MayUse(const BlkSim2FileTag& keyFile) const {
    return IsTemp(&keyFile) || UserVerified();
}

void CKvSim2Commands::Run(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu,
                          BlkSimResponseTag& rsp) const {
    const auto it = commands_.find(apdu.cla << 8 | apdu.ins);
    if (it != commands_.end()) {
        it->second(ctx, apdu, rsp);
        return;
    }
    const bool knownIns = std::any_of(commands_.begin(), commands_.end(),
                                      [&](const auto& c) { return (c.first & 0xFF) == apdu.ins; });
    Fail2(rsp, knownIns ? kSw2Cla : kSw2Ins);
}

void Fail2(BlkSimResponseTag& rsp, uint16_t sw) {
    rsp.data.clear();
    rsp.sw = sw;
}

void CountFailure2(BlkSim2TriesTag& tries, BlkSimResponseTag& rsp) {
    if (tries.left > 0) {
        --tries.left;
    }
    Fail2(rsp, static_cast<uint16_t>(kSw2Tries | tries.left));
}

BlkSim2FileTag* EfOfKind(CKvSim2Ctx& ctx, uint8_t kind, uint8_t otherKind, BlkSimResponseTag& rsp) {
    BlkSim2FileTag* f = ctx.Ef();
    if (f == nullptr) {
        Fail2(rsp, kSw2NoEf);
        return nullptr;
    }
    if (f->kind != kind && f->kind != otherKind) {
        Fail2(rsp, kSw2FileType);
        return nullptr;
    }
    return f;
}

BlkSim2FileTag* KeyFileByLowByte(CKvSim2Ctx& ctx, uint8_t low, uint8_t kind,
                                 BlkSimResponseTag& rsp) {
    BlkSim2FileTag* f = ChildOf(ctx.Df(), low);
    if (f == nullptr) {
        Fail2(rsp, kSw2NotFound);
        return nullptr;
    }
    if (f->kind != kind) {
        Fail2(rsp, kSw2FileType);
        return nullptr;
    }
    return f;
}

bool MayUseKey(CKvSim2Ctx& ctx, const BlkSim2FileTag& keyFile, BlkSimResponseTag& rsp) {
    if (!ctx.MayUse(keyFile)) {
        Fail2(rsp, kSw2Security);
        return false;
    }
    return true;
}

CKvSim2Card::CKvSim2Card(BlkSim2CardTag content) : content_(std::move(content)) {
    PowerOn();
}

void CKvSim2Card::PowerOn() {
    live_ = BlkSim2LiveTag{};
    MakeTempFiles(live_.temp);
}

// The challenge serves the next command only, whatever it is; the serial command and GET
// RESPONSE leave it alone.
Bytes CKvSim2Card::Execute(const Bytes& raw, size_t chainLimit, BlkSimExecInfoTag* info) {
    *info = BlkSimExecInfoTag{};
    BlkSimApduTag apdu;
    const bool parsed = ParseApdu(raw, &apdu);
    if (parsed && apdu.cla == kSim2ClaIso && apdu.ins == kInsGetResponse) {
        return GetResponse(apdu);
    }
    live_.held.clear();
    CKvSim2Ctx ctx(content_, live_);
    if (!parsed || apdu.cla != kSim2ClaVendor || apdu.ins != kInsSerial) {
        ctx.challenge = live_.challenge;
        live_.challenge.reset();
    }
    if (!parsed) {
        return WithSw({}, kSw2Length);
    }
    BlkSimResponseTag rsp;
    Commands().Run(ctx, apdu, rsp);
    if (ctx.issued) {
        live_.challenge = ctx.issued;
    }
    info->changed = ctx.changed;
    info->work = std::move(ctx.work);
    size_t limit = LeLimit(apdu);
    if (chainLimit != 0) {
        limit = std::min(limit, chainLimit);
    }
    return Hold(std::move(rsp.data), rsp.sw, limit);
}

Bytes CKvSim2Card::Hold(Bytes data, uint16_t sw, size_t limit) {
    if (data.size() <= limit) {
        return WithSw(std::move(data), sw);
    }
    const size_t next = std::min(data.size(), kShortMax);
    live_.held = std::move(data);
    live_.heldSw = sw;
    return WithSw({}, static_cast<uint16_t>(kSw2More | (next & 0xFF)));
}

// Up to Le (00: 256) bytes of the held answer; 61xx while more is left.
Bytes CKvSim2Card::GetResponse(const BlkSimApduTag& apdu) {
    if (live_.held.empty()) {
        return WithSw({}, kSw2Conditions);
    }
    const size_t n = std::min(live_.held.size(), LeLimit(apdu) == 0 ? kShortMax : LeLimit(apdu));
    Bytes data(live_.held.begin(), live_.held.begin() + static_cast<long>(n));
    live_.held.erase(live_.held.begin(), live_.held.begin() + static_cast<long>(n));
    if (live_.held.empty()) {
        return WithSw(std::move(data), live_.heldSw);
    }
    const size_t next = std::min(live_.held.size(), kShortMax);
    return WithSw(std::move(data), static_cast<uint16_t>(kSw2More | (next & 0xFF)));
}

Bytes SerialRecord2(const BlkSim2CardTag& card) {
    Bytes record(kSerialText, kSerialText + sizeof(kSerialText));  // with its NUL
    for (int i = 0; i < 4; ++i) {
        record.push_back(static_cast<uint8_t>(card.serial >> (8 * i)));
    }
    record.resize(kSerialRecord, 0);
    return record;
}

std::string SerialText2(uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof(text), "%010u", serial);
    return std::string(text + 2);
}

}  // namespace KvSim
