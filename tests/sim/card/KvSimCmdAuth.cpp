// Device authentication and remote unblock.
//   80 10 00 P2: 16 bytes, SM4-ECB under the device-authentication key of the challenge and
//     eight zero bytes (P2: SM4, 00 from version 2, 02 before it). A right proof marks the
//     device authenticated until power is lost; wrong proofs count down its tries.
//   84 12 00 P2: the new key enciphered under the old one and the MAC (as tagged E2);
//   80 12 00 FF: the new 16-byte key as it is. Both need the device authenticated.
//   80 3B 02: C0 00 04 app 00 00, C1 length data. The answer: C0 00 10 and 16 random bytes,
//     C1 00 84 and u32 256, the X and Y of an SM2 key made for this unblock, and the card's
//     SM2 signature (r, s) over SM3 of the C0 value, X, Y and the data.
//   80 3B 03 P2: C0 00 04 app 00 00, C1 length data, C2 length cipher (C1 C3 C2 under that
//     key). The cipher holds the new user PIN and the data must be its digest by the P2 hash
//     code; the user PIN then takes it with all its tries, not verified. The key serves one
//     attempt, right or wrong.

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimCardCrypto.h"
#include "KvSimPkCrypto.h"
#include "KvSimProof.h"
#include "KvSimSecure.h"

namespace KvSim {

namespace {

constexpr uint8_t kP2Plain = 0xFF;
constexpr size_t kChallengeValue = 16;

uint8_t Sm4Code(const BlkSimCardTag& card) {
    return card.version[0] >= 2 ? 0x00 : 0x02;
}

void DevAuth(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != Sm4Code(ctx.card)) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    if (apdu.data.size() != kSm4Block) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ctx.live.deviceAuthOk = ProveKey(ctx, ctx.card.devAuthKey, apdu.data.data(), rsp);
}

void ChangeDevAuthKey(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const bool plain = apdu.cla == 0x80;
    if (apdu.p1 != 0 || (plain ? apdu.p2 != kP2Plain : apdu.p2 != 0x00 && apdu.p2 != 0x02)) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    if (apdu.data.size() != (plain ? kSm4Block : kSm4Block + kMacSize)) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (!ctx.live.deviceAuthOk) {
        Fail(rsp, kSwSecurity);
        return;
    }
    BlkSimPinTag& key = ctx.card.devAuthKey;
    if (plain) {
        std::copy(apdu.data.begin(), apdu.data.end(), key.key.begin());
        key.remaining = key.maxTries;
        key.isDefault = false;
        ctx.changed = true;
    } else {
        ChangeKey(ctx, key, apdu.data.data(), rsp);
    }
}

// An item: tag, u16 length, value.
bool Item(CKvSimReader& in, uint8_t tag, Bytes* value) {
    const uint8_t t = in.U8();
    *value = in.Take(in.Be16());
    return in.Ok() && t == tag;
}

// C0 00 04 app 00 00: the open application.
BlkSimAppTag* ItemApp(CKvSimCardCtx& ctx, CKvSimReader& in, BlkSimResponseTag& rsp) {
    Bytes c0;
    if (!Item(in, 0xC0, &c0) || c0.size() != 4) {
        Fail(rsp, kSwWrongData);
        return nullptr;
    }
    BlkSimAppTag* app = ctx.OpenApp(static_cast<uint16_t>(c0[0] << 8 | c0[1]));
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    }
    return app;
}

void RemoteParam(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = ItemApp(ctx, in, rsp);
    Bytes data;
    if (app == nullptr) {
        return;
    }
    if (!Item(in, 0xC1, &data) || !in.Done()) {
        Fail(rsp, kSwWrongData);
        return;
    }
    EnsureAuthKeys(ctx);
    SimPkey once = Sm2Generate();
    ctx.live.remoteKey = Sm2PrivateScalar(once.get());
    ctx.live.remoteApp = app->id;
    Bytes value(kChallengeValue);
    RandomBytes(value.data(), value.size());
    const Bytes xy = Sm2PublicXY(once.get());
    Bytes signedPart = value;
    Append(signedPart, xy);
    Append(signedPart, data);
    SimPkey card = Sm2Private(ctx.card.authSm2);
    const Bytes rs = Sm2SignDigest(card.get(), Digest("SM3", signedPart));
    ctx.work.push_back(EnSimWork::kSm2Gen);
    ctx.work.push_back(EnSimWork::kSm2Sign);
    rsp.data = {0xC0, 0x00, static_cast<uint8_t>(kChallengeValue)};
    rsp.data.insert(rsp.data.end(), value.begin(), value.end());
    rsp.data.insert(rsp.data.end(), {0xC1, 0x00, 0x84});
    PutBe32(rsp.data, 256);
    rsp.data.insert(rsp.data.end(), xy.begin(), xy.end());
    rsp.data.insert(rsp.data.end(), rs.begin(), rs.end());
}

void RemoteUnblock(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const Bytes key = std::move(ctx.live.remoteKey);
    ctx.live.remoteKey.clear();
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = ItemApp(ctx, in, rsp);
    if (app == nullptr) {
        return;
    }
    Bytes data;
    Bytes cipher;
    const char* md = HashOfCode(apdu.p2);
    if (!Item(in, 0xC1, &data) || !Item(in, 0xC2, &cipher) || !in.Done() || md == nullptr ||
        cipher.size() <= 96) {
        Fail(rsp, kSwWrongData);
        return;
    }
    if (key.empty() || ctx.live.remoteApp != app->id) {
        Fail(rsp, kSwConditions);
        return;
    }
    SimPkey once = Sm2Private(key);
    BlkSimSm2CipherTag parts{Bytes(cipher.begin(), cipher.begin() + 64),
                             Bytes(cipher.begin() + 64, cipher.begin() + 96),
                             Bytes(cipher.begin() + 96, cipher.end())};
    Bytes pin;
    ctx.work.push_back(EnSimWork::kSm2Decrypt);
    if (once == nullptr || !Sm2Decrypt(once.get(), parts, &pin) || Digest(md, pin) != data) {
        KvMemSafeClear(pin.data(), static_cast<uint32_t>(pin.size()));
        Fail(rsp, kSwWrongData);
        return;
    }
    app->user.key = PinKey(pin.data(), pin.size());
    app->user.remaining = app->user.maxTries;
    ctx.Session(*app).userOk = false;
    ctx.changed = true;
    KvMemSafeClear(pin.data(), static_cast<uint32_t>(pin.size()));
}

void Remote(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 == 0x02 && apdu.p2 == 0x00) {
        RemoteParam(ctx, apdu, rsp);
    } else if (apdu.p1 == 0x03) {
        RemoteUnblock(ctx, apdu, rsp);
    } else {
        Fail(rsp, kSwWrongP1P2);
    }
}

}  // namespace

void AddAuthCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x10, DevAuth);
    table.Add(0x84, 0x12, ChangeDevAuthKey);
    table.Add(0x80, 0x12, ChangeDevAuthKey);
    table.Add(0x80, 0x3B, Remote);
}

}  // namespace KvSim
