// Block ciphers with a key that travels in the command: 80 F3 (ECB: key, data) and 80 F1 (CBC:
// key, IV, data), and their E forms 80 E3 and 80 E1 whose data begins with a 00 byte. P1 00
// enciphers, 01 deciphers; P2 is the algorithm (00 SSF33, 01 SM1, 02 SM4), plus 80 in the CBC
// forms. SM1 and SSF33 are not public: the card refuses them (6A81). Nothing is padded.

#include "KvSim2Card.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kCbcFlag = 0x80;
constexpr uint8_t kSsf33 = 0x00;
constexpr uint8_t kSm1 = 0x01;
constexpr uint8_t kSm4 = 0x02;
constexpr size_t kBlock = 16;

void Run(const BlkSimApduTag& apdu, bool cbc, bool eForm, BlkSimResponseTag& rsp) {
    const uint8_t alg = apdu.p2 & static_cast<uint8_t>(~kCbcFlag);
    if (apdu.p1 > 1 || ((apdu.p2 & kCbcFlag) != 0) != cbc || alg > kSm4) {
        Fail2(rsp, kSw2P1P2);
        return;
    }
    if (alg == kSsf33 || alg == kSm1) {
        Fail2(rsp, kSw2Unsupported);
        return;
    }
    const Bytes& d = apdu.data;
    const size_t head = (eForm ? 1 : 0) + kBlock + (cbc ? kBlock : 0);
    if (d.size() < head + kBlock || (d.size() - head) % kBlock != 0) {
        Fail2(rsp, kSw2Length);
        return;
    }
    if (eForm && d[0] != 0) {
        Fail2(rsp, kSw2Data);
        return;
    }
    const auto key = d.begin() + (eForm ? 1 : 0);
    const Bytes iv = cbc ? Bytes(key + kBlock, key + 2 * kBlock) : Bytes();
    if (!Cipher(cbc ? "SM4-CBC" : "SM4-ECB", Bytes(key, key + kBlock), iv, apdu.p1 == 0,
                Bytes(d.begin() + static_cast<long>(head), d.end()), &rsp.data)) {
        Fail2(rsp, kSw2Data);
    }
}

void Ecb(CKvSim2Ctx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Run(apdu, false, false, rsp);
}

void Cbc(CKvSim2Ctx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Run(apdu, true, false, rsp);
}

void EcbE(CKvSim2Ctx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Run(apdu, false, true, rsp);
}

void CbcE(CKvSim2Ctx&, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    Run(apdu, true, true, rsp);
}

}  // namespace

void AddSym2Commands(CKvSim2Commands& table) {
    table.Add(kSim2ClaVendor, 0xF3, Ecb);
    table.Add(kSim2ClaVendor, 0xF1, Cbc);
    table.Add(kSim2ClaVendor, 0xE3, EcbE);
    table.Add(kSim2ClaVendor, 0xE1, CbcE);
}

}  // namespace KvSim
