// Session keys: generated and wrapped to a caller's RSA key (80 5A) or SM2 key (80 78),
// exported again (80 5C RSA, 80 80 SM2), imported wrapped to the container's exchange key pair
// (80 A2 and tagged F7 RSA, 80 A0 SM2; the signing key pair when there is no exchange key
// pair), destroyed (80 C4). Key ids count from 1; keys live until the card loses power. The
// caller-key operations without a container: SM2 encryption (80 7A), SM2 and RSA
// verification (80 76, 80 5E).
//
// SM2 ciphers go out as the GM/T 0016 ECCCIPHERBLOB: X and Y right-aligned in 64-byte fields,
// the hash (32), the cipher length (u32, little-endian as that structure is on every host of
// this family) and the cipher.

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimCardCrypto.h"
#include "KvSimKeys.h"
#include "KvSimSessionKeys.h"
#include "KvSimSymmetric.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagImportSession = 0xF7;
constexpr uint16_t kSwVerifyFailed = 0x6300;
constexpr size_t kCoord = 32;

Bytes EccCipherBlob(const BlkSimSm2CipherTag& c) {
    Bytes out(32, 0);
    Append(out, c.c1.data(), kCoord);
    out.resize(96, 0);
    out.insert(out.end(), c.c1.begin() + kCoord, c.c1.end());
    out.insert(out.end(), c.c3.begin(), c.c3.end());
    const uint32_t n = static_cast<uint32_t>(c.c2.size());
    out.insert(out.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
    out.insert(out.end(), c.c2.begin(), c.c2.end());
    return out;
}

// bits(u32) modulus exponent(4): a caller's RSA key.
SimPkey ReadRsaKey(CKvSimReader& in) {
    const size_t n = in.Be32() / 8;
    const Bytes modulus = in.Take(n);
    const Bytes exponent = in.Take(4);
    return in.Ok() && n >= 64 ? RsaPublic(modulus, exponent) : nullptr;
}

// n(u32) x y, n in bits (inBits) or bytes.
SimPkey ReadSm2Key(CKvSimReader& in, bool inBits) {
    const size_t n = inBits ? in.Be32() / 8 : in.Be32();
    const Bytes xy = in.Take(2 * n);
    return in.Ok() && n == kCoord ? Sm2Public(xy) : nullptr;
}

bool WrapRsa(EVP_PKEY* to, const Bytes& key, Bytes* out) {
    return RsaRawPublic(to, PadType2(key, RsaSize(to)), out);
}

}  // namespace

uint16_t AddSessionKey(CKvSimCardCtx& ctx, uint16_t app, uint16_t cnt, const BlkSimSymTag& sym,
                       const Bytes& key) {
    uint16_t id = ctx.live.nextKeyId;
    while (id == 0 || ctx.live.sessionKeys.count(id) != 0) {
        ++id;
    }
    ctx.live.nextKeyId = static_cast<uint16_t>(id + 1);
    BlkSimSessionKeyTag k;
    k.app = app;
    k.cnt = cnt;
    k.key = key.size() == sym.keyLength ? key : Bytes(sym.keyLength);
    if (key.empty()) {
        RandomBytes(k.key.data(), k.key.size());
    }
    ctx.live.sessionKeys[id] = std::move(k);
    return id;
}

namespace {

struct BlkIdsTag {
    uint16_t app = 0;
    uint16_t cnt = 0;
    BlkSimContainerTag* c = nullptr;
};

bool Container(CKvSimCardCtx& ctx, CKvSimReader& in, BlkIdsTag* ids, bool user,
               BlkSimResponseTag& rsp) {
    CKvSimReader peek = in;
    ids->app = peek.Be16();
    ids->cnt = peek.Be16();
    BlkSimAppTag* app = nullptr;
    ids->c = user ? UserContainer(ctx, in, rsp) : ContainerOf(ctx, in, &app, rsp);
    return ids->c != nullptr;
}

BlkSimSessionKeyTag* KeyOf(CKvSimCardCtx& ctx, const BlkIdsTag& ids, uint16_t kid,
                           BlkSimResponseTag& rsp) {
    const auto it = ctx.live.sessionKeys.find(kid);
    if (it == ctx.live.sessionKeys.end() || it->second.app != ids.app ||
        it->second.cnt != ids.cnt) {
        Fail(rsp, kSwNotFound);
        return nullptr;
    }
    return &it->second;
}

// 80 5A: app cnt alg bits(u32) modulus exponent(4) -> kid, wrapped key.
void GenerateRsa(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, false, rsp)) {
        return;
    }
    BlkSimSymTag sym;
    const bool known = SymOfId(in.Be32(), false, ctx.card.ssf33AsSm4, &sym);
    SimPkey to = ReadRsaKey(in);
    if (!in.Done() || !known || to == nullptr) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    const uint16_t kid = AddSessionKey(ctx, ids.app, ids.cnt, sym, {});
    Bytes wrapped;
    WrapRsa(to.get(), ctx.live.sessionKeys[kid].key, &wrapped);
    PutBe16(rsp.data, kid);
    rsp.data.insert(rsp.data.end(), wrapped.begin(), wrapped.end());
}

// The 80 78 answer: bits, x, y, hash, cipher length (u32), cipher.
Bytes Sm2Wrapped(const BlkSimSm2CipherTag& c) {
    Bytes out;
    PutBe32(out, kCoord * 8);
    out.insert(out.end(), c.c1.begin(), c.c1.end());
    out.insert(out.end(), c.c3.begin(), c.c3.end());
    PutBe32(out, static_cast<uint32_t>(c.c2.size()));
    out.insert(out.end(), c.c2.begin(), c.c2.end());
    return out;
}

// 80 78: app cnt bits(u32) x y alg -> the cipher, then kid in the last two bytes.
void GenerateSm2(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, false, rsp)) {
        return;
    }
    SimPkey to = ReadSm2Key(in, true);
    BlkSimSymTag sym;
    const bool known = SymOfId(in.Be32(), false, ctx.card.ssf33AsSm4, &sym);
    if (!in.Done() || !known || to == nullptr) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    const uint16_t kid = AddSessionKey(ctx, ids.app, ids.cnt, sym, {});
    BlkSimSm2CipherTag c;
    Sm2Encrypt(to.get(), ctx.live.sessionKeys[kid].key, &c);
    rsp.data = Sm2Wrapped(c);
    PutBe16(rsp.data, kid);
}

// 80 5C: app cnt kid bits modulus exponent -> wrapped; 80 80: app cnt kid n(bytes) x y ->
// ECCCIPHERBLOB.
void Export(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, false, rsp)) {
        return;
    }
    const uint16_t kid = in.Be16();
    const bool rsa = apdu.ins == 0x5C;
    SimPkey rsaKey = rsa ? ReadRsaKey(in) : nullptr;
    SimPkey sm2Key = rsa ? nullptr : ReadSm2Key(in, false);
    if (!in.Done() || (rsaKey == nullptr && sm2Key == nullptr)) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    const BlkSimSessionKeyTag* key = KeyOf(ctx, ids, kid, rsp);
    if (key == nullptr) {
        return;
    }
    BlkSimSm2CipherTag c;
    if (rsa) {
        WrapRsa(rsaKey.get(), key->key, &rsp.data);
    } else if (Sm2Encrypt(sm2Key.get(), key->key, &c)) {
        rsp.data = EccCipherBlob(c);
    }
}

// The container key pair that unwraps imports: the exchange one, else the signing one.
const BlkSimKeyPairTag* Unwrapper(const BlkSimContainerTag& c, uint8_t alg) {
    for (uint8_t side : {kSideExchange, kSideSigning}) {
        if (c.keys[side].alg == alg && !c.keys[side].priv.empty()) {
            return &c.keys[side];
        }
    }
    return nullptr;
}

void ImportUnwrapped(CKvSimCardCtx& ctx, const BlkIdsTag& ids, const BlkSimSymTag& sym, Bytes key,
                     BlkSimResponseTag& rsp) {
    if (key.size() != sym.keyLength) {
        KvMemSafeClear(key.data(), static_cast<uint32_t>(key.size()));
        Fail(rsp, kSwWrongData);
        return;
    }
    PutBe16(rsp.data, AddSessionKey(ctx, ids.app, ids.cnt, sym, key));
    KvMemSafeClear(key.data(), static_cast<uint32_t>(key.size()));
}

// 80 A2 and F7: app cnt alg(u32) length(u16) wrapped -> kid.
void ImportRsaWrapped(CKvSimCardCtx& ctx, const Bytes& data, BlkSimResponseTag& rsp) {
    CKvSimReader in(data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, true, rsp)) {
        return;
    }
    BlkSimSymTag sym;
    const bool known = SymOfId(in.Be32(), false, ctx.card.ssf33AsSm4, &sym);
    const Bytes wrapped = in.Take(in.Be16());
    const BlkSimKeyPairTag* kp = Unwrapper(*ids.c, kAlgRsa);
    SimPkey priv = kp != nullptr ? PrivateKeyOf(*kp) : nullptr;
    Bytes block;
    Bytes key;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (priv == nullptr) {
        Fail(rsp, kSwNotFound);
    } else if (!known || !RsaRawPrivate(priv.get(), wrapped, &block) || !UnpadType2(block, &key)) {
        Fail(rsp, kSwWrongData);
    } else {
        ctx.work.push_back(PrivateWork(*kp));
        ImportUnwrapped(ctx, ids, sym, std::move(key), rsp);
    }
    KvMemSafeClear(block.data(), static_cast<uint32_t>(block.size()));
}

void ImportRsa(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    ImportRsaWrapped(ctx, apdu.data, rsp);
}

void ImportTagged(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                  BlkSimResponseTag& rsp) {
    ImportRsaWrapped(ctx, value, rsp);
}

// 80 A0: app cnt alg length(u32) cipher, the cipher bits(u32) x y hash c(u32) bytes -> kid.
void ImportSm2(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, true, rsp)) {
        return;
    }
    BlkSimSymTag sym;
    const bool known = SymOfId(in.Be32(), false, ctx.card.ssf33AsSm4, &sym);
    const Bytes cipher = in.Take(in.Be32());
    CKvSimReader c(cipher);
    const size_t n = c.Be32() / 8;
    BlkSimSm2CipherTag parts;
    parts.c1 = c.Take(2 * n);
    parts.c3 = c.Take(32);
    parts.c2 = c.Take(c.Be32());
    const BlkSimKeyPairTag* kp = Unwrapper(*ids.c, kAlgSm2);
    SimPkey priv = kp != nullptr ? PrivateKeyOf(*kp) : nullptr;
    Bytes key;
    if (!in.Done() || !c.Done() || n != kCoord) {
        Fail(rsp, kSwWrongLength);
    } else if (priv == nullptr) {
        Fail(rsp, kSwNotFound);
    } else if (!known || !Sm2Decrypt(priv.get(), parts, &key)) {
        Fail(rsp, kSwWrongData);
    } else {
        ctx.work.push_back(EnSimWork::kSm2Decrypt);
        ImportUnwrapped(ctx, ids, sym, std::move(key), rsp);
    }
}

// 80 C4: app cnt kid.
void Destroy(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids;
    if (!Container(ctx, in, &ids, false, rsp)) {
        return;
    }
    const uint16_t kid = in.Be16();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (KeyOf(ctx, ids, kid, rsp) != nullptr) {
        BlkSimSessionKeyTag& k = ctx.live.sessionKeys[kid];
        KvMemSafeClear(k.key.data(), static_cast<uint32_t>(k.key.size()));
        ctx.live.sessionKeys.erase(kid);
    }
}

// 80 7A: n(u32, bytes) x y length(u32) data -> ECCCIPHERBLOB.
void ExtEncrypt(CKvSimCardCtx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    SimPkey to = ReadSm2Key(in, false);
    const Bytes data = in.Take(in.Be32());
    BlkSimSm2CipherTag c;
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (to == nullptr || !Sm2Encrypt(to.get(), data, &c)) {
        Fail(rsp, kSwWrongData);
    } else {
        rsp.data = EccCipherBlob(c);
    }
}

// 80 76: n(u32) x y length(u32) digest(32) r s; 6300 when the signature does not verify.
void ExtVerifySm2(CKvSimCardCtx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    SimPkey key = ReadSm2Key(in, false);
    const Bytes digest = in.Take(in.Be32());
    const Bytes rs = in.Take(2 * kCoord);
    if (!in.Done() || digest.size() != 32) {
        Fail(rsp, kSwWrongLength);
    } else if (key == nullptr) {
        Fail(rsp, kSwWrongData);
    } else if (!Sm2VerifyDigest(key.get(), digest, rs)) {
        Fail(rsp, kSwVerifyFailed);
    }
}

// 80 5E P1 P2: bits modulus exponent length(u32) data length(u16) signature. P1 02: the data
// is the digest of the P2 hash code; P1 01: the card hashes the data first.
void ExtVerifyRsa(CKvSimCardCtx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const char* md = HashOfCode(apdu.p2);
    if ((apdu.p1 != 1 && apdu.p1 != 2) || md == nullptr) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    SimPkey key = ReadRsaKey(in);
    const Bytes data = in.Take(in.Be32());
    const Bytes sig = in.Take(in.Be16());
    if (!in.Done() || key == nullptr) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    if (!RsaVerifyDigest(key.get(), md, apdu.p1 == 2 ? data : Digest(md, data), sig)) {
        Fail(rsp, kSwVerifyFailed);
    }
}

}  // namespace

void AddSessionKeyCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x5A, GenerateRsa);
    table.Add(0x80, 0x78, GenerateSm2);
    table.Add(0x80, 0x5C, Export);
    table.Add(0x80, 0x80, Export);
    table.Add(0x80, 0xA2, ImportRsa);
    table.Add(0x80, 0xA0, ImportSm2);
    table.Add(0x80, 0xC4, Destroy);
    table.Add(0x80, 0x7A, ExtEncrypt);
    table.Add(0x80, 0x76, ExtVerifySm2);
    table.Add(0x80, 0x5E, ExtVerifyRsa);
    table.AddTagged(kTagImportSession, 2, ImportTagged);
}

}  // namespace KvSim
