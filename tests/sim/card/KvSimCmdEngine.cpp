// The cipher, MAC and digest engines. A session key runs one operation at a time: init (A4
// encrypt, AC decrypt, BC MAC: app cnt kid alg iv-length(u16) iv padding(u32) 00000000), then
// one step (A6, AE, BE), or updates (A8, B0, C0) and a final (AA, B2, C2), each app cnt kid
// data. The card pads nothing: the host pads, and every part is whole blocks (6700 else); the
// padding word of the init is kept but not acted on. The MAC is the last block of the CBC
// encryption. One digest runs at a time: B4 (P2 hash code; SM3 with the signer's key and
// identity for Z: n(u32) x y id-length(u32) id), then B6 one step, or B8 updates and BA final.

#include "KvSimCard.h"
#include "KvSimPkCrypto.h"
#include "KvSimSymmetric.h"

namespace KvSim {

namespace {

enum EnStep { kInit, kOneStep, kUpdate, kFinal };

struct BlkInsTag {
    uint8_t ins;
    BlkSimSessionKeyTag::EnOp op;
    EnStep step;
};

const BlkInsTag kInstructions[] = {
    {0xA4, BlkSimSessionKeyTag::kEncrypt, kInit},   {0xA6, BlkSimSessionKeyTag::kEncrypt, kOneStep},
    {0xA8, BlkSimSessionKeyTag::kEncrypt, kUpdate}, {0xAA, BlkSimSessionKeyTag::kEncrypt, kFinal},
    {0xAC, BlkSimSessionKeyTag::kDecrypt, kInit},   {0xAE, BlkSimSessionKeyTag::kDecrypt, kOneStep},
    {0xB0, BlkSimSessionKeyTag::kDecrypt, kUpdate}, {0xB2, BlkSimSessionKeyTag::kDecrypt, kFinal},
    {0xBC, BlkSimSessionKeyTag::kMac, kInit},       {0xBE, BlkSimSessionKeyTag::kMac, kOneStep},
    {0xC0, BlkSimSessionKeyTag::kMac, kUpdate},     {0xC2, BlkSimSessionKeyTag::kMac, kFinal},
};

const BlkInsTag& InsOf(uint8_t ins) {
    for (const BlkInsTag& i : kInstructions) {
        if (i.ins == ins) {
            return i;
        }
    }
    return kInstructions[0];
}

// The session key of the data's app, cnt and kid.
BlkSimSessionKeyTag* Key(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimResponseTag& rsp) {
    CKvSimReader peek = in;
    const uint16_t app = peek.Be16();
    const uint16_t cnt = peek.Be16();
    BlkSimAppTag* owner = nullptr;
    if (ContainerOf(ctx, in, &owner, rsp) == nullptr) {
        return nullptr;
    }
    const auto it = ctx.live.sessionKeys.find(in.Be16());
    if (!in.Ok() || it == ctx.live.sessionKeys.end() || it->second.app != app ||
        it->second.cnt != cnt) {
        Fail(rsp, in.Ok() ? kSwNotFound : kSwWrongLength);
        return nullptr;
    }
    return &it->second;
}

void Init(const CKvSimCardCtx& ctx, BlkSimSessionKeyTag& key, BlkSimSessionKeyTag::EnOp op,
          CKvSimReader& in, BlkSimResponseTag& rsp) {
    BlkSimSymTag sym;
    const bool known = SymOfId(in.Be32(), false, ctx.card.ssf33AsSm4, &sym);
    const Bytes iv = in.Take(in.Be16());
    const uint32_t padding = in.Be32();
    in.Be32();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    // A MAC runs CBC whatever mode the identifier names.
    if (op == BlkSimSessionKeyTag::kMac && !sym.cbc) {
        sym.cipher.replace(sym.cipher.size() - 3, 3, "CBC");
        sym.cbc = true;
    }
    // A CBC operation without an IV starts from zeros.
    const Bytes start = sym.cbc && iv.empty() ? Bytes(sym.block, 0) : iv;
    if (!known || sym.keyLength != key.key.size() || padding > 1 ||
        (sym.cbc && start.size() != sym.block) || (!sym.cbc && !iv.empty())) {
        Fail(rsp, kSwWrongData);
        return;
    }
    key.op = op;
    key.cipher = sym.cipher;
    key.block = sym.block;
    key.cbc = sym.cbc;
    key.chain = sym.cbc ? start : Bytes(sym.block, 0);
}

// One part of the running operation; the CBC value moves on with it.
bool Step(BlkSimSessionKeyTag& key, const Bytes& data, Bytes* out) {
    if (data.size() % key.block != 0) {
        return false;
    }
    BlkSimSymTag sym;
    sym.cipher = key.cipher;
    sym.keyLength = key.key.size();
    sym.block = key.block;
    sym.cbc = key.cbc;
    const bool encrypt = key.op != BlkSimSessionKeyTag::kDecrypt;
    if (!SymCrypt(sym, key.key, key.chain, encrypt, data, out)) {
        return false;
    }
    if (key.cbc && !data.empty()) {
        const Bytes& last = encrypt ? *out : data;
        key.chain.assign(last.end() - static_cast<long>(key.block), last.end());
    }
    if (key.op == BlkSimSessionKeyTag::kMac) {
        out->clear();
    }
    return true;
}

void Engine(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const BlkInsTag& ins = InsOf(apdu.ins);
    CKvSimReader in(apdu.data);
    BlkSimSessionKeyTag* key = Key(ctx, in, rsp);
    if (key == nullptr) {
        return;
    }
    if (ins.step == kInit) {
        Init(ctx, *key, ins.op, in, rsp);
        return;
    }
    if (key->op != ins.op) {
        Fail(rsp, kSwConditions);
        return;
    }
    const Bytes data = in.Take(in.Left());
    if (!Step(*key, data, &rsp.data)) {
        key->op = BlkSimSessionKeyTag::kIdle;
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (ins.step != kUpdate) {
        if (key->op == BlkSimSessionKeyTag::kMac) {
            rsp.data = key->chain;
        }
        key->op = BlkSimSessionKeyTag::kIdle;
    }
}

// B4: P2 hash code; for SM3 the signer's key and identity give Z, hashed first.
void DigestInit(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const char* md = HashOfCode(apdu.p2);
    if (apdu.p1 != 0 || md == nullptr) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    BlkSimDigestTag d;
    d.md = md;
    if (!apdu.data.empty()) {
        CKvSimReader in(apdu.data);
        const size_t n = in.Be32();
        const Bytes xy = in.Take(2 * n);
        const Bytes id = in.Take(in.Be32());
        if (!in.Done() || apdu.p2 != 1 || n != 32) {
            Fail(rsp, kSwWrongLength);
            return;
        }
        d.data = Sm2Z(xy, id);
    }
    ctx.live.digest = d;
}

void DigestStep(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimDigestTag& d = ctx.live.digest;
    if (d.md.empty()) {
        Fail(rsp, kSwConditions);
        return;
    }
    d.data.insert(d.data.end(), apdu.data.begin(), apdu.data.end());
    if (apdu.ins != 0xB8) {
        rsp.data = Digest(d.md.c_str(), d.data);
        d = BlkSimDigestTag{};
    }
}

}  // namespace

void AddEngineCommands(CKvSimCommandTable& table) {
    for (const BlkInsTag& i : kInstructions) {
        table.Add(0x80, i.ins, Engine);
    }
    table.Add(0x80, 0xB4, DigestInit);
    table.Add(0x80, 0xB6, DigestStep);
    table.Add(0x80, 0xB8, DigestStep);
    table.Add(0x80, 0xBA, DigestStep);
}

}  // namespace KvSim
