// Arbitrary token answers through the framings' reassembly and answer checks. The first byte
// picks the framing; the rest are the answers, cut into packets, frames or blocks. Properties:
// an accepted answer is exactly what the frames carried and never more than the caller's
// buffer holds; anything else is refused with a result of the framing's families.

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/usb/KvCcidLink.h"
#include "base/usb/KvHidPacket.h"
#include "base/usb/KvHidSizedFrame.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"
#include "usb_scripted_device.h"

namespace {

using KvUsbTest::Bytes;
using KvUsbTest::CKvScriptedDevice;

constexpr uint32_t kCapacity = 300;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool Known(uint32_t rc) {
    return rc == KV_OK || (rc & 0xFFFF0000u) == KV_ERR_CARD_BASE ||
           (rc & 0xFFFFF000u) == KV_ERR_DEVICE_BASE || (rc & 0xFFFFF000u) == KV_ERR_LINK_CODE_BASE;
}

// Pieces of the input: each a length byte and that many bytes (cut short at the end).
std::vector<Bytes> Pieces(const uint8_t* data, size_t size) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        out.emplace_back(data + at + 1, data + at + 1 + n);
        at += 1 + n;
    }
    return out;
}

// Packets of 64 bytes: what the assembler accepts is the payload of the data packets since
// the last resend.
void Packets(const uint8_t* data, size_t size) {
    KvUsb::CKvHidPacketAssembler assembler(kCapacity);
    Bytes expected;
    for (size_t at = 0; at < size; at += KvUsb::KV_HID_PACKET) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(KvUsb::KV_HID_PACKET, size - at));
        const uint8_t* p = data + at;
        using Step = KvUsb::CKvHidPacketAssembler::Step;
        const Step step = assembler.Feed(p, n);
        if (step == Step::Failed) {
            Check(assembler.Error() == KV_ERR_LINK_MALFORMED ||
                  (assembler.Error() & 0xFFFFFF00u) == KV_ERR_LINK_CODE_BASE);
            return;
        }
        if (step == Step::Resend) {
            expected.clear();
            continue;
        }
        if (step == Step::Busy) {
            continue;
        }
        expected.insert(expected.end(), p + 3, p + 3 + p[2]);
        Check(assembler.Data() == expected && expected.size() <= kCapacity);
        if (step == Step::Done) {
            return;
        }
    }
}

// One sized answer frame, plain or encrypted under a fixed link key.
void SizedFrame(const uint8_t* data, size_t size) {
    KvUsb::KvHidLink link;
    KvUsb::KvHidLinkInit(&link, nullptr, KV_VARIANT_SIZED);
    link.linkSession = 0x04030201;
    std::memset(link.linkKey, 0x3C, sizeof link.linkKey);
    Bytes frame(data, data + size);
    frame.resize(std::max<size_t>(frame.size(), 3));
    uint8_t out[kCapacity];
    uint32_t n = sizeof out;
    const uint32_t rc =
        KvUsb::KvHidParseReply(&link, out, &n, frame.data(), static_cast<uint32_t>(size));
    Check(Known(rc));
    if (rc == KV_OK || (rc & 0xFFFF0000u) == KV_ERR_CARD_BASE) {
        Check(n <= kCapacity);
        if (frame[2] == KvUsb::KV_HID_CMD_PLAIN && n != 0) {
            Check(std::memcmp(out, frame.data() + 3, n) == 0);
        }
    }
}

// The sized exchange over scripted reports: status reports, answer frames and the GET RESPONSE
// turn. Waits are taken out of the status reports and the script ends in a stall, so that
// every input runs in no time.
void SizedExchange(const uint8_t* data, size_t size) {
    CKvScriptedDevice device;
    for (Bytes piece : Pieces(data, size)) {
        if (piece.size() > 5) {
            piece[5] = 0;
        }
        device.Answer(piece);
    }
    device.Fail(KV_ERR_DEV_PIPE);
    KvUsb::KvHidLink link;
    KvUsb::KvHidLinkInit(&link, &device, KV_VARIANT_SIZED);
    const uint8_t apdu[] = {0x80, 0x50, 0x00, 0x00, 0x08};
    uint8_t out[kCapacity];
    uint32_t n = sizeof out;
    Check(Known(KvUsb::KvHidTransmit(&link, 0, apdu, sizeof apdu, out, &n)));
    Check(n <= kCapacity);
}

// CCID: a data block's check, then the exchange over scripted answers.
void Ccid(const uint8_t* data, size_t size) {
    uint32_t n = 0;
    uint8_t chain = 0;
    if (KvUsb::KvCcidParseBlock(data, static_cast<uint32_t>(size), &n, &chain)) {
        Check(n + KvUsb::CKvUsbDeviceCcid::kHeader == size);
    }
    CKvScriptedDevice device;
    for (const Bytes& piece : Pieces(data, size)) {
        device.Answer(piece);
    }
    const uint8_t apdu[] = {0x80, 0x50, 0x00, 0x00, 0x08};
    uint8_t out[kCapacity];
    uint32_t outLen = sizeof out;
    Check(Known(KvUsb::KvCcidExchange(&device, apdu, sizeof apdu, out, &outLen)));
    Check(outLen <= kCapacity);
}

// Both mass-storage command sets over scripted data stages. Busy status blocks are made to
// ask for no wait, so that the fuzzer spends its time on parsing, not sleeping.
std::vector<Bytes> g_fetches;
uint32_t ScriptOut(KvUsb::IKvUsbDevice*, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    return KV_OK;
}
uint32_t ScriptIn(KvUsb::IKvUsbDevice*, uint32_t, const uint8_t*, uint32_t, uint8_t* data,
                  uint32_t* length) {
    if (g_fetches.empty()) {
        return KV_ERR_DEV_TIMEOUT;
    }
    Bytes reply = g_fetches.front();
    g_fetches.erase(g_fetches.begin());
    if (reply.size() > 5) {
        reply[5] = 0;
    }
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(reply.size()));
    std::copy_n(reply.begin(), n, data);
    *length = n;
    return KV_OK;
}

void Scsi(uint32_t variant, const uint8_t* data, size_t size) {
    KvUsb::KvScsiLink link;
    KvUsb::KvScsiLinkInit(&link, nullptr, variant);
    link.commandOut = ScriptOut;
    link.commandIn = ScriptIn;
    g_fetches = Pieces(data, size);
    const uint8_t apdu[] = {0x80, 0x50, 0x00, 0x00, 0x08};
    uint8_t out[kCapacity];
    uint32_t n = sizeof out;
    Check(Known(KvUsb::KvScsiTransmit(&link, apdu, sizeof apdu, out, &n)));
    Check(n <= kCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) {
        return 0;
    }
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
        case 0:
            Packets(rest, n);
            break;
        case 1:
            SizedFrame(rest, n);
            break;
        case 2:
            Ccid(rest, n);
            break;
        case 3:
            Scsi(KV_VARIANT_PACKET, rest, n);
            break;
        case 5:
            SizedExchange(rest, n);
            break;
        default:
            Scsi(KV_VARIANT_SIZED, rest, n);
            break;
    }
    return 0;
}
