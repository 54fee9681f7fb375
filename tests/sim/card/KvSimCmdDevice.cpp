// Device commands: device information (80 04), label (80 02) and random numbers (80 50),
// whose last output of at least eight bytes is the challenge of the next PIN command.

#include <algorithm>

#include "KvSimCard.h"
#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

constexpr size_t kDevInfoSize = 288;
constexpr size_t kLabelMax = 32;
constexpr size_t kRandomMax = 4096;
constexpr char kManufacturer[] = "vtoken simulator";
constexpr char kIssuer[] = "vtoken test issuer";
// Capability words as the device reports them.
constexpr uint32_t kSymmetricCaps = 0x0000041E;   // SM4, DES, 3DES (two and three keys), AES
constexpr uint32_t kAsymmetricCaps = 0x00030F00;  // RSA; SM2 signature, exchange, encryption
constexpr uint32_t kHashCaps = 0x00000037;        // SM3, SHA-1, SHA-256, SHA-384, SHA-512
constexpr uint32_t kDevAuthAlg = 0x00000400;      // SM4
constexpr uint16_t kTransferLimit = 2048;
constexpr uint16_t kAuthKind = 1;             // PINs only
constexpr uint16_t kAuthKindFingerprint = 3;  // a fingerprint sensor
constexpr uint16_t kDeviceValue = 1;

void PutText(Bytes& out, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
    out.insert(out.end(), width - n, 0);
}

bool NoParameters(const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0 || apdu.p2 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return false;
    }
    return true;
}

void GetDevInfo(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!NoParameters(apdu, rsp)) {
        return;
    }
    if (!apdu.data.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    const BlkSimCardTag& card = ctx.card;
    Bytes& d = rsp.data;
    d = {1, 0, 0, 0};  // record version
    PutText(d, kManufacturer, 64);
    PutText(d, kIssuer, 64);
    PutText(d, card.label, 32);
    PutText(d, card.serial, 32);
    d.insert(d.end(), card.version, card.version + 4);
    PutBe32(d, kSymmetricCaps);
    PutBe32(d, kAsymmetricCaps);
    PutBe32(d, kHashCaps);
    PutBe32(d, kDevAuthAlg);
    PutBe32(d, card.totalSpace);
    PutBe32(d, ctx.FreeSpace());
    PutBe16(d, kTransferLimit);
    PutBe16(d, card.fingerprint ? kAuthKindFingerprint : kAuthKind);
    PutBe16(d, kDeviceValue);
    PutBe16(d, 0);  // no device defaults for new applications
    PutBe16(d, 0);
    d.resize(kDevInfoSize, 0);
}

void SetLabel(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!NoParameters(apdu, rsp)) {
        return;
    }
    if (apdu.data.size() > kLabelMax) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    ctx.card.label = FieldText(apdu.data.data(), apdu.data.size());
    ctx.changed = true;
}

void GetRandom(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    if (!NoParameters(apdu, rsp)) {
        return;
    }
    if (!apdu.data.empty() || !apdu.hasLe || apdu.le == 0 || apdu.le > kRandomMax) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    rsp.data.resize(apdu.le);
    RandomBytes(rsp.data.data(), rsp.data.size());
    Challenge challenge;
    if (rsp.data.size() >= challenge.size()) {
        std::copy(rsp.data.begin(), rsp.data.begin() + challenge.size(), challenge.begin());
        ctx.issued = challenge;
    }
    ctx.issuedRandom = rsp.data;
}

}  // namespace

void AddDeviceCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x04, GetDevInfo);
    table.Add(0x80, 0x02, SetLabel);
    table.Add(0x80, 0x50, GetRandom);
}

}  // namespace KvSim
