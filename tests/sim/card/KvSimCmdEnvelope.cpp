// Enveloped key-pair imports: a symmetric key wrapped to the container's signing key pair
// carries the new private key. RSA: 80 56 (exchange side) and the tagged EF form (one command,
// or three for 4,096-bit keys); SM2: 80 72 (exchange side, laid out by the card's version) and
// the tagged EF form. The tagged EF command also carries plain imports (Part of KvSimCmdKey).
// The private key of an RSA envelope is the GM/T 0016 RSAPRIVATEKEYBLOB (u32 algorithm and
// bit length, little-endian; modulus, exponent (4), private exponent and the five CRT parts
// right-aligned in fields of 256 and 128 bytes, 512 and 256 for 4,096-bit keys), enciphered
// without padding beyond whole blocks; that of an SM2 envelope is the 32-byte scalar.

#include <algorithm>

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimKeys.h"
#include "KvSimSymmetric.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagImport = 0xEF;
constexpr uint8_t kEnvRsa = 0x02;
constexpr uint8_t kEnvSm2 = 0x82;
constexpr uint8_t kFlagSigning = 0x02;  // of the flags byte 01 / 03 (04 added is ignored)
constexpr size_t kCoord = 32;
constexpr size_t kBigPart = 1280;

// The symmetric key, unwrapped with the signing key pair's private key.
bool UnwrapRsa(CKvSimCardCtx& ctx, const BlkSimContainerTag& c, const Bytes& wrapped,
               const BlkSimSymTag& sym, BlkSecretTag* key) {
    const BlkSimKeyPairTag& kp = c.keys[kSideSigning];
    SimPkey priv = kp.alg == kAlgRsa ? PrivateKeyOf(kp) : nullptr;
    BlkSecretTag block;
    if (priv == nullptr || !RsaRawPrivate(priv.get(), wrapped, &block.b) ||
        !UnpadType2(block.b, &key->b)) {
        return false;
    }
    ctx.work.push_back(PrivateWork(kp));
    return key->b.size() == sym.keyLength;
}

// The parts of an RSAPRIVATEKEYBLOB: n, e, d, p, q, dp, dq, qinv.
bool RsaBlobParts(const Bytes& blob, size_t bits, Bytes (&parts)[8]) {
    const size_t field = bits > 2048 ? 512 : 256;
    const size_t k = bits / 8;
    if (blob.size() < 8 + 2 * field + 4 + 5 * field / 2 || k > field) {
        return false;
    }
    size_t at = 8;
    const auto take = [&](size_t width, size_t keep) {
        Bytes v(blob.begin() + static_cast<long>(at + width - keep),
                blob.begin() + static_cast<long>(at + width));
        at += width;
        return v;
    };
    parts[0] = take(field, k);
    parts[1] = take(4, 4);
    parts[2] = take(field, k);
    for (size_t i = 3; i < 8; ++i) {
        parts[i] = take(field / 2, k / 2);
    }
    return true;
}

void ImportRsa(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, uint32_t alg,
               const Bytes& wrapped, size_t bits, const Bytes& encrypted, BlkSimResponseTag& rsp) {
    BlkSimSymTag sym;
    BlkSecretTag key;
    BlkSecretTag blob;
    Bytes parts[8];
    SimPkey pkey;
    if (SymOfId(alg, false, ctx.card.ssf33AsSm4, &sym) && UnwrapRsa(ctx, c, wrapped, sym, &key) &&
        SymCrypt(sym, key.b, Bytes(sym.block, 0), false, encrypted, &blob.b) &&
        RsaBlobParts(blob.b, bits, parts)) {
        pkey = RsaPrivate(parts);
    }
    for (Bytes& p : parts) {
        KvMemSafeClear(p.data(), static_cast<uint32_t>(p.size()));
    }
    if (pkey == nullptr || RsaSize(pkey.get()) * 8 != bits) {
        Fail(rsp, kSwWrongData);
        return;
    }
    StoreKeyPair(ctx, c, side, KeyPairOf(kAlgRsa, pkey.get(), true), rsp);
}

// 80 56: app cnt alg(u32) w(u32) W bits(u32) q(u32) P.
void EnvelopeRsa(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    const uint32_t alg = in.Be32();
    const Bytes wrapped = in.Take(in.Be32());
    const size_t bits = in.Be32();
    const Bytes encrypted = in.Take(in.Be32());
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ImportRsa(ctx, *c, kSideExchange, alg, wrapped, bits, encrypted, rsp);
}

// The fields of an SM2 envelope.
struct BlkSm2EnvelopeTag {
    uint32_t alg = 0;
    size_t bits = 0;
    BlkSimSm2CipherTag wrapped;
    Bytes pub;
    Bytes encrypted;
};

bool ReadCipher(CKvSimReader& in, size_t n, BlkSimSm2CipherTag* c) {
    c->c1 = in.Take(2 * n);
    c->c3 = in.Take(kCoord);
    c->c2 = in.Take(in.Be32());
    return in.Ok();
}

bool ReadPrivate(CKvSimReader& in, Bytes* encrypted) {
    const uint32_t n = in.Be32();
    *encrypted = in.Take(n);
    return in.Ok() && n == kCoord;
}

void ImportSm2(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side,
               const BlkSm2EnvelopeTag& env, BlkSimResponseTag& rsp) {
    BlkSimSymTag sym;
    const BlkSimKeyPairTag& signing = c.keys[kSideSigning];
    SimPkey unwrapper = signing.alg == kAlgSm2 ? PrivateKeyOf(signing) : nullptr;
    BlkSecretTag key;
    BlkSecretTag d;
    SimPkey pkey;
    if (env.bits == 256 && SymOfId(env.alg, true, ctx.card.ssf33AsSm4, &sym) &&
        unwrapper != nullptr && Sm2Decrypt(unwrapper.get(), env.wrapped, &key.b) &&
        key.b.size() == sym.keyLength &&
        SymCrypt(sym, key.b, Bytes(sym.block, 0), false, env.encrypted, &d.b)) {
        pkey = Sm2Private(d.b);
    }
    ctx.work.push_back(EnSimWork::kSm2Decrypt);
    if (pkey == nullptr || Sm2PublicXY(pkey.get()) != env.pub) {
        Fail(rsp, kSwWrongData);
        return;
    }
    StoreKeyPair(ctx, c, side, KeyPairOf(kAlgSm2, pkey.get(), true), rsp);
}

// 80 72, by the card's version: from version 2 app cnt asym(u32) sym(u32) bits(u32) cipher
// public(bits, x, y) private(00000020, 32 bytes); before it app cnt 00000001 sym bits private
// public(x, y, bits) cipher.
void EnvelopeSm2(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    BlkSm2EnvelopeTag env;
    in.Be32();
    env.alg = in.Be32();
    env.bits = in.Be32();
    const size_t n = env.bits / 8;
    bool ok = false;
    if (ctx.card.version[0] >= 2) {
        ok = ReadCipher(in, n, &env.wrapped);
        const size_t pbits = in.Be32();
        env.pub = in.Take(2 * n);
        ok = ok && pbits == env.bits && ReadPrivate(in, &env.encrypted);
    } else {
        ok = ReadPrivate(in, &env.encrypted);
        env.pub = in.Take(2 * n);
        ok = ok && in.Be32() == env.bits && ReadCipher(in, n, &env.wrapped);
    }
    if (!ok || !in.Done() || n != kCoord) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ImportSm2(ctx, *c, kSideExchange, env, rsp);
}

// EF, SM2 envelope: app cnt 00 00 flags 82 S(u32) sym bits cipher(x, y, hash, c, bytes)
// public(bits, x, y) private(00000020, 32 bytes).
void TaggedSm2(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, CKvSimReader& in,
               BlkSimResponseTag& rsp) {
    BlkSm2EnvelopeTag env;
    const size_t structure = in.Be32();
    const size_t left = in.Left();
    env.alg = in.Be32();
    env.bits = in.Be32();
    const size_t n = env.bits / 8;
    bool ok = ReadCipher(in, n, &env.wrapped);
    const size_t pbits = in.Be32();
    env.pub = in.Take(pbits / 8 * 2);
    ok = ok && ReadPrivate(in, &env.encrypted);
    if (!ok || !in.Done() || structure != left || n != kCoord || pbits != env.bits) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ImportSm2(ctx, c, side, env, rsp);
}

// EF, RSA envelope: app cnt seq(2) flags 02, then by the sequence number
//   0000: (w+q+16)(u32) A(u32) w(u32) W B(u32) q(u32) P, all in one;
//   0001: (w+8)(u32) A w W; 0002: 00000508 00001000 00000500 and the first 1,280 bytes of
//   P; 0003: (q-1,280)(u32) and the rest of P: a 4,096-bit key in three commands.
void TaggedRsa(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, uint16_t seq,
               CKvSimReader& in, BlkSimResponseTag& rsp) {
    Bytes& parts = ctx.live.envelopeParts;
    const size_t length = in.Be32();
    if (!in.Ok() || length != in.Left()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (seq == 0) {
        const uint32_t alg = in.Be32();
        const Bytes wrapped = in.Take(in.Be32());
        const size_t bits = in.Be32();
        const Bytes encrypted = in.Take(in.Be32());
        if (!in.Done()) {
            Fail(rsp, kSwWrongLength);
            return;
        }
        ImportRsa(ctx, c, side, alg, wrapped, bits, encrypted, rsp);
        return;
    }
    // The parts of a long key gather in order; anything else starts over.
    if (seq != ctx.live.envelopeNext || seq > 3) {
        parts.clear();
        ctx.live.envelopeNext = 1;
        Fail(rsp, kSwConditions);
        return;
    }
    const Bytes rest = in.Take(in.Left());
    // Part 2 goes on with the modulus bits (4,096) and its length of P (1,280).
    const Bytes part2Head = {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05, 0x00};
    if (seq == 2 && (rest.size() != part2Head.size() + kBigPart ||
                     !std::equal(part2Head.begin(), part2Head.end(), rest.begin()))) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (seq == 1) {
        parts.clear();
    }
    parts.insert(parts.end(), rest.begin() + (seq == 2 ? 8 : 0), rest.end());
    ctx.live.envelopeNext = static_cast<uint16_t>(seq + 1);
    if (seq < 3) {
        return;
    }
    ctx.live.envelopeNext = 1;
    CKvSimReader all(parts);
    const uint32_t alg = all.Be32();
    const Bytes wrapped = all.Take(all.Be32());
    const Bytes encrypted = all.Take(all.Left());
    BlkSecretTag wipe{std::move(parts)};
    parts.clear();
    ImportRsa(ctx, c, side, alg, wrapped, 4096, encrypted, rsp);
}

// EF: app cnt, then a plain import (form u32) or an envelope (RSA: seq flags 02; SM2:
// 00 00 flags 82).
void Import(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value, BlkSimResponseTag& rsp) {
    if (value.size() >= 8 && value[7] != kEnvRsa && value[7] != kEnvSm2) {
        ImportPlain(ctx, value, rsp);
        return;
    }
    CKvSimReader in(value);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    const uint16_t seq = in.Be16();
    const uint8_t flags = in.U8();
    const uint8_t kind = in.U8();
    const uint8_t side = (flags & kFlagSigning) != 0 ? kSideSigning : kSideExchange;
    if (kind == kEnvSm2) {
        TaggedSm2(ctx, *c, side, in, rsp);
    } else {
        TaggedRsa(ctx, *c, side, seq, in, rsp);
    }
}

}  // namespace

void AddEnvelopeCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x56, EnvelopeRsa);
    table.Add(0x80, 0x72, EnvelopeSm2);
    table.AddTagged(kTagImport, 2, Import);
}

}  // namespace KvSim
