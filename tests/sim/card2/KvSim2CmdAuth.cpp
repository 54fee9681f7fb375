// Challenges, authentication and PINs: GET CHALLENGE, EXTERNAL AUTHENTICATE (key 0 of the
// current DF: the device key at the MF, the directory key elsewhere; SO keys by id), WRITE KEY
// (installing records, plain updates and the MAC'd update of an SO key), VERIFY, CHANGE PIN and
// RELOAD PIN. An application's SO keys play one role each: key 1 proves an SO key change,
// key 2 a PIN reload, key 3 an external authentication; they count on one counter, their DF's.

#include <algorithm>
#include <functional>

#include "KvSim2Card.h"
#include "KvSim2Crypto.h"
#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kClaSecure = 0x84;
constexpr size_t kCryptogram = 8;
constexpr size_t kKeyValue = 16;
constexpr size_t kMac = 4;
constexpr uint8_t kReloadKeyId = 2;

// A key record found in the key files of the current DF or of a DF above it (nearest first).
struct BlkFoundKeyTag {
    Sim2Path path;  // of the DF that holds it
    BlkSim2FileTag* df = nullptr;
    BlkSim2KeyTag* key = nullptr;
};

BlkFoundKeyTag FindKey(CKvSim2Ctx& ctx, const std::function<bool(const BlkSim2KeyTag&)>& match) {
    for (size_t depth = ctx.live.df.size() + 1; depth-- > 0;) {
        const Sim2Path path(ctx.live.df.begin(), ctx.live.df.begin() + static_cast<long>(depth));
        BlkSim2FileTag* df = DfAt(ctx.card, path);
        for (BlkSim2FileTag& file : df->children) {
            if (file.kind != kKind2Keys) {
                continue;
            }
            for (BlkSim2KeyTag& key : file.keys) {
                if (match(key)) {
                    return {path, df, &key};
                }
            }
        }
    }
    return {};
}

BlkFoundKeyTag FindPin(CKvSim2Ctx& ctx, uint8_t id) {
    return FindKey(ctx, [id](const BlkSim2KeyTag& k) { return k.type == kKey2Pin && k.id == id; });
}

BlkFoundKeyTag FindSoKey(CKvSim2Ctx& ctx, uint8_t id) {
    return FindKey(ctx, [id](const BlkSim2KeyTag& k) { return k.type != kKey2Pin && k.id == id; });
}

// An SO key in the key files of one DF.
const BlkSim2KeyTag* SoKeyOf(const BlkSim2FileTag& df, uint8_t id) {
    for (const BlkSim2FileTag& file : df.children) {
        for (const BlkSim2KeyTag& k : file.keys) {
            if (file.kind == kKind2Keys && k.type != kKey2Pin && k.id == id) {
                return &k;
            }
        }
    }
    return nullptr;
}

// A PIN record's value ends at its first FF byte.
Bytes PinValue(const BlkSim2KeyTag& pin) {
    const auto end = std::find(pin.value.begin(), pin.value.end(), 0xFF);
    return Bytes(pin.value.begin(), end);
}

bool Matches(const Bytes& expected, const Bytes& given) {
    return !expected.empty() && expected.size() == given.size() &&
           SameBytes(expected.data(), given.data(), given.size());
}

bool Blocked(const BlkSim2TriesTag& tries) {
    return tries.max > 0 && tries.left == 0;
}

// The PIN of that id when it is not blocked; else no key, after failing the answer (6A88,
// 6983).
BlkFoundKeyTag UsablePin(CKvSim2Ctx& ctx, uint8_t id, BlkSimResponseTag& rsp) {
    const BlkFoundKeyTag pin = FindPin(ctx, id);
    if (pin.key == nullptr || Blocked(pin.key->tries)) {
        Fail2(rsp, pin.key == nullptr ? kSw2NoKey : kSw2Blocked);
        return {};
    }
    return pin;
}

// A proof checked against a counter: a wrong one costs a try, a right one restores them.
bool Prove(CKvSim2Ctx& ctx, BlkSim2TriesTag& tries, bool right, BlkSimResponseTag& rsp) {
    if (!right) {
        CountFailure2(tries, rsp);
        ctx.changed = true;
        return false;
    }
    ctx.changed = ctx.changed || tries.left != tries.max;
    tries.left = tries.max;
    return true;
}

// Le 1 to 255; the challenge is the answer's first 8 bytes, zero-padded.
void GetChallenge(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (!apdu.data.empty() || !apdu.hasLe || apdu.le == 0 || apdu.le > 255) {
        Fail2(rsp, kSw2Length);
        return;
    }
    rsp.data.resize(apdu.le);
    RandomBytes(rsp.data.data(), rsp.data.size());
    Challenge8 c{};
    std::copy(rsp.data.begin(), rsp.data.begin() + std::min<long>(8, apdu.le), c.begin());
    ctx.issued = c;
}

void AuthenticateKey0(CKvSim2Ctx& ctx, const Bytes& cryptogram, BlkSimResponseTag& rsp) {
    BlkSim2FileTag& df = ctx.Df();
    const Bytes challenge(ctx.challenge->begin(), ctx.challenge->end());
    if (df.key0.size() == kKeyValue) {
        // The device key counts its tries.
        if (Blocked(df.key0Tries)) {
            Fail2(rsp, kSw2Blocked);
            return;
        }
        if (!Prove(ctx, df.key0Tries,
                   Matches(DeviceCryptogram(df.key0, *ctx.challenge), cryptogram), rsp)) {
            ctx.live.dirAuth.erase(ctx.live.df);
            return;
        }
    } else if (!Matches(DesEcb(df.key0, true, challenge), cryptogram)) {
        ctx.live.dirAuth.erase(ctx.live.df);
        Fail2(rsp, kSw2NoMatch);
        return;
    }
    ctx.live.dirAuth.insert(ctx.live.df);
}

void ExternalAuthenticate(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (apdu.data.size() != kCryptogram) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!ctx.challenge) {
        Fail2(rsp, kSw2Conditions);
        return;
    }
    if (apdu.p2 == 0) {
        AuthenticateKey0(ctx, apdu.data, rsp);
        return;
    }
    const BlkFoundKeyTag so = FindSoKey(ctx, apdu.p2);
    if (so.key == nullptr) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    if (Blocked(so.df->so)) {
        Fail2(rsp, kSw2Blocked);
        return;
    }
    const Bytes challenge(ctx.challenge->begin(), ctx.challenge->end());
    if (Prove(ctx, so.df->so, Matches(DesEcb(so.key->value, true, challenge), apdu.data), rsp)) {
        ctx.live.soOk.insert(so.path);
    } else {
        ctx.live.soOk.erase(so.path);
    }
}

// 80 D4 00 P2: a record (type, id, 4 bytes of use, retry limit, 00, value) into key file
// 00P2 of the current DF.
void InstallRecord(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSim2FileTag* file = KeyFileByLowByte(ctx, apdu.p2, kKind2Keys, rsp);
    if (file == nullptr) {
        return;
    }
    const Bytes& d = apdu.data;
    if (d.size() < 9 || (d[0] != kKey2Pin && d.size() != 8 + kKeyValue)) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (!ctx.DirAuthorized()) {
        Fail2(rsp, kSw2Security);
        return;
    }
    if (d[6] == 0 || d[6] > kSim2MaxTries) {
        Fail2(rsp, kSw2Data);
        return;
    }
    BlkSim2KeyTag key;
    key.type = d[0];
    key.id = d[1];
    key.use.assign(d.begin() + 2, d.begin() + 6);
    key.tries.max = d[6];
    key.value.assign(d.begin() + 8, d.end());
    InstallKey(ctx.Df(), *file, std::move(key));
    ctx.changed = true;
}

// 80 D4 01 00: key 0 of the MF, the device key (the device authenticated).
void UpdateDeviceKey(CKvSim2Ctx& ctx, const Bytes& value, BlkSimResponseTag& rsp) {
    if (!ctx.live.df.empty()) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (!ctx.DirAuthorized()) {
        Fail2(rsp, kSw2Security);
        return;
    }
    ctx.Df().key0 = value;
    ctx.changed = true;
}

// 80 D4 01 P2 (type, id, 00, value) with the SO proven or the directory authenticated; 84 D4
// 01 P2 with the MAC under the key it replaces, over the challenge (zero-padded to 8), the
// header, the data before the MAC, 80 and zeros to a whole block.
void UpdateKey(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const bool secure = apdu.cla == kClaSecure;
    const Bytes& d = apdu.data;
    if (d.size() != 3 + kKeyValue + (secure ? kMac : 0)) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const Bytes value(d.begin() + 3, d.begin() + 3 + kKeyValue);
    if (apdu.p2 == 0 && !secure) {
        UpdateDeviceKey(ctx, value, rsp);
        return;
    }
    BlkSim2FileTag* file = KeyFileByLowByte(ctx, apdu.p2, kKind2Keys, rsp);
    if (file == nullptr) {
        return;
    }
    const auto key =
        std::find_if(file->keys.begin(), file->keys.end(),
                     [&d](const BlkSim2KeyTag& k) { return k.id == d[1] && k.type != kKey2Pin; });
    if (key == file->keys.end()) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    BlkSim2FileTag& df = ctx.Df();
    if (!secure) {
        if (ctx.live.soOk.count(ctx.live.df) == 0 && !ctx.DirAuthorized()) {
            Fail2(rsp, kSw2Security);
            return;
        }
    } else {
        if (Blocked(df.so)) {
            Fail2(rsp, kSw2Blocked);
            return;
        }
        if (!ctx.challenge) {
            Fail2(rsp, kSw2Conditions);
            return;
        }
        Bytes input(ctx.challenge->begin(), ctx.challenge->end());
        Append(input, apdu.raw.data(), 5);
        Append(input, d.data(), d.size() - kMac);
        input.push_back(0x80);
        input.resize((input.size() + 7) / 8 * 8, 0);
        const Bytes mac(d.end() - kMac, d.end());
        if (!Prove(ctx, df.so, Matches(RetailMac(key->value, input), mac), rsp)) {
            ctx.live.soOk.erase(ctx.live.df);
            return;
        }
        ctx.live.soOk.insert(ctx.live.df);
    }
    key->value = value;
    ctx.changed = true;
}

void WriteKey(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.cla == kSim2ClaVendor && apdu.p1 == 0) {
        InstallRecord(ctx, apdu, rsp);
    } else if (apdu.p1 == 1) {
        UpdateKey(ctx, apdu, rsp);
    } else {
        Fail2(rsp, kSw2P1P2);
    }
}

void Verify(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (apdu.data.empty()) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const BlkFoundKeyTag pin = UsablePin(ctx, apdu.p2, rsp);
    if (pin.key == nullptr) {
        return;
    }
    if (Prove(ctx, pin.key->tries, Matches(PinValue(*pin.key), apdu.data), rsp)) {
        ctx.live.userOk.insert(pin.path);
    } else {
        ctx.live.userOk.erase(pin.path);
    }
}

Bytes NewPinRecordValue(const Bytes& value) {
    Bytes out = value;
    out.insert(out.end(), {0xFF, 0xFF});
    return out;
}

// 80 5E 01 P2: old value, FF, new value. The verified state stays as it was.
void ChangePin(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const Bytes& d = apdu.data;
    if (d.size() != 2 * kSim2PinValue + 1) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (d[kSim2PinValue] != 0xFF) {
        Fail2(rsp, kSw2Data);
        return;
    }
    const BlkFoundKeyTag pin = UsablePin(ctx, apdu.p2, rsp);
    if (pin.key == nullptr) {
        return;
    }
    const Bytes old(d.begin(), d.begin() + kSim2PinValue);
    if (Prove(ctx, pin.key->tries, Matches(PinValue(*pin.key), old), rsp)) {
        pin.key->value = NewPinRecordValue(Bytes(d.begin() + kSim2PinValue + 1, d.end()));
        ctx.changed = true;
    }
}

// 80 5E 00 P2: the new value and the MAC under SO key 2 (its halves XORed, single DES) over 8
// zero bytes, the value, 80 00. The PIN gets all its tries and is not verified.
void ReloadPin(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const Bytes& d = apdu.data;
    if (d.size() != kSim2PinValue + kMac) {
        Fail2(rsp, kSw2Length);
        return;
    }
    const BlkFoundKeyTag pin = FindPin(ctx, apdu.p2);
    const BlkSim2KeyTag* so = pin.df != nullptr ? SoKeyOf(*pin.df, kReloadKeyId) : nullptr;
    if (so == nullptr || so->value.size() != kKeyValue) {
        Fail2(rsp, kSw2NoKey);
        return;
    }
    if (Blocked(pin.df->so)) {
        Fail2(rsp, kSw2Blocked);
        return;
    }
    Bytes macKey(so->value.begin(), so->value.begin() + 8);
    for (size_t i = 0; i < 8; ++i) {
        macKey[i] ^= so->value[8 + i];
    }
    Bytes input(8, 0);
    Append(input, d.data(), kSim2PinValue);
    input.insert(input.end(), {0x80, 0x00});
    const Bytes mac(d.end() - kMac, d.end());
    if (!Prove(ctx, pin.df->so, Matches(RetailMac(macKey, input), mac), rsp)) {
        return;
    }
    pin.key->value = NewPinRecordValue(Bytes(d.begin(), d.begin() + kSim2PinValue));
    pin.key->tries.left = pin.key->tries.max;
    ctx.live.userOk.erase(pin.path);
    ctx.changed = true;
}

void PinCommand(CKvSim2Ctx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 == 1) {
        ChangePin(ctx, apdu, rsp);
    } else if (apdu.p1 == 0) {
        ReloadPin(ctx, apdu, rsp);
    } else {
        Fail2(rsp, kSw2P1P2);
    }
}

}  // namespace

void AddAuth2Commands(CKvSim2Commands& table) {
    table.Add(kSim2ClaIso, 0x84, GetChallenge);
    table.Add(kSim2ClaIso, 0x82, ExternalAuthenticate);
    table.Add(kSim2ClaVendor, 0xD4, WriteKey);
    table.Add(kClaSecure, 0xD4, WriteKey);
    table.Add(kSim2ClaIso, 0x20, Verify);
    table.Add(kSim2ClaVendor, 0x5E, PinCommand);
}

}  // namespace KvSim
