#include "base/usb/KvUsbVariant.h"

#include "base/KvEditionProfile.h"

namespace {

constexpr uint16_t kPidNoCommandsA = 0xB00A;
constexpr uint16_t kPidNoCommandsB = 0xB00B;
constexpr uint16_t kPidPacket = 0xB006;
constexpr uint8_t kPacketPidHigh[] = {0x21, 0x31, 0x51, 0x61, 0xC1, 0xFD};

uint16_t MakerVid() {
    KvEditionProfile* profile = nullptr;
    if (KvGetEditionProfile(&profile) != KV_OK || profile == nullptr ||
        profile->devConfig.allow[KV_TRANSPORT_HID].count == 0) {
        return 0;
    }
    return static_cast<uint16_t>(profile->devConfig.allow[KV_TRANSPORT_HID].id[0] >> 16);
}

}  // namespace

uint32_t KvDevGetVariantFor(uint32_t vidPid, uint16_t makerVid) {
    if (vidPid == KV_TEST_DEVICE_ID) {
        return KV_VARIANT_TEST;
    }
    if (vidPid == 0) {
        return KV_VARIANT_NULL_ID;
    }
    const uint16_t vid = static_cast<uint16_t>(vidPid >> 16);
    const uint16_t pid = static_cast<uint16_t>(vidPid);
    if (vid != makerVid) {
        return KV_VARIANT_SIZED;
    }
    if (pid == kPidNoCommandsA || pid == kPidNoCommandsB) {
        return KV_VARIANT_NO_COMMANDS;
    }
    if (pid == kPidPacket) {
        return KV_VARIANT_PACKET;
    }
    for (uint8_t high : kPacketPidHigh) {
        if (pid >> 8 == high) {
            return KV_VARIANT_PACKET;
        }
    }
    return KV_VARIANT_SIZED;
}

uint32_t KvDevGetVariant(uint32_t vidPid) {
    return KvDevGetVariantFor(vidPid, MakerVid());
}
