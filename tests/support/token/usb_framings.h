#pragma once
// Every framing behind one call, as the device layer's transports run them: an exchange over
// an open device object, with the channel state a fresh channel has.

#include <cstdint>

#include "base/usb/KvCcidLink.h"
#include "base/usb/KvHidLink.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"

namespace KvUsbTest {

enum class EnFraming { kHidPacket, kHidSized, kCcid, kScsiDefault, kScsiRedodazor };

struct BlkFramingTag {
    const char* name;
    EnFraming framing;
    const char* plugOptions;  // how the virtual token is plugged in to speak it
    uint32_t ifClass;
};

inline constexpr BlkFramingTag kFramings[] = {
    {"HID packets", EnFraming::kHidPacket, "", 0x03},
    {"sized HID", EnFraming::kHidSized, "variant=1", 0x03},
    {"CCID", EnFraming::kCcid, "class=0B", 0x0B},
    {"mass storage, default set", EnFraming::kScsiDefault, "class=08 variant=4", 0x08},
    {"mass storage, REDODAZOR set", EnFraming::kScsiRedodazor, "class=08 variant=2", 0x08},
};

inline uint32_t FramedExchange(EnFraming framing, KvUsb::IKvUsbDevice* device,
                               const uint8_t* command, uint32_t length, uint8_t* answer,
                               uint32_t* answerLen) {
    KvUsb::KvHidLink hid;
    KvUsb::KvScsiLink scsi;
    switch (framing) {
        case EnFraming::kHidPacket:
        case EnFraming::kHidSized:
            KvUsb::KvHidLinkInit(
                &hid, device,
                framing == EnFraming::kHidSized ? KV_VARIANT_SIZED : KV_VARIANT_PACKET);
            return KvUsb::KvHidTransmit(&hid, 0, command, length, answer, answerLen);
        case EnFraming::kCcid:
            return KvUsb::KvCcidExchange(device, command, length, answer, answerLen);
        case EnFraming::kScsiDefault:
        case EnFraming::kScsiRedodazor:
            KvUsb::KvScsiLinkInit(
                &scsi, device,
                framing == EnFraming::kScsiRedodazor ? KV_VARIANT_PACKET : KV_VARIANT_TEST);
            return KvUsb::KvScsiTransmit(&scsi, command, length, answer, answerLen);
    }
    return KV_ERR_DEV_BAD_ARG;
}

}  // namespace KvUsbTest
