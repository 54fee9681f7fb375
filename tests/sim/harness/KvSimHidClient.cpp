#include "KvSimHidClient.h"

#include <algorithm>
#include <vector>

#include "KvSimProto.h"

namespace KvSim {

namespace {

constexpr uint8_t kReportId = 0x21;
constexpr size_t kPacket = 64;
constexpr size_t kPayloadMax = 61;
constexpr uint8_t kMore = 0x20;
constexpr uint8_t kBusyOrError = 0xC3;
constexpr uint8_t kResend = 0xC4;
// Bounds that turn a card that never finishes into a failed test instead of a hang.
constexpr int kMaxPackets = 4096;
constexpr int kMaxResends = 8;

}  // namespace

libusb_device* FindDeviceAtPort(libusb_context* ctx, const std::string& port) {
    uint8_t bus = 0;
    std::vector<uint8_t> wanted;
    if (!ParsePortName(port, &bus, &wanted)) {
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n && found == nullptr; ++i) {
        uint8_t ports[8];
        const int count = libusb_get_port_numbers(list[i], ports, sizeof(ports));
        if (libusb_get_bus_number(list[i]) == UsbBusOf(bus) && count > 0 &&
            std::vector<uint8_t>(ports, ports + count) == wanted) {
            found = libusb_ref_device(list[i]);
        }
    }
    libusb_free_device_list(list, 1);
    return found;
}

CKvSimHidClient::CKvSimHidClient() {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
        ctx_ = nullptr;
    }
}

CKvSimHidClient::~CKvSimHidClient() {
    Close();
    if (ctx_ != nullptr) {
        libusb_exit(ctx_);
    }
}

int OpenAtPort(libusb_context* ctx, const std::string& port, bool claim,
               libusb_device_handle** handle) {
    *handle = nullptr;
    if (ctx == nullptr) {
        return LIBUSB_ERROR_OTHER;
    }
    libusb_device* dev = FindDeviceAtPort(ctx, port);
    if (dev == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    int rc = libusb_open(dev, handle);
    libusb_unref_device(dev);
    if (rc != LIBUSB_SUCCESS) {
        *handle = nullptr;
        return rc;
    }
    if (libusb_kernel_driver_active(*handle, 0) == 1) {
        rc = libusb_detach_kernel_driver(*handle, 0);
    }
    return rc == LIBUSB_SUCCESS && claim ? libusb_claim_interface(*handle, 0) : rc;
}

int CKvSimHidClient::Open(const std::string& port, bool claim) {
    Close();
    return OpenAtPort(ctx_, port, claim, &handle_);
}

void CKvSimHidClient::Close() {
    if (handle_ != nullptr) {
        libusb_close(handle_);
        handle_ = nullptr;
    }
}

int CKvSimHidClient::WritePacket(uint8_t header, const Bytes& payload) {
    uint8_t packet[kPacket] = {kReportId, header, static_cast<uint8_t>(payload.size())};
    std::copy_n(payload.begin(), std::min(payload.size(), kPayloadMax), packet + 3);
    const int rc = libusb_control_transfer(handle_, 0x21, 0x09, 0x0300 | kReportId, 0, packet,
                                           kPacket, kClientTransferMs);
    return rc < 0 ? rc : 0;
}

int CKvSimHidClient::ReadPacket(Bytes* packet, unsigned timeoutMs) {
    packet->assign(kPacket, 0);
    (*packet)[0] = kReportId;
    const int rc = libusb_control_transfer(handle_, 0xA1, 0x01, 0x0300 | kReportId, 0,
                                           packet->data(), kPacket, timeoutMs);
    if (rc >= 0) {
        packet->resize(static_cast<size_t>(rc));
    }
    return rc < 0 ? rc : 0;
}

int CKvSimHidClient::SendCommand(const Bytes& apdu) {
    size_t at = 0;
    uint8_t seq = 0;
    do {
        const size_t n = std::min(apdu.size() - at, kPayloadMax);
        const bool more = at + n < apdu.size();
        const int rc = WritePacket(
            static_cast<uint8_t>(seq | (more ? kMore : 0)),
            Bytes(apdu.begin() + static_cast<long>(at), apdu.begin() + static_cast<long>(at + n)));
        if (rc != 0) {
            return rc;
        }
        at += n;
        seq = static_cast<uint8_t>((seq + 1) & 0x0F);
    } while (at < apdu.size());
    return 0;
}

BlkSimAnswerTag CKvSimHidClient::ReadAnswer(bool* resend) {
    BlkSimAnswerTag answer;
    Bytes all;
    int expected = 0;
    *resend = false;
    for (int i = 0; i < kMaxPackets; ++i) {
        Bytes p;
        answer.rc = ReadPacket(&p);
        if (answer.rc != 0) {
            return answer;
        }
        if (p.size() < 3 || p[0] != kReportId || p[2] > kPayloadMax) {
            answer.rc = kClientMalformed;
            return answer;
        }
        const uint8_t header = p[1];
        const uint8_t length = p[2];
        if (header == kResend && length == 0) {
            ++resend_;
            *resend = true;
            return answer;
        }
        if (header == kBusyOrError && length == 0) {
            ++busy_;
            continue;
        }
        if (header == kBusyOrError && length == 1) {
            answer.rc = kClientErrorPacket | p[3];
            return answer;
        }
        if ((header & 0x0F) != expected || (header & 0xD0) != 0) {
            answer.rc = kClientMalformed;
            return answer;
        }
        all.insert(all.end(), p.begin() + 3, p.begin() + 3 + length);
        expected = (expected + 1) & 0x0F;
        if ((header & kMore) == 0) {
            answer.data = all;
            return answer;
        }
    }
    answer.rc = kClientMalformed;
    return answer;
}

BlkSimAnswerTag CKvSimHidClient::Transmit(const Bytes& apdu) {
    BlkSimAnswerTag answer;
    for (int attempt = 0; attempt < kMaxResends; ++attempt) {
        answer.rc = SendCommand(apdu);
        if (answer.rc != 0) {
            return answer;
        }
        bool resend = false;
        answer = ReadAnswer(&resend);
        if (!resend) {
            break;
        }
    }
    return SplitStatus(answer);
}

BlkSimAnswerTag CKvSimHidClient::SplitStatus(BlkSimAnswerTag answer) {
    if (answer.rc == 0 && answer.data.size() < 2) {
        answer.rc = kClientMalformed;
        answer.data.clear();
    } else if (answer.rc == 0) {
        answer.sw =
            static_cast<uint16_t>(answer.data[answer.data.size() - 2] << 8 | answer.data.back());
        answer.data.resize(answer.data.size() - 2);
    }
    return answer;
}

BlkSimAnswerTag CKvSimHidClient::Poll() {
    bool resend = false;
    return SplitStatus(ReadAnswer(&resend));
}

BlkSimAnswerTag CKvSimHidClient::Receive() {
    BlkSimAnswerTag answer;
    answer.rc = WritePacket(0, {});
    bool resend = false;
    return answer.rc == 0 ? ReadAnswer(&resend) : answer;
}

}  // namespace KvSim
