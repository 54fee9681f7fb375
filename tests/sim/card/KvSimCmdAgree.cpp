// SM2 key exchange with the container's SM2 key pair (the exchange one, else the signing
// one), making a session key of the given algorithm; an empty identity is the default
// identity "1234567812345678". All three need the user PIN.
//   80 82 (initiator, first): app cnt alg id-length(u32) id -> bits(u32) X Y of the
//     ephemeral point, u32 handle;
//   80 86 (initiator, second): app cnt handle bits X Y [peer key] bits X Y [peer ephemeral]
//     id-length id [peer] -> u32 key id;
//   80 84 (responder): app cnt alg bits X Y [peer key] bits X Y [peer ephemeral] id-length id
//     [own] id-length id [peer] -> bits X Y of its ephemeral point, u32 key id.

#include "KvSimCard.h"
#include "KvSimKeys.h"
#include "KvSimSessionKeys.h"
#include "KvSimSm2Agree.h"

namespace KvSim {

namespace {

const Bytes kDefaultId = {'1', '2', '3', '4', '5', '6', '7', '8',
                          '1', '2', '3', '4', '5', '6', '7', '8'};
constexpr size_t kMaxAgreements = 8;

const BlkSimKeyPairTag* OwnKey(const BlkSimContainerTag& c) {
    for (uint8_t side : {kSideExchange, kSideSigning}) {
        if (c.keys[side].alg == kAlgSm2 && !c.keys[side].priv.empty()) {
            return &c.keys[side];
        }
    }
    return nullptr;
}

Bytes IdOr(const Bytes& id) {
    return id.empty() ? kDefaultId : id;
}

// bits(u32) X Y
Bytes ReadPoint(CKvSimReader& in) {
    const size_t n = in.Be32() / 8;
    const Bytes xy = in.Take(2 * n);
    return n == kSm2Coord ? xy : Bytes();
}

Bytes PointAnswer(const Bytes& xy) {
    Bytes out;
    PutBe32(out, kSm2Coord * 8);
    out.insert(out.end(), xy.begin(), xy.end());
    return out;
}

// The session key of an exchange, registered; its id or 0 (the answer failed).
uint16_t Agree(CKvSimCardCtx& ctx, uint16_t app, uint16_t cnt, uint32_t alg,
               const BlkSimKeyPairTag& own, const Bytes& r, const Bytes& ownPoint,
               const Bytes& peerKey, const Bytes& peerPoint, const Bytes& zInitiator,
               const Bytes& zResponder, BlkSimResponseTag& rsp) {
    BlkSimSymTag sym;
    BlkSecretTag key;
    ctx.work.push_back(EnSimWork::kSm2Agree);
    if (!SymOfId(alg, false, ctx.card.ssf33AsSm4, &sym) ||
        !Sm2AgreeKey(own.priv, r, ownPoint, peerKey, peerPoint, zInitiator, zResponder,
                     sym.keyLength, &key.b)) {
        Fail(rsp, kSwWrongData);
        return 0;
    }
    return AddSessionKey(ctx, app, cnt, sym, key.b);
}

struct BlkIdsTag {
    uint16_t app;
    uint16_t cnt;
};

BlkSimContainerTag* Container(CKvSimCardCtx& ctx, CKvSimReader& in, BlkIdsTag* ids,
                              const BlkSimKeyPairTag** own, BlkSimResponseTag& rsp) {
    CKvSimReader peek = in;
    ids->app = peek.Be16();
    ids->cnt = peek.Be16();
    BlkSimContainerTag* c = UserContainer(ctx, in, rsp);
    *own = c != nullptr ? OwnKey(*c) : nullptr;
    if (c != nullptr && *own == nullptr) {
        Fail(rsp, kSwNotFound);
        return nullptr;
    }
    return c;
}

void InitiatorStart(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids{};
    const BlkSimKeyPairTag* own = nullptr;
    if (Container(ctx, in, &ids, &own, rsp) == nullptr) {
        return;
    }
    BlkSimAgreementTag a;
    a.app = ids.app;
    a.cnt = ids.cnt;
    a.alg = in.Be32();
    a.id = IdOr(in.Take(in.Be32()));
    BlkSimSymTag sym;
    if (!in.Done() || !SymOfId(a.alg, false, ctx.card.ssf33AsSm4, &sym)) {
        Fail(rsp, in.Done() ? kSwWrongData : kSwWrongLength);
        return;
    }
    SimPkey eph = Sm2Generate();
    a.r = Sm2PrivateScalar(eph.get());
    a.point = Sm2PublicXY(eph.get());
    auto& all = ctx.live.agreements;
    if (all.size() >= kMaxAgreements) {
        all.erase(all.begin());
    }
    const uint32_t handle = ctx.live.nextAgreement++;
    rsp.data = PointAnswer(a.point);
    PutBe32(rsp.data, handle);
    all[handle] = std::move(a);
    ctx.work.push_back(EnSimWork::kSm2Gen);
}

void InitiatorFinish(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids{};
    const BlkSimKeyPairTag* own = nullptr;
    if (Container(ctx, in, &ids, &own, rsp) == nullptr) {
        return;
    }
    const auto it = ctx.live.agreements.find(in.Be32());
    const Bytes peerKey = ReadPoint(in);
    const Bytes peerPoint = ReadPoint(in);
    const Bytes peerId = IdOr(in.Take(in.Be32()));
    if (!in.Done() || peerKey.empty() || peerPoint.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (it == ctx.live.agreements.end() || it->second.app != ids.app || it->second.cnt != ids.cnt) {
        Fail(rsp, kSwNotFound);
        return;
    }
    const BlkSimAgreementTag a = std::move(it->second);
    ctx.live.agreements.erase(it);
    const uint16_t kid = Agree(ctx, ids.app, ids.cnt, a.alg, *own, a.r, a.point, peerKey, peerPoint,
                               Sm2Z(own->pub, a.id), Sm2Z(peerKey, peerId), rsp);
    if (kid != 0) {
        PutBe32(rsp.data, kid);
    }
}

void Responder(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    BlkIdsTag ids{};
    const BlkSimKeyPairTag* own = nullptr;
    if (Container(ctx, in, &ids, &own, rsp) == nullptr) {
        return;
    }
    const uint32_t alg = in.Be32();
    const Bytes peerKey = ReadPoint(in);
    const Bytes peerPoint = ReadPoint(in);
    const Bytes ownId = IdOr(in.Take(in.Be32()));
    const Bytes peerId = IdOr(in.Take(in.Be32()));
    if (!in.Done() || peerKey.empty() || peerPoint.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    SimPkey eph = Sm2Generate();
    BlkSecretTag r{Sm2PrivateScalar(eph.get())};
    const Bytes point = Sm2PublicXY(eph.get());
    ctx.work.push_back(EnSimWork::kSm2Gen);
    const uint16_t kid = Agree(ctx, ids.app, ids.cnt, alg, *own, r.b, point, peerKey, peerPoint,
                               Sm2Z(peerKey, peerId), Sm2Z(own->pub, ownId), rsp);
    if (kid != 0) {
        rsp.data = PointAnswer(point);
        PutBe32(rsp.data, kid);
    }
}

}  // namespace

void AddAgreementCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x82, InitiatorStart);
    table.Add(0x80, 0x86, InitiatorFinish);
    table.Add(0x80, 0x84, Responder);
}

}  // namespace KvSim
