// Key pairs of containers: generation (80 54 RSA and 80 70 SM2 on the signing side, tagged EA
// on either side), the public key (80 88: P1 01 the exchange side, 00 the signing side),
// signing (80 58 RSA, 80 74 SM2, on the signing side), the tagged private-key operations (ED:
// RSA raw operation, SM2 decryption, SM2 signature, on either side), deletion of a key pair or
// certificate (EB, EC) and plain import (EF with forms 0, 1, 0x80, 0x81, on the exchange
// side). Everything but reading the public key needs the user PIN.

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimKeys.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagGenerate = 0xEA;
constexpr uint8_t kTagDeleteKey = 0xEB;
constexpr uint8_t kTagDeleteCert = 0xEC;
constexpr uint8_t kTagPrivateOp = 0xED;
constexpr uint8_t kFormRsaPublic = 0x00;
constexpr uint8_t kFormRsaPair = 0x01;
constexpr uint8_t kFormSm2Public = 0x80;
constexpr uint8_t kFormSm2Pair = 0x81;
constexpr size_t kSm2Bits = 256;

EnSimWork GenWork(uint8_t alg, size_t bits) {
    return alg == kAlgSm2 ? EnSimWork::kSm2Gen
           : bits <= 1024 ? EnSimWork::kRsaGen1024
           : bits <= 2048 ? EnSimWork::kRsaGen2048
                          : EnSimWork::kRsaGen4096;
}

// A container holds key pairs of one algorithm.
bool Generate(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, uint8_t alg, size_t bits,
              BlkSimResponseTag& rsp) {
    const bool rsaSize = bits == 1024 || bits == 2048 || bits == 4096;
    if ((alg == kAlgRsa && !rsaSize) || (alg == kAlgSm2 && bits != kSm2Bits)) {
        Fail(rsp, kSwWrongData);
        return false;
    }
    const uint8_t other = c.keys[1 - side].alg;
    if (other != kAlgNone && other != alg) {
        Fail(rsp, kSwWrongData);  // checked before the work of making the key
        return false;
    }
    StoreKeyPair(ctx, c, side, MakeKeyPair(alg, bits), rsp);
    ctx.work.push_back(GenWork(alg, bits));
    const Bytes& pub = c.keys[side].pub;
    // RSA: the modulus alone; SM2: X and Y.
    rsp.data.assign(pub.begin(), alg == kAlgRsa ? pub.end() - 4 : pub.end());
    return true;
}

// 80 54: app cnt bits(u16); 80 70: app cnt bits(u32).
void GenerateSigning(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    const bool rsa = apdu.ins == 0x54;
    const size_t bits = rsa ? in.Be16() : in.Be32();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    Generate(ctx, *c, kSideSigning, rsa ? kAlgRsa : kAlgSm2, bits, rsp);
}

// EA: app cnt 00 00 size-code (01, 02, 04 RSA 1,024/2,048/4,096; 81 SM2) side-code (01
// signing, 02 exchange).
void GenerateTagged(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                    BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    in.Be16();
    const uint8_t size = in.U8();
    const uint8_t sideCode = in.U8();
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (sideCode != 1 && sideCode != 2) {
        Fail(rsp, kSwWrongData);
        return;
    }
    const uint8_t side = sideCode == 1 ? kSideSigning : kSideExchange;
    if (size == 0x81) {
        Generate(ctx, *c, side, kAlgSm2, kSm2Bits, rsp);
    } else {
        Generate(ctx, *c, side, kAlgRsa,
                 size == 1   ? 1024
                 : size == 2 ? 2048
                 : size == 4 ? 4096
                             : 0,
                 rsp);
    }
}

// 80 88: P1 01 exchange side, 00 signing side; data app cnt.
void ExportPublic(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 > 1 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = nullptr;
    const BlkSimContainerTag* c = ContainerOf(ctx, in, &app, rsp);
    if (c == nullptr) {
        return;
    }
    const BlkSimKeyPairTag& key = c->keys[apdu.p1 == 1 ? kSideExchange : kSideSigning];
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (key.alg == kAlgNone) {
        Fail(rsp, kSwNotFound);
    } else {
        rsp.data = PublicAnswer(key);
    }
}

// The private key of a side, for a command that needs the user PIN.
SimPkey PrivateOf(CKvSimCardCtx& ctx, const BlkSimKeyPairTag& key, uint8_t alg,
                  BlkSimResponseTag& rsp) {
    SimPkey pkey = key.alg == alg ? PrivateKeyOf(key) : nullptr;
    if (pkey == nullptr) {
        Fail(rsp, kSwNotFound);
        return nullptr;
    }
    ctx.work.push_back(PrivateWork(key));
    return pkey;
}

// 80 58 P1 P2: app cnt block. P1 02: the host padded the block, the card applies its private
// key as it is; P1 01: the block is a digest of the P2 hash code, which the card wraps in its
// DigestInfo and pads.
void SignRsa(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if ((apdu.p1 != 1 && apdu.p1 != 2) || (apdu.p1 == 1 && HashOfCode(apdu.p2) == nullptr)) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    const Bytes block = in.Take(in.Left());
    SimPkey key = PrivateOf(ctx, c->keys[kSideSigning], kAlgRsa, rsp);
    if (key == nullptr) {
        return;
    }
    const bool ok =
        apdu.p1 == 2 ? RsaRawPrivate(key.get(), block, &rsp.data)
                     : !(rsp.data = RsaSignDigest(key.get(), HashOfCode(apdu.p2), block)).empty();
    if (!ok) {
        Fail(rsp, kSwWrongData);
    }
}

// The length field (bits in 80 74, bytes in the tagged form), then r and s.
Bytes Sm2Answer(const Bytes& rs, uint32_t length) {
    Bytes out;
    PutBe32(out, length);
    out.insert(out.end(), rs.begin(), rs.end());
    return out;
}

// 80 74 P1: P1 02 app cnt hash (the 32-byte digest signed as it is); P1 01 app cnt
// prefix-length(u32) prefix hash (the card signs SM3 of the prefix and the hash).
void SignSm2(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if ((apdu.p1 != 1 && apdu.p1 != 2) || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    Bytes digest;
    if (apdu.p1 == 1) {
        Bytes message = in.Take(in.Be32());
        const Bytes hash = in.Take(in.Left());
        message.insert(message.end(), hash.begin(), hash.end());
        digest = Digest("SM3", message);
    } else {
        digest = in.Take(in.Left());
    }
    if (!in.Done() || digest.size() != 32) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    SimPkey key = PrivateOf(ctx, c->keys[kSideSigning], kAlgSm2, rsp);
    if (key != nullptr) {
        rsp.data = Sm2Answer(Sm2SignDigest(key.get(), digest), kSm2Bits);
    }
}

// ED after app cnt 00 side, by the side's key and the layout that fits:
//   RSA: L(u32) block -> L(u32) and the raw private operation on the block;
//   SM2 decryption: bits(u32) x y hash c(u32) cipher -> length(u32) and the plaintext;
//   SM2 signature: i(u32) identity d(u32) data -> coordinate length(u32) r s; with an
//   identity the card signs SM3(Z || data), without one the data is the 32-byte digest.
void PrivateOperation(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                      BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    in.U8();
    const uint8_t side = in.U8();
    const Bytes rest = in.Take(in.Left());
    if (!in.Done() || side > kSideSigning || rest.size() < 4) {
        Fail(rsp, in.Done() && rest.size() >= 4 ? kSwWrongData : kSwWrongLength);
        return;
    }
    const BlkSimKeyPairTag& kp = c->keys[side];
    SimPkey key = PrivateOf(ctx, kp, kp.alg == kAlgNone ? uint8_t{kAlgRsa} : kp.alg, rsp);
    if (key == nullptr) {
        return;
    }
    CKvSimReader r(rest);
    const uint32_t first = r.Be32();
    Bytes out;
    bool ok = false;
    if (kp.alg == kAlgRsa) {
        const Bytes block = r.Take(first);
        ok = r.Done() && RsaRawPrivate(key.get(), block, &out);
    } else if (first == kSm2Bits && rest.size() >= 4 + 64 + 32 + 4 &&
               rest.size() == 4 + 64 + 32 + 4 +
                                  static_cast<size_t>(rest[100] << 24 | rest[101] << 16 |
                                                      rest[102] << 8 | rest[103])) {
        BlkSimSm2CipherTag cipher;
        cipher.c1 = r.Take(64);
        cipher.c3 = r.Take(32);
        cipher.c2 = r.Take(r.Be32());
        ok = Sm2Decrypt(key.get(), cipher, &out);
        ctx.work.back() = EnSimWork::kSm2Decrypt;
    } else {
        const Bytes id = r.Take(first);
        const Bytes data = r.Take(r.Be32());
        Bytes digest = data;
        if (!id.empty()) {
            Bytes za = Sm2Z(kp.pub, id);
            za.insert(za.end(), data.begin(), data.end());
            digest = Digest("SM3", za);
        }
        if (r.Done() && digest.size() == 32) {
            rsp.data = Sm2Answer(Sm2SignDigest(key.get(), digest), kSm2Bits / 8);
            return;
        }
    }
    if (!ok) {
        Fail(rsp, kSwWrongData);
        return;
    }
    PutBe32(rsp.data, static_cast<uint32_t>(out.size()));
    rsp.data.insert(rsp.data.end(), out.begin(), out.end());
    KvMemSafeClear(out.data(), static_cast<uint32_t>(out.size()));
}

// EB, EC: app cnt 00 00 00 side (1 signing, 0 exchange). Deleting what is not there succeeds.
void DeletePart(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, const Bytes& value,
                BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    in.Take(3);
    const uint8_t side = in.U8();
    if (!in.Done() || side > kSideSigning) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    if (apdu.data[0] == kTagDeleteKey) {
        c->keys[side] = BlkSimKeyPairTag{};
    } else {
        c->certs[side].clear();
    }
    ctx.changed = true;
}

// The key blob of a plain import: bits(u32), then by form the RSA modulus and exponent (4)
// [and d, then p, q, dp, dq, qinv of half the length], or SM2 X and Y, or d alone.
bool ReadBlob(uint8_t form, const Bytes& blob, BlkSimKeyPairTag* out) {
    CKvSimReader in(blob);
    const size_t bits = in.Be32();
    const size_t k = bits / 8;
    if (form == kFormSm2Public || form == kFormSm2Pair) {
        if (bits != kSm2Bits) {
            return false;
        }
        SimPkey key = form == kFormSm2Pair ? Sm2Private(in.Take(k)) : Sm2Public(in.Take(2 * k));
        if (!in.Done() || key == nullptr) {
            return false;
        }
        *out = KeyPairOf(kAlgSm2, key.get(), form == kFormSm2Pair);
        return true;
    }
    if (bits != 1024 && bits != 2048 && bits != 4096) {
        return false;
    }
    Bytes parts[8];
    parts[0] = in.Take(k);
    parts[1] = in.Take(4);
    SimPkey key;
    if (form == kFormRsaPair) {
        parts[2] = in.Take(k);
        for (size_t i = 3; i < 8; ++i) {
            parts[i] = in.Take(k / 2);
        }
        key = in.Done() ? RsaPrivate(parts) : nullptr;
    } else {
        key = in.Done() ? RsaPublic(parts[0], parts[1]) : nullptr;
    }
    for (Bytes& p : parts) {
        KvMemSafeClear(p.data(), static_cast<uint32_t>(p.size()));
    }
    if (key == nullptr) {
        return false;
    }
    *out = KeyPairOf(kAlgRsa, key.get(), form == kFormRsaPair);
    return true;
}

}  // namespace

// EF, plain form: app cnt form(u32) length(u32) blob, into the exchange side.
void ImportPlain(CKvSimCardCtx& ctx, const Bytes& value, BlkSimResponseTag& rsp) {
    CKvSimReader in(value);
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    if (c == nullptr) {
        return;
    }
    const uint32_t form = in.Be32();
    Bytes blob = in.Take(in.Be32());
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    BlkSimKeyPairTag key;
    const bool known = form == kFormRsaPublic || form == kFormRsaPair || form == kFormSm2Public ||
                       form == kFormSm2Pair;
    const bool ok = known && ReadBlob(static_cast<uint8_t>(form), blob, &key);
    KvMemSafeClear(blob.data(), static_cast<uint32_t>(blob.size()));
    if (!ok) {
        Fail(rsp, kSwWrongData);
        return;
    }
    StoreKeyPair(ctx, *c, kSideExchange, std::move(key), rsp);
}

void AddKeyCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x54, GenerateSigning);
    table.Add(0x80, 0x70, GenerateSigning);
    table.Add(0x80, 0x88, ExportPublic);
    table.Add(0x80, 0x58, SignRsa);
    table.Add(0x80, 0x74, SignSm2);
    table.AddTagged(kTagGenerate, 1, GenerateTagged);
    table.AddTagged(kTagDeleteKey, 1, DeletePart);
    table.AddTagged(kTagDeleteCert, 1, DeletePart);
    table.AddTagged(kTagPrivateOp, 2, PrivateOperation);
}

}  // namespace KvSim
