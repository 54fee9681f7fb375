// Device and file commands: GET INFO, the serial record, SELECT, CREATE FILE, DELETE FILE,
// CLEAR DF, READ BINARY and UPDATE BINARY. Creating and deleting need the current DF (or one
// above it) authenticated with its key 0; transparent EFs are read and written freely (the
// host keeps its own rights).

#include <algorithm>

#include "KvSim2Card.h"

namespace KvSim {

namespace {

constexpr uint8_t kClaInfo = 0xBF;
constexpr size_t kInfoSize = 15;
constexpr uint8_t kAtMf = '9';
constexpr uint8_t kBelowMf = '0';

uint16_t Be16At(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// 15 bytes: "VT2", the version, total space (bytes 5 and 6, bits 0-1 of byte 7), free space
// (bytes 13 and 14, bits 4-5 of byte 7), and at byte 9 '9' while the MF is the current DF.
void GetInfo(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    const uint32_t total = ctx.card.totalSpace;
    const uint32_t free = FreeSpace2(ctx.card);
    Bytes& d = rsp.data;
    d.assign(kInfoSize, 0);
    d[0] = 'V';
    d[1] = 'T';
    d[2] = '2';
    d[3] = ctx.card.version[0];
    d[4] = ctx.card.version[1];
    d[5] = static_cast<uint8_t>(total >> 8);
    d[6] = static_cast<uint8_t>(total);
    d[7] = static_cast<uint8_t>((total >> 16 & 3) | (free >> 16 & 3) << 4);
    d[9] = ctx.live.df.empty() ? kAtMf : kBelowMf;
    d[13] = static_cast<uint8_t>(free >> 8);
    d[14] = static_cast<uint8_t>(free);
}

void Serial(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    rsp.data = SerialRecord2(ctx.card);
}

// P1 00: the MF (no data, or 3F00); P1 01: a DF of the current DF; P1 02: an EF of the current
// DF or a temporary key file. P2 00.
void Select(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p2 != 0 || apdu.p1 > 2) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (apdu.p1 == 0) {
        if (!apdu.data.empty() && (apdu.data.size() != 2 || Be16At(apdu.data, 0) != kMfId)) {
            Fail2(rsp, kSw2NotFound);
            return;
        }
        ctx.EnterDf({});
        return;
    }
    if (apdu.data.size() != 2) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const uint16_t id = Be16At(apdu.data, 0);
    const BlkSim2FileTag* f = ChildOf(ctx.Df(), id);
    if (apdu.p1 == 1) {
        if (f == nullptr || f->kind != kKind2Df) {
            Fail2(rsp, kSw2NotFound);
            return;
        }
        Sim2Path path = ctx.live.df;
        path.push_back(id);
        ctx.EnterDf(path);
        return;
    }
    if ((f == nullptr && (id < 1 || id > 6)) || (f != nullptr && f->kind == kKind2Df)) {
        Fail2(rsp, kSw2NotFound);
        return;
    }
    ctx.live.ef = id;
}

// The creation data by file type: its length, where the id and size sit, and for the
// asymmetric key files the size byte and the values it may take.
struct BlkCreateFormTag {
    uint8_t kind;
    size_t length;
    bool keyFile;  // RSA or SM2: id 00 xx, then the size byte
};

const BlkCreateFormTag kForms[] = {
    {kKind2Df, 13, false},        {kKind2Binary, 13, false},    {kKind2Keys, 8, false},
    {kKind2RsaPublic, 14, true},  {kKind2RsaPrivate, 10, true}, {kKind2Sm2Public, 14, true},
    {kKind2Sm2Private, 10, true},
};

bool SizeCodeOk(uint8_t kind, uint8_t code) {
    const bool rsa = kind == kKind2RsaPublic || kind == kKind2RsaPrivate;
    return rsa ? code <= 1 : code == 1;
}

void CreateFile(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const auto form = std::find_if(std::begin(kForms), std::end(kForms),
                                   [&](const BlkCreateFormTag& f) { return f.kind == apdu.p2; });
    if (apdu.p1 != 0 || form == std::end(kForms)) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    const Bytes& d = apdu.data;
    if (d.size() != form->length) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!ctx.DirAuthorized()) {
        Fail2(rsp, kSw2Security);
        return;
    }
    const uint16_t id = Be16At(d, 0);
    const uint16_t size = form->keyFile ? 0 : Be16At(d, 2);
    const uint8_t code = form->keyFile ? d[2] : 0;
    if ((form->keyFile && !SizeCodeOk(form->kind, code)) ||
        ((form->kind == kKind2Binary || form->kind == kKind2Keys) && size == 0)) {
        Fail2(rsp, kSw2Data);
        return;
    }
    BlkSim2FileTag probe;
    probe.kind = form->kind;
    probe.size = size;
    probe.sizeCode = code;
    if (FileBytes2(probe) > FreeSpace2(ctx.card)) {
        Fail2(rsp, kSw2NoSpace);
        return;
    }
    if (AddChild(ctx.card, ctx.Df(), id, form->kind, size, code) == nullptr) {
        Fail2(rsp, kSw2Exists);
        return;
    }
    ctx.changed = true;
    if (form->kind == kKind2Df) {
        Sim2Path path = ctx.live.df;
        path.push_back(id);
        ctx.EnterDf(path);
    } else {
        ctx.live.ef = id;
    }
}

void DeleteFile(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (apdu.data.size() != 2) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!ctx.DirAuthorized()) {
        Fail2(rsp, kSw2Security);
        return;
    }
    const uint16_t id = Be16At(apdu.data, 0);
    auto& files = ctx.Df().children;
    const auto it = std::find_if(files.begin(), files.end(),
                                 [id](const BlkSim2FileTag& f) { return f.id == id; });
    if (it == files.end()) {
        Fail2(rsp, kSw2NotFound);
        return;
    }
    files.erase(it);
    if (ctx.live.ef == id) {
        ctx.live.ef.reset();
    }
    ctx.changed = true;
}

// Empties the current DF; its key 0 stays, its PIN and SO keys go with its key files.
void ClearDf(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (!ctx.DirAuthorized()) {
        Fail2(rsp, kSw2Security);
        return;
    }
    BlkSim2FileTag& df = ctx.Df();
    df.children.clear();
    df.so = BlkSim2TriesTag{};
    ctx.live.ef.reset();
    ctx.live.userOk.erase(ctx.live.df);
    ctx.live.soOk.erase(ctx.live.df);
    ctx.changed = true;
}

// P1-P2 is the offset. A read that runs past the end gives the bytes up to it with 6282.
void ReadBinary(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSim2FileTag* ef = EfOfKind(ctx, kKind2Binary, kKind2Binary, rsp);
    if (ef == nullptr) {
        return;
    }
    if (!apdu.data.empty() || !apdu.hasLe) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const size_t offset = static_cast<size_t>(apdu.p1 << 8 | apdu.p2);
    const size_t asked = apdu.le == 0 ? 256 : apdu.le;
    if (offset >= ef->data.size()) {
        Fail2(rsp, kSw2Offset);
        return;
    }
    const size_t n = std::min(asked, ef->data.size() - offset);
    rsp.data.assign(ef->data.begin() + static_cast<long>(offset),
                    ef->data.begin() + static_cast<long>(offset + n));
    rsp.sw = n < asked ? kSw2EndOfFile : kSw2Ok;
}

void UpdateBinary(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSim2FileTag* ef = EfOfKind(ctx, kKind2Binary, kKind2Binary, rsp);
    if (ef == nullptr) {
        return;
    }
    const size_t offset = static_cast<size_t>(apdu.p1 << 8 | apdu.p2);
    if (offset > ef->data.size()) {
        Fail2(rsp, kSw2Offset);
        return;
    }
    if (apdu.data.empty() || offset + apdu.data.size() > ef->data.size()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    std::copy(apdu.data.begin(), apdu.data.end(), ef->data.begin() + static_cast<long>(offset));
    ctx.changed = true;
}

}  // namespace

void AddFile2Commands(CKvSim2Commands& table) {
    table.Add(kClaInfo, 0xC8, GetInfo);
    table.Add(kSim2ClaVendor, 0xFC, Serial);
    table.Add(kSim2ClaIso, 0xA4, Select);
    table.Add(kSim2ClaVendor, 0xE0, CreateFile);
    table.Add(kSim2ClaVendor, 0xE4, DeleteFile);
    table.Add(kClaInfo, 0xCE, ClearDf);
    table.Add(kSim2ClaIso, 0xB0, ReadBinary);
    table.Add(kSim2ClaIso, 0xD6, UpdateBinary);
}

}  // namespace KvSim
