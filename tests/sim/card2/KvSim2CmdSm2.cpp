// SM2: GENERATE (into a container's key files, or a temporary pair the host may read out),
// STORE and GET of keys, encryption and decryption (C1 = X || Y, C2, C3), signing and
// verifying a 32-byte digest as it is, and the GM/T 0003 key agreement with the container's
// key pair, all with the key file selected last (the agreement names its files in P1-P2).

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "KvSim2Card.h"
#include "KvSimPkCrypto.h"
#include "KvSimSm2Agree.h"

namespace KvSim {

namespace {

constexpr uint8_t kTempGenerate = 0xC0;
constexpr uint8_t kPublicKey = 0x20;
constexpr uint8_t kPrivateKey = 0xA0;
constexpr size_t kPoint = 2 * kSm2Coord;
constexpr size_t kHash = 32;
constexpr size_t kMaxPlain = 256;
constexpr size_t kMaxAgreedKey = 64;
const char kDefaultId[] = "1234567812345678";

// A scalar from 1 to n − 2.
bool ScalarOk(const Bytes& d) {
    struct BlkFreeTag {
        void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
        void operator()(BIGNUM* b) const { BN_clear_free(b); }
    };
    std::unique_ptr<EC_GROUP, BlkFreeTag> group(EC_GROUP_new_by_curve_name(NID_sm2));
    std::unique_ptr<BIGNUM, BlkFreeTag> v(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    std::unique_ptr<BIGNUM, BlkFreeTag> limit(BN_new());
    return group != nullptr && v != nullptr && limit != nullptr && d.size() == kSm2Coord &&
           BN_copy(limit.get(), EC_GROUP_get0_order(group.get())) != nullptr &&
           BN_sub_word(limit.get(), 1) == 1 && !BN_is_zero(v.get()) &&
           BN_cmp(v.get(), limit.get()) < 0;
}

// The key of a key file (point or scalar), or empty after failing the answer with 6A88.
Bytes KeyOf(const BlkSim2FileTag& ef, BlkSimResponseTag& rsp) {
    const auto it = ef.parts.find(kPartSm2);
    if (it == ef.parts.end()) {
        Fail2(rsp, kSw2NoKey);
        return {};
    }
    return it->second;
}

// The selected key file of the kind with its key (and the right to use it); null after failing
// the answer.
const BlkSim2FileTag* SelectedKey(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, uint8_t kind,
                                  Bytes* key, BlkSimResponseTag& rsp) {
    if (apdu.p1 != kSim2KeyWithSelected || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return nullptr;
    }
    const BlkSim2FileTag* ef = EfOfKind(ctx, kind, 0, rsp);
    if (ef == nullptr || (kind == kKind2Sm2Private && !MayUseKey(ctx, *ef, rsp))) {
        return nullptr;
    }
    *key = KeyOf(*ef, rsp);
    return key->empty() ? nullptr : ef;
}

void GenerateSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if ((apdu.p1 & kSim2KeyTemporary) != 0) {
        if (apdu.p1 != kTempGenerate || apdu.p2 != kSim2KeyTemporary) {
            Fail2(rsp, kSw2P1P2);
            return;
        }
        const SimPkey key = Sm2Generate();
        ctx.live.tempSm2Point = Sm2PublicXY(key.get());
        ctx.live.tempSm2Scalar = Sm2PrivateScalar(key.get());
        ctx.work.push_back(EnSimWork::kSm2Gen);
        return;
    }
    BlkSim2FileTag* pub = KeyFileByLowByte(ctx, apdu.p1 & kSim2KeyFileBits, kKind2Sm2Public, rsp);
    BlkSim2FileTag* priv =
        pub != nullptr ? KeyFileByLowByte(ctx, apdu.p2, kKind2Sm2Private, rsp) : nullptr;
    if (priv == nullptr || !MayUseKey(ctx, *priv, rsp)) {
        return;
    }
    const SimPkey key = Sm2Generate();
    pub->parts = {{kPartSm2, Sm2PublicXY(key.get())}};
    priv->parts = {{kPartSm2, Sm2PrivateScalar(key.get())}};
    ctx.work.push_back(EnSimWork::kSm2Gen);
    ctx.changed = true;
}

// P1 20 P2 00: the point of the selected public key file; P1 A0 P2 01: the scalar of the
// selected private key file.
void StoreSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const bool isPublic = apdu.p1 == kPublicKey && apdu.p2 == 0;
    if (!isPublic && (apdu.p1 != kPrivateKey || apdu.p2 != 1)) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    BlkSim2FileTag* ef = EfOfKind(ctx, isPublic ? kKind2Sm2Public : kKind2Sm2Private, 0, rsp);
    if (ef == nullptr) {
        return;
    }
    if (apdu.data.size() != (isPublic ? kPoint : kSm2Coord)) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!MayUseKey(ctx, *ef, rsp)) {
        return;
    }
    if (isPublic ? Sm2Public(apdu.data) == nullptr : !ScalarOk(apdu.data)) {
        Fail2(rsp, kSw2Data);
        return;
    }
    ef->parts = {{kPartSm2, apdu.data}};
    ctx.changed = ctx.changed || !ctx.IsTemp(ef);
}

// P1 20 P2 00: the point of the selected public key file; P1 00 P2 00 and 01: the point and
// the scalar of the temporary pair.
void GetSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!apdu.data.empty()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (apdu.p1 == kPrivateKey) {
        Fail2(rsp, kSw2Security);
        return;
    }
    if (apdu.p1 == kPublicKey && apdu.p2 == 0) {
        const BlkSim2FileTag* ef = EfOfKind(ctx, kKind2Sm2Public, 0, rsp);
        if (ef != nullptr) {
            rsp.data = KeyOf(*ef, rsp);
        }
        return;
    }
    if (apdu.p1 != 0 || apdu.p2 > 1) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    rsp.data = apdu.p2 == 0 ? ctx.live.tempSm2Point : ctx.live.tempSm2Scalar;
    if (rsp.data.empty()) {
        Fail2(rsp, kSw2NoKey);
    }
}

void EncryptSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Bytes point;
    if (SelectedKey(ctx, apdu, kKind2Sm2Public, &point, rsp) == nullptr) {
        return;
    }
    if (apdu.data.empty() || apdu.data.size() > kMaxPlain) {
        Fail2(rsp, kSw2Length);
        return;
    }
    BlkSimSm2CipherTag cipher;
    const SimPkey key = Sm2Public(point);
    if (key == nullptr || !Sm2Encrypt(key.get(), apdu.data, &cipher)) {
        Fail2(rsp, kSw2Data);
        return;
    }
    rsp.data = cipher.c1;
    Append(rsp.data, cipher.c2);
    Append(rsp.data, cipher.c3);
}

void DecryptSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Bytes scalar;
    if (SelectedKey(ctx, apdu, kKind2Sm2Private, &scalar, rsp) == nullptr) {
        return;
    }
    const Bytes& d = apdu.data;
    if (d.size() <= kPoint + kHash || d.size() > kPoint + kHash + kMaxPlain) {
        Fail2(rsp, kSw2Length);
        return;
    }
    BlkSimSm2CipherTag cipher;
    cipher.c1.assign(d.begin(), d.begin() + kPoint);
    cipher.c2.assign(d.begin() + kPoint, d.end() - kHash);
    cipher.c3.assign(d.end() - kHash, d.end());
    const SimPkey key = Sm2Private(scalar);
    ctx.work.push_back(EnSimWork::kSm2Decrypt);
    if (key == nullptr || !Sm2Decrypt(key.get(), cipher, &rsp.data)) {
        Fail2(rsp, kSw2Data);
    }
}

void SignSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Bytes scalar;
    if (SelectedKey(ctx, apdu, kKind2Sm2Private, &scalar, rsp) == nullptr) {
        return;
    }
    if (apdu.data.size() != kHash) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const SimPkey key = Sm2Private(scalar);
    ctx.work.push_back(EnSimWork::kSm2Sign);
    rsp.data = key != nullptr ? Sm2SignDigest(key.get(), apdu.data) : Bytes();
    if (rsp.data.empty()) {
        Fail2(rsp, kSw2Data);
    }
}

// The digest, then r and s.
void VerifySm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Bytes point;
    if (SelectedKey(ctx, apdu, kKind2Sm2Public, &point, rsp) == nullptr) {
        return;
    }
    if (apdu.data.size() != kHash + kPoint) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const SimPkey key = Sm2Public(point);
    const Bytes digest(apdu.data.begin(), apdu.data.begin() + kHash);
    const Bytes rs(apdu.data.begin() + kHash, apdu.data.end());
    if (key == nullptr || !Sm2VerifyDigest(key.get(), digest, rs)) {
        Fail2(rsp, kSw2NoMatch);
    }
}

Bytes IdOrDefault(const Bytes& id) {
    return id.empty() ? Bytes(kDefaultId, kDefaultId + sizeof(kDefaultId) - 1) : id;
}

// P1, P2: the public and private key files of the container's pair. Data: 01, L1 (2), L2 (2),
// role (00 initiator, 01 responder), key length, the own ID (L1), the peer's ID (L2), the
// peer's temporary point, the peer's point, X of the own temporary point, the own temporary
// scalar (whose point must have that X). Initiator first in the key derivation.
void AgreeSm2(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSim2FileTag* pub = KeyFileByLowByte(ctx, apdu.p1, kKind2Sm2Public, rsp);
    BlkSim2FileTag* priv =
        pub != nullptr ? KeyFileByLowByte(ctx, apdu.p2, kKind2Sm2Private, rsp) : nullptr;
    if (priv == nullptr || !MayUseKey(ctx, *priv, rsp)) {
        return;
    }
    const Bytes point = KeyOf(*pub, rsp);
    const Bytes scalar = point.empty() ? Bytes() : KeyOf(*priv, rsp);
    if (scalar.empty()) {
        return;
    }
    CKvSimReader in(apdu.data);
    const uint8_t form = in.U8();
    const uint16_t ownIdLength = in.Be16();
    const uint16_t peerIdLength = in.Be16();
    const uint8_t role = in.U8();
    const uint8_t keyLength = in.U8();
    const Bytes ownId = in.Take(ownIdLength);
    const Bytes peerId = in.Take(peerIdLength);
    const Bytes peerR = in.Take(kPoint);
    const Bytes peerP = in.Take(kPoint);
    const Bytes ownX = in.Take(kSm2Coord);
    const Bytes r = in.Take(kSm2Coord);
    if (!in.Done()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const SimPkey ephemeral = ScalarOk(r) ? Sm2Private(r) : nullptr;
    const Bytes ownR = ephemeral != nullptr ? Sm2PublicXY(ephemeral.get()) : Bytes();
    if (form != 1 || role > 1 || keyLength == 0 || keyLength > kMaxAgreedKey || ownR.empty() ||
        !std::equal(ownX.begin(), ownX.end(), ownR.begin())) {
        Fail2(rsp, kSw2Data);
        return;
    }
    const Bytes zOwn = Sm2Z(point, IdOrDefault(ownId));
    const Bytes zPeer = Sm2Z(peerP, IdOrDefault(peerId));
    const bool initiator = role == 0;
    ctx.work.push_back(EnSimWork::kSm2Agree);
    if (!Sm2AgreeKey(scalar, r, ownR, peerP, peerR, initiator ? zOwn : zPeer,
                     initiator ? zPeer : zOwn, keyLength, &rsp.data)) {
        Fail2(rsp, kSw2Data);
    }
}

}  // namespace

void AddSm22Commands(CKvSim2Commands& table) {
    table.Add(kSim2ClaVendor, 0x32, GenerateSm2);
    table.Add(kSim2ClaVendor, 0x36, StoreSm2);
    table.Add(kSim2ClaVendor, 0x34, GetSm2);
    table.Add(kSim2ClaVendor, 0x38, EncryptSm2);
    table.Add(kSim2ClaVendor, 0x3A, DecryptSm2);
    table.Add(kSim2ClaVendor, 0x3C, SignSm2);
    table.Add(kSim2ClaVendor, 0x3E, VerifySm2);
    table.Add(kSim2ClaVendor, 0x42, AgreeSm2);
}

}  // namespace KvSim
