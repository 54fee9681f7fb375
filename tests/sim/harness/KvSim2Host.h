#pragma once
// What a host of the second token family computes from its PINs and keys, and the short
// command sequences it runs (a challenge, then the proof), for the simulation's tests and for
// the second driver's tests. The default keys are those a new simulated card has (plug options
// devkey=, dirkey=, pinkey= change them; tests/sim/README.md lists them).

#include <cstdint>
#include <string>

#include "KvSim2CardState.h"
#include "KvSim2Client.h"

namespace KvSim {
namespace Host2 {

// The user PIN value the card compares, and the SO key of an SO PIN.
Bytes UserPinValue(const std::string& pin, const Bytes& pinKey = kSim2DefaultPinKey);
Bytes SoKey(const std::string& soPin);
// The 16 bytes an application hands to device authentication for a challenge of 8 bytes:
// SM4-ECB under the device key of the challenge and 8 zero bytes.
Bytes DevAuthData(const Bytes& challenge, const Bytes& devKey = kSim2DefaultDeviceKey);
// The MAC of RELOAD PIN for a new PIN value under an SO key, and of the MAC'd WRITE KEY of SO
// key 1 (its 4-byte challenge, the new key) under the old SO key.
Bytes ReloadMac(const Bytes& pinValue, const Bytes& soKey);
Bytes ChangeSoMac(const Bytes& challenge4, const Bytes& newSoKey, const Bytes& oldSoKey);

// GET CHALLENGE and EXTERNAL AUTHENTICATE: the device (key 0 of the MF, the MF current), the
// current directory (key 0), the SO (key 3). The status word of the authentication.
uint16_t AuthDevice(CKvSim2Client& client, const Bytes& devKey = kSim2DefaultDeviceKey);
uint16_t AuthDir(CKvSim2Client& client, const Bytes& dirKey = kSim2DefaultDirKey);
uint16_t VerifySo(CKvSim2Client& client, const std::string& soPin);
uint16_t VerifyUser(CKvSim2Client& client, const std::string& pin,
                    const Bytes& pinKey = kSim2DefaultPinKey);

}  // namespace Host2
}  // namespace KvSim
