#include "base/usb/KvHidLink.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "base/usb/KvUsbResult.h"
#include "base/usb/KvUsbVariant.h"

namespace KvUsb {

namespace {
constexpr int kWriteRetries = 3;
constexpr int kReadRetries = 11;
constexpr uint32_t kRetryMs = 10;
}  // namespace

void KvHidLinkInit(KvHidLink* link, IKvUsbDevice* device, uint32_t variant) {
    std::memset(link, 0, sizeof *link);
    link->device = device;
    link->reportId = KV_HID_REPORT_ANSWER;
    link->variant = variant;
}

void KvHidLinkClear(KvHidLink* link) {
    KvMemSafeClear(link->linkKey, sizeof link->linkKey);
    link->linkSession = 0;
}

uint32_t KvHidTransmit(KvHidLink* link, uint32_t mode, const uint8_t* command, uint32_t length,
                       uint8_t* answer, uint32_t* answerLen) {
    if (link == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    return link->variant == KV_VARIANT_SIZED
               ? KvHidTransmitSized(link, mode, command, length, answer, answerLen)
               : KvHidTransmitPacket(link, mode, command, length, answer, answerLen);
}

uint32_t KvHidWriteReport(KvHidLink* link, const uint8_t* report, uint32_t length) {
    if (link->device == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    return link->device->Write(report, length, KV_HID_REPORT_TIMEOUT_MS);
}

uint32_t KvHidReadReport(KvHidLink* link, uint8_t* report, uint32_t* length) {
    if (link->device == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    return link->device->Read(report, length, KV_HID_REPORT_TIMEOUT_MS);
}

uint32_t KvHidWriteReportRetry(KvHidLink* link, const uint8_t* report, uint32_t length) {
    uint32_t rc = KvHidWriteReport(link, report, length);
    for (int i = 0; rc != KV_OK && i < kWriteRetries; ++i) {
        KvOsSleep(kRetryMs);
        rc = KvHidWriteReport(link, report, length);
    }
    return rc;
}

uint32_t KvHidReadReportRetry(KvHidLink* link, uint8_t* report, uint32_t* length) {
    const uint32_t capacity = *length;
    const uint8_t reportId = report[0];
    uint32_t rc = KvHidReadReport(link, report, length);
    for (int i = 0; rc == KV_ERR_DEV_TIMEOUT && i < kReadRetries; ++i) {
        KvOsSleep(kRetryMs);
        *length = capacity;
        report[0] = reportId;
        rc = KvHidReadReport(link, report, length);
    }
    return rc;
}

uint32_t KvHidLinkFailure(uint32_t rc) {
    return KvIsKnownResult(rc) ? rc : KV_ERR_DEV_PIPE;
}

}  // namespace KvUsb
