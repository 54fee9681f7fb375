// PIN commands. No PIN travels in plain: verification enciphers the last challenge under the
// PIN's key; change and unblock send the new PIN enciphered under the old (or administrator)
// PIN's key with a MAC whose initial value is the last challenge and eight zero bytes.
//   80 14 PIN information, 80 1C logout, 80 18 verify, 84 16 change, 84 1A unblock of the
//   user PIN (types 1 and 2: P2 01 user, 00 administrator);
//   tagged E1 verify, E2 change and E3 information of the device key (type 5).

#include <algorithm>

#include "platform/base/KvMem.h"
#include "KvSimCard.h"
#include "KvSimCardCrypto.h"
#include "KvSimProof.h"

namespace KvSim {

namespace {

constexpr uint8_t kTagVerifyDevice = 0xE1;
constexpr uint8_t kTagChangeDevice = 0xE2;
constexpr uint8_t kTagDeviceInfo = 0xE3;

// The open application of the data's first two bytes and the PIN that P2 names.
BlkSimPinTag* AppPin(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimAppTag** app,
                     BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 > 1) {
        Fail(rsp, kSwWrongP1P2);
        return nullptr;
    }
    CKvSimReader in(apdu.data);
    *app = ctx.OpenApp(in.Be16());
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
        return nullptr;
    }
    if (*app == nullptr) {
        Fail(rsp, kSwNoApp);
        return nullptr;
    }
    return apdu.p2 == 1 ? &(*app)->user : &(*app)->admin;
}

// The padded PIN block: length (u16 little-endian), the PIN, 0x80, zeros to whole blocks.
bool PinFromBlock(const Bytes& block, Key16* key) {
    if (block.size() < 2) {
        return false;
    }
    const size_t n = block[0] | block[1] << 8;
    const size_t end = 2 + n;
    if (n == 0 || (end + 1 + kSm4Block - 1) / kSm4Block * kSm4Block != block.size() ||
        block[end] != 0x80 ||
        !std::all_of(block.begin() + static_cast<long>(end + 1), block.end(),
                     [](uint8_t b) { return b == 0; })) {
        return false;
    }
    *key = PinKey(block.data() + 2, n);
    return true;
}

// Data of change and unblock: application id, cipher of whole blocks, MAC over everything
// before it. A right MAC proves the key's PIN; then the cipher must hold a padded PIN block.
void ReplacePin(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimPinTag& proving,
                BlkSimPinTag& target, BlkSimResponseTag& rsp) {
    const size_t c = apdu.data.size() - 2 - kMacSize;
    if (apdu.data.size() < 2 + kSm4Block + kMacSize || c % kSm4Block != 0) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (!ReadyForProof(ctx, proving, rsp)) {
        return;
    }
    const uint8_t* mac = apdu.raw.data() + apdu.dataOffset + apdu.data.size() - kMacSize;
    if (!Judge(ctx, proving,
               MacMatches(ctx, proving.key, apdu.raw.data(), mac - apdu.raw.data(), mac), rsp)) {
        return;
    }
    Bytes block(c);
    Sm4Ecb(proving.key, false, apdu.data.data() + 2, c, block.data());
    Key16 key;
    const bool ok = PinFromBlock(block, &key);
    KvMemSafeClear(block.data(), static_cast<uint32_t>(block.size()));
    if (!ok) {
        Fail(rsp, kSwWrongData);
        return;
    }
    target.key = key;
    target.remaining = target.maxTries;
}

void PinInfo(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    const BlkSimPinTag* pin = AppPin(ctx, apdu, &app, rsp);
    if (pin == nullptr) {
        return;
    }
    if (apdu.data.size() != 2) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    rsp.data = {pin->maxTries, pin->remaining, static_cast<uint8_t>(pin->isDefault ? 1 : 0)};
}

void Logout(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const BlkSimAppTag* app = ctx.OpenApp(in.Be16());
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
    } else if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
    } else if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    } else {
        ctx.Session(*app) = BlkSimAppSessionTag{};
    }
}

// Data: application id, SM4-ECB under the PIN's key of 08 00, the challenge, 80, five zeros.
void Verify(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    BlkSimPinTag* pin = AppPin(ctx, apdu, &app, rsp);
    if (pin == nullptr) {
        return;
    }
    if (apdu.data.size() != 2 + kSm4Block) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    if (!ReadyForProof(ctx, *pin, rsp)) {
        return;
    }
    uint8_t plain[kSm4Block] = {8, 0};
    std::copy(ctx.challenge->begin(), ctx.challenge->end(), plain + 2);
    plain[10] = 0x80;
    uint8_t expected[kSm4Block];
    Sm4Ecb(pin->key, true, plain, kSm4Block, expected);
    const bool right = Judge(ctx, *pin, SameBytes(expected, apdu.data.data() + 2, kSm4Block), rsp);
    (apdu.p2 == 1 ? ctx.Session(*app).userOk : ctx.Session(*app).adminOk) = right;
}

void Change(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    BlkSimPinTag* pin = AppPin(ctx, apdu, &app, rsp);
    if (pin != nullptr) {
        ReplacePin(ctx, apdu, *pin, *pin, rsp);
        if (rsp.sw == kSwOk) {
            pin->isDefault = false;
        }
    }
}

// The administrator PIN proves the command; the user PIN is replaced and unblocked.
void Unblock(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return;
    }
    CKvSimReader in(apdu.data);
    BlkSimAppTag* app = ctx.OpenApp(in.Be16());
    if (!in.Ok()) {
        Fail(rsp, kSwWrongLength);
    } else if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    } else {
        ReplacePin(ctx, apdu, app->admin, app->user, rsp);
        ctx.Session(*app).userOk = false;
    }
}

// Value: SM4-ECB under the device key of the challenge and eight zero bytes.
void VerifyDevice(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                  BlkSimResponseTag& rsp) {
    BlkSimPinTag& pin = ctx.card.deviceKey;
    if (value.size() != kSm4Block) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ctx.live.deviceAuthOk = ProveKey(ctx, pin, value.data(), rsp);
}

// Value: the new key enciphered under the old one, then a MAC over the cipher alone.
void ChangeDevice(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                  BlkSimResponseTag& rsp) {
    BlkSimPinTag& pin = ctx.card.deviceKey;
    if (value.size() != kSm4Block + kMacSize) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ChangeKey(ctx, pin, value.data(), rsp);
}

// Value: a u32 selector (0). Answer: E3 03, maximum tries, tries left, default flag.
void DeviceInfo(CKvSimCardCtx& ctx, const BlkSimApduTag&, const Bytes& value,
                BlkSimResponseTag& rsp) {
    const BlkSimPinTag& pin = ctx.card.deviceKey;
    if (value.size() != 4) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    rsp.data = {kTagDeviceInfo, 3, pin.maxTries, pin.remaining,
                static_cast<uint8_t>(pin.isDefault ? 1 : 0)};
}

}  // namespace

void AddPinCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x14, PinInfo);
    table.Add(0x80, 0x1C, Logout);
    table.Add(0x80, 0x18, Verify);
    table.Add(0x84, 0x16, Change);
    table.Add(0x84, 0x1A, Unblock);
    table.AddTagged(kTagVerifyDevice, 1, VerifyDevice);
    table.AddTagged(kTagChangeDevice, 1, ChangeDevice);
    table.AddTagged(kTagDeviceInfo, 1, DeviceInfo);
}

}  // namespace KvSim
