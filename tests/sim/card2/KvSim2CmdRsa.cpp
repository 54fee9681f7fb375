// RSA: GENERATE (into a container's key files, or a temporary pair the host may read out),
// STORE and GET of key components, and the raw public (80 F6) and private (80 F8) operations
// with the key file selected last. Numbers travel least significant byte first; the card
// computes on them big-endian. The private exponent is never stored: private operations use
// p, q, dP, dQ and qInv.

#include <algorithm>

#include "KvSim2Card.h"
#include "KvSim2Crypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kLarge = 0x40;
constexpr uint8_t kPublicParts = 0x20;
constexpr uint8_t kPrivateParts = 0xA0;
constexpr uint8_t kTemporaryParts = 0x00;
constexpr size_t kExponent = 4;

Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

bool IsPublicPart(uint8_t part) {
    return part == kPartE || part == kPartN;
}

EnSimWork RsaWork(size_t modulusBytes, bool generation) {
    if (modulusBytes > 128) {
        return generation ? EnSimWork::kRsaGen2048 : EnSimWork::kRsa2048;
    }
    return generation ? EnSimWork::kRsaGen1024 : EnSimWork::kRsa1024;
}

// P1: 80 (1,024 bits) or C0 (2,048) with P2 80 for the temporary pair; else the public key
// file's low id byte (plus 40 for 2,048 bits), P2 the private one's.
void Generate(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const size_t bits = (apdu.p1 & kLarge) != 0 ? 2048 : 1024;
    ctx.work.push_back(RsaWork(bits / 8, true));
    if ((apdu.p1 & kSim2KeyTemporary) != 0) {
        if (apdu.p2 != kSim2KeyTemporary) {
            Fail2(rsp, kSw2P1P2);
            return;
        }
        ctx.live.tempRsa = GenerateRsaParts2(bits);
        ctx.live.tempRsaBits = bits;
        return;
    }
    BlkSim2FileTag* pub = KeyFileByLowByte(ctx, apdu.p1 & kSim2KeyFileBits, kKind2RsaPublic, rsp);
    BlkSim2FileTag* priv =
        pub != nullptr ? KeyFileByLowByte(ctx, apdu.p2, kKind2RsaPrivate, rsp) : nullptr;
    if (priv == nullptr || !MayUseKey(ctx, *priv, rsp)) {
        ctx.work.clear();
        return;
    }
    std::map<uint8_t, Bytes> parts = GenerateRsaParts2(bits);
    pub->parts.clear();
    priv->parts.clear();
    for (auto& part : parts) {
        (IsPublicPart(part.first) ? pub : priv)->parts[part.first] = std::move(part.second);
    }
    ctx.changed = true;
}

// P1 20: e (4 bytes) or n (128 or 256) of the selected public key file; P1 A0: p, q, qInv, dP
// or dQ (64 or 128 bytes) of the selected private key file.
void Store(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const bool isPublic = apdu.p1 == kPublicParts;
    const bool partOk = isPublic ? IsPublicPart(apdu.p2) : apdu.p2 >= kPartP && apdu.p2 <= kPartDq;
    if ((!isPublic && apdu.p1 != kPrivateParts) || !partOk) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    BlkSim2FileTag* ef = EfOfKind(ctx, isPublic ? kKind2RsaPublic : kKind2RsaPrivate, 0, rsp);
    if (ef == nullptr) {
        return;
    }
    const size_t n = apdu.data.size();
    const bool lengthOk = apdu.p2 == kPartE   ? n == kExponent
                          : apdu.p2 == kPartN ? n == 128 || n == 256
                                              : n == 64 || n == 128;
    if (!lengthOk) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!MayUseKey(ctx, *ef, rsp)) {
        return;
    }
    ef->parts[apdu.p2] = Reversed(apdu.data);
    ctx.changed = ctx.changed || !ctx.IsTemp(ef);
}

// P1 20: e or n of the selected public key file; P1 00: any part of the temporary pair. Private
// parts of key files never leave the card.
void Get(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (apdu.p1 == kPrivateParts) {
        Fail2(rsp, kSw2Security);
        return;
    }
    const bool temporary = apdu.p1 == kTemporaryParts;
    if ((!temporary && apdu.p1 != kPublicParts) || apdu.p2 < kPartE || apdu.p2 > kPartDq ||
        (!temporary && !IsPublicPart(apdu.p2))) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    const std::map<uint8_t, Bytes>* parts = &ctx.live.tempRsa;
    if (!temporary) {
        const BlkSim2FileTag* ef = EfOfKind(ctx, kKind2RsaPublic, 0, rsp);
        if (ef == nullptr) {
            return;
        }
        parts = &ef->parts;
    }
    const auto part = parts->find(apdu.p2);
    if (part == parts->end()) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    rsp.data = Reversed(part->second);
}

void PublicOperation(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != kSim2KeyWithSelected || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    const BlkSim2FileTag* ef = EfOfKind(ctx, kKind2RsaPublic, 0, rsp);
    if (ef == nullptr) {
        return;
    }
    const auto n = ef->parts.find(kPartN);
    const auto e = ef->parts.find(kPartE);
    if (n == ef->parts.end() || e == ef->parts.end()) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    if (apdu.data.size() != n->second.size()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const SimPkey key = RsaPublic(n->second, e->second);
    Bytes out;
    if (key == nullptr || !RsaRawPublic(key.get(), Reversed(apdu.data), &out)) {
        Fail2(rsp, kSw2Data);
        return;
    }
    rsp.data = Reversed(FitLeft(out, n->second.size()));
}

void PrivateOperation(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != kSim2KeyWithSelected || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    const BlkSim2FileTag* ef = EfOfKind(ctx, kKind2RsaPrivate, 0, rsp);
    if (ef == nullptr || !MayUseKey(ctx, *ef, rsp)) {
        return;
    }
    const auto p = ef->parts.find(kPartP);
    if (p == ef->parts.end() || ef->parts.size() != 5) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    const size_t modulusBytes = 2 * p->second.size();
    if (apdu.data.size() != modulusBytes) {
        Fail2(rsp, kSw2Length);
        return;
    }
    Bytes out;
    if (!RsaCrtPrivate(ef->parts, Reversed(apdu.data), &out)) {
        Fail2(rsp, kSw2Data);
        return;
    }
    ctx.work.push_back(RsaWork(modulusBytes, false));
    rsp.data = Reversed(FitLeft(out, modulusBytes));
}

}  // namespace

void AddRsa2Commands(CKvSim2Commands& table) {
    table.Add(kSim2ClaVendor, 0xD0, Generate);
    table.Add(kSim2ClaVendor, 0xD2, Store);
    table.Add(kSim2ClaVendor, 0xD8, Get);
    table.Add(kSim2ClaVendor, 0xF6, PublicOperation);
    table.Add(kSim2ClaVendor, 0xF8, PrivateOperation);
}

}  // namespace KvSim
