#include "KvSim2Host.h"

#include "KvSim2Apdus.h"
#include "KvSim2Crypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace Host2 {

namespace {

constexpr uint8_t kSoAuthKey = 3;

Bytes Challenge(CKvSim2Client& client, uint8_t length) {
    const BlkSimAnswerTag a = client.Transmit(Apdu2::GetChallenge(length));
    return a.rc == 0 && a.sw == 0x9000 ? a.data : Bytes();
}

}  // namespace

Bytes UserPinValue(const std::string& pin, const Bytes& pinKey) {
    return UserPinValue2(pin, pinKey);
}

Bytes SoKey(const std::string& soPin) {
    return SoKey2(soPin);
}

Bytes DevAuthData(const Bytes& challenge, const Bytes& devKey) {
    Bytes block = challenge;
    block.resize(16, 0);
    Bytes out;
    return Cipher("SM4-ECB", devKey, {}, true, block, &out) ? out : Bytes();
}

Bytes ReloadMac(const Bytes& pinValue, const Bytes& soKey) {
    Bytes key(soKey.begin(), soKey.begin() + 8);
    for (size_t i = 0; i < 8; ++i) {
        key[i] ^= soKey[8 + i];
    }
    Bytes input(8, 0);
    Append(input, pinValue);
    input.insert(input.end(), {0x80, 0x00});
    return RetailMac(key, input);
}

Bytes ChangeSoMac(const Bytes& challenge4, const Bytes& newSoKey, const Bytes& oldSoKey) {
    Bytes input = challenge4;
    input.insert(input.end(), {0, 0, 0, 0, 0x84, 0xD4, 0x01, 0x14, 0x17, 0x01, 0x01, 0x00});
    Append(input, newSoKey);
    input.insert(input.end(), {0x80, 0, 0, 0, 0, 0, 0, 0});
    return RetailMac(oldSoKey, input);
}

uint16_t AuthDevice(CKvSim2Client& client, const Bytes& devKey) {
    const Bytes data = DevAuthData(Challenge(client, 8), devKey);
    Bytes cryptogram(8);
    for (size_t i = 0; i < 8 && data.size() == 16; ++i) {
        cryptogram[i] = static_cast<uint8_t>(data[i] ^ data[8 + i]);
    }
    return client.Transmit(Apdu2::ExternalAuth(0, cryptogram)).sw;
}

uint16_t AuthDir(CKvSim2Client& client, const Bytes& dirKey) {
    return client.Transmit(Apdu2::ExternalAuth(0, DesEcb(dirKey, true, Challenge(client, 8)))).sw;
}

uint16_t VerifySo(CKvSim2Client& client, const std::string& soPin) {
    const Bytes cryptogram = DesEcb(SoKey(soPin), true, Challenge(client, 8));
    return client.Transmit(Apdu2::ExternalAuth(kSoAuthKey, cryptogram)).sw;
}

uint16_t VerifyUser(CKvSim2Client& client, const std::string& pin, const Bytes& pinKey) {
    return client.Transmit(Apdu2::Verify(UserPinValue(pin, pinKey))).sw;
}

}  // namespace Host2
}  // namespace KvSim
