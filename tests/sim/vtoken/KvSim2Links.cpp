#include "KvSim2Links.h"

#include <libusb.h>

#include <algorithm>

namespace KvSim {

namespace {

constexpr size_t kBulkHeader = 16;
constexpr uint8_t kBulkApdu = 0x01;
constexpr uint8_t kBusy = 0x60;
constexpr uint8_t kReportId = 0x01;
constexpr size_t kReportMax = 4096;
const Bytes kSerialCommand = {0x80, 0xFC, 0x00, 0x00, 0x0F};
const Bytes kUnreadable = {0x6F, 0x00};

bool ZerosFrom(const Bytes& b, size_t from, size_t to) {
    return std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                       [](uint8_t v) { return v == 0; });
}

}  // namespace

int CKvSim2BulkLink::BulkOut(uint64_t, const Bytes& data) {
    const bool headed = data.size() >= kBulkHeader && ZerosFrom(data, 3, kBulkHeader);
    const size_t length = headed ? static_cast<size_t>(data[1] | data[2] << 8) : 0;
    if (headed && data[0] == kBulkApdu && length > 0 && kBulkHeader + length == data.size()) {
        Submit(Bytes(data.begin() + kBulkHeader, data.end()));
    } else if (headed && data.size() == kBulkHeader && data[0] == 0 && data[1] == 1 &&
               data[2] == 0) {
        Submit(kSerialCommand);
    } else {
        SubmitOwn(kUnreadable);
    }
    malformed_ = Faults().Take(EnSimFault::kMalformed).value_or(0);
    return static_cast<int>(data.size());
}

int CKvSim2BulkLink::BulkIn(uint64_t, size_t length, Bytes* data) {
    Bytes answer;
    switch (Next(&answer)) {
        case EnSimNext::kBusy:
            *data = {kBusy};
            return 1;
        case EnSimNext::kNothing:
            return LIBUSB_ERROR_TIMEOUT;
        case EnSimNext::kAnswer:
            break;
    }
    if (malformed_ == kShortAnswer) {
        answer = {kUnreadable[0]};
    }
    if (answer.size() > length) {
        return LIBUSB_ERROR_OVERFLOW;  // the device sent more than the host took
    }
    *data = std::move(answer);
    return static_cast<int>(data->size());
}

int CKvSim2HidLink::SetReport(uint64_t, uint8_t id, const Bytes& report) {
    if (id != kReportId || report.size() > kReportMax) {
        return LIBUSB_ERROR_PIPE;
    }
    size_t header = 2;
    size_t length = report.size() >= 2 ? report[1] : 0;
    if (report.size() >= 4 && report[0] == 2 && report[1] == 0) {
        header = 4;
        length = static_cast<size_t>(report[2] << 8 | report[3]);
    }
    const bool known = !report.empty() && (report[0] == 1 || report[0] == 2);
    if (known && length > 0 && header + length == report.size()) {
        Submit(Bytes(report.begin() + static_cast<long>(header), report.end()));
    } else {
        SubmitOwn(kUnreadable);
    }
    malformed_ = Faults().Take(EnSimFault::kMalformed).value_or(0);
    return static_cast<int>(report.size());
}

int CKvSim2HidLink::GetReport(uint64_t, uint8_t id, size_t length, Bytes* report) {
    if (id != kReportId) {
        return LIBUSB_ERROR_PIPE;
    }
    Bytes answer;
    size_t told = 0;
    switch (Next(&answer)) {
        case EnSimNext::kBusy:
            answer = {kBusy};
            told = answer.size();
            break;
        case EnSimNext::kNothing:
            return LIBUSB_ERROR_PIPE;
        case EnSimNext::kAnswer:
            if (malformed_ == kShortAnswer) {
                answer = {kUnreadable[0]};
            }
            // A length field beyond the report (malformed badlen) tells of bytes that never
            // come.
            told = answer.size() + (malformed_ == kBadLength ? kReportMax : 0);
            malformed_ = 0;
            break;
    }
    *report = {static_cast<uint8_t>(told >> 8), static_cast<uint8_t>(told)};
    Append(*report, answer);
    report->resize(std::max(report->size(), length), 0);
    return static_cast<int>(report->size());
}

}  // namespace KvSim
