#include "base/usb/KvHidPacket.h"

#include <algorithm>

#include "platform/os/KvOs.h"
#include "base/usb/KvHidLink.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

constexpr uint8_t kSeqMask = 0x0F;
constexpr uint8_t kKindMask = 0xF0;
constexpr uint32_t kBusyWaitMs = 50;
constexpr uint32_t kResendWaitMs = 1000;
// The longest answer a token sends: 65,536 data bytes and the status word.
constexpr uint32_t kAnswerMax = 65538;

// Sends a command in packets (the empty packet for none). A failed write starts the command
// again from its first packet: a token takes sequence number 0 as the start of a new command,
// so resuming in the middle would splice two commands together.
uint32_t SendCommand(KvHidLink* link, const uint8_t* command, uint32_t length) {
    constexpr int kAttempts = 4;
    uint32_t rc = KV_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            KvOsSleep(10);
        }
        uint32_t at = 0;
        uint8_t seq = 0;
        do {
            const uint32_t n = std::min(length - at, KV_HID_PACKET_PAYLOAD);
            const bool more = at + n < length;
            uint8_t packet[KV_HID_PACKET] = {KV_HID_REPORT_PACKET,
                                             static_cast<uint8_t>(seq | (more ? KV_HID_MORE : 0)),
                                             static_cast<uint8_t>(n)};
            std::copy_n(command + at, n, packet + 3);
            rc = KvHidWriteReport(link, packet, sizeof packet);
            at += n;
            seq = static_cast<uint8_t>((seq + 1) & kSeqMask);
        } while (rc == KV_OK && at < length);
        if (rc == KV_OK) {
            return KV_OK;
        }
    }
    return rc;
}

}  // namespace

void CKvHidPacketAssembler::Reset() {
    data_.clear();
    packets_ = 0;
    lastSeq_ = 0;
    error_ = 0;
}

CKvHidPacketAssembler::Step CKvHidPacketAssembler::Fail(uint32_t error) {
    error_ = error;
    return Step::Failed;
}

CKvHidPacketAssembler::Step CKvHidPacketAssembler::Feed(const uint8_t* packet, uint32_t received) {
    if (received < 3 || packet[0] != KV_HID_REPORT_PACKET || packet[2] > KV_HID_PACKET_PAYLOAD ||
        packet[2] > received - 3) {
        return Fail(KV_ERR_LINK_MALFORMED);
    }
    const uint8_t header = packet[1];
    const uint8_t length = packet[2];
    if (header == KV_HID_RESEND && length == 0) {
        Reset();
        return Step::Resend;
    }
    if (header == KV_HID_BUSY_OR_ERROR && length == 0) {
        return Step::Busy;
    }
    if (header == KV_HID_BUSY_OR_ERROR && length == 1) {
        return Fail(KV_ERR_LINK_CODE_BASE + packet[3]);
    }
    const uint8_t seq = header & kSeqMask;
    const uint8_t kind = header & kKindMask;
    if ((packets_ > 0 && seq != ((lastSeq_ + 1) & kSeqMask)) ||
        (kind != 0 && kind != KV_HID_MORE) || data_.size() + length > limit_) {
        return Fail(KV_ERR_LINK_MALFORMED);
    }
    data_.insert(data_.end(), packet + 3, packet + 3 + length);
    lastSeq_ = seq;
    ++packets_;
    return kind == KV_HID_MORE ? Step::More : Step::Done;
}

uint32_t KvHidTransmitPacket(KvHidLink* link, uint32_t /*mode*/, const uint8_t* command,
                             uint32_t length, uint8_t* answer, uint32_t* answerLen) {
    CKvAnswerSink sink(answer, answerLen);
    if (link == nullptr || (command == nullptr && length != 0)) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const bool hasCommand = command != nullptr && length != 0;
    CKvLinkDeadline deadline;
    const bool pseudo = deadline.LimitByPseudo(command, length);
    // A command's answer ends with the status word, which is not the caller's data.
    const uint32_t capacity = sink.Capacity(kAnswerMax);
    CKvHidPacketAssembler assembler(hasCommand ? capacity + 2 : capacity);
    for (;;) {
        if (!pseudo) {
            const uint32_t rc = SendCommand(link, command, hasCommand ? length : 0);
            if (rc != KV_OK) {
                return KvHidLinkFailure(rc);
            }
        }
        assembler.Reset();
        CKvHidPacketAssembler::Step step = CKvHidPacketAssembler::Step::More;
        while (step == CKvHidPacketAssembler::Step::More ||
               step == CKvHidPacketAssembler::Step::Busy) {
            uint8_t packet[KV_HID_PACKET] = {KV_HID_REPORT_PACKET};
            uint32_t received = sizeof packet;
            const uint32_t rc = KvHidReadReportRetry(link, packet, &received);
            if (rc != KV_OK) {
                return KvHidLinkFailure(rc);
            }
            step = assembler.Feed(packet, received);
            if (step == CKvHidPacketAssembler::Step::Busy) {
                KvOsSleep(kBusyWaitMs);
                if (deadline.Expired()) {
                    return KV_ERR_LINK_BUSY_TIMEOUT;
                }
            }
        }
        if (step == CKvHidPacketAssembler::Step::Failed) {
            return assembler.Error();
        }
        if (step == CKvHidPacketAssembler::Step::Done) {
            break;
        }
        // Resend: the token lost the command. A pseudo-command has nothing to send again.
        KvOsSleep(kResendWaitMs);
        if (deadline.Expired()) {
            return KV_ERR_LINK_BUSY_TIMEOUT;
        }
    }
    const std::vector<uint8_t>& data = assembler.Data();
    const uint32_t n = static_cast<uint32_t>(data.size());
    if (n < 2) {
        return KV_ERR_LINK_MALFORMED;
    }
    return hasCommand ? sink.Apdu(data.data(), n) : sink.Raw(data.data(), n);
}

}  // namespace KvUsb
