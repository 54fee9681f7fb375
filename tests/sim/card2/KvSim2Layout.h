#pragma once
// The second family's host directory on the card, as its driver lays it out and as the
// simulator's provisioning writes it: the device record on the MF, one DF per application with
// its container table, file table and PIN key files, one DF per container with its certificate
// EFs and key files. The card itself knows none of this; only provisioning and the tests do.

#include <cstdint>
#include <string>

#include "KvSim2CardState.h"

namespace KvSim {
namespace Layout2 {

constexpr uint16_t kRecordEf = 0xEF01;  // the MF's device record; an application's container table
constexpr uint16_t kFileTableEf = 0xEF02;  // an application's file table
constexpr size_t kDeviceRecord = 352;
constexpr size_t kAppEntry = 40;
constexpr size_t kMaxApps = 8;
constexpr size_t kAppNameMax = 31;
constexpr size_t kContainerTable = 144;
constexpr size_t kContainerRecord = 69;
constexpr size_t kMaxContainers = 2;
constexpr size_t kContainerNameMax = 63;
constexpr size_t kFileTable = 520;
constexpr uint16_t kAppDfSize = 0x7800;
constexpr uint16_t kContainerDfSize = 0x1C00;
constexpr uint16_t kContainerTableSize = 0x0100;
constexpr uint16_t kFileTableSize = 0x0280;
constexpr uint16_t kCertEfSize = 0x0800;
constexpr uint16_t kPinKeyFile = 0x0014;  // user PIN record and SO key 1
constexpr uint16_t kSoKeyFile = 0x0015;   // SO keys 2 and 3
constexpr uint16_t kKeyFileSize = 0x0060;
constexpr uint16_t kExchangeCertEf = 0xEF01;
constexpr uint16_t kSigningCertEf = 0xEF02;
// Key files of a container: public and private halves of the exchange pair, then of the
// signing pair.
constexpr uint16_t kRsaKeyFiles[4] = {0x001A, 0x001B, 0x001C, 0x001D};
constexpr uint16_t kSm2KeyFiles[4] = {0x000A, 0x000B, 0x000C, 0x000D};
// Key types of a container record.
constexpr uint8_t kKeyNone = 0;
constexpr uint8_t kKeyRsa1024 = 1;
constexpr uint8_t kKeyRsa2048 = 2;
constexpr uint8_t kKeySm2 = 3;

constexpr uint16_t AppDfId(size_t index) {
    return static_cast<uint16_t>(0xAD01 + index);
}
// Container number n (1 or 2) of the application with that DF id.
constexpr uint16_t ContainerDfId(uint16_t appId, size_t n) {
    return static_cast<uint16_t>(16u * appId + 0x0F01 + n - 1);
}

// The index of the application of that name in the card's device record; -1 when the card has
// no device record or no such application.
int AppIndex(const BlkSim2CardTag& card, const std::string& name);

}  // namespace Layout2
}  // namespace KvSim
