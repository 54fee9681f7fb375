#include "KvSim2Client.h"

#include <cstdio>
#include <cstring>

namespace KvSim {

namespace {

constexpr size_t kBulkBuffer = 8192;
constexpr size_t kBulkHeader = 16;
constexpr uint8_t kBusy = 0x60;
constexpr uint8_t kRequestOut = 0x21;
constexpr uint8_t kRequestIn = 0xA1;
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kGetReport = 0x01;
constexpr uint16_t kFeatureReport1 = 0x0301;
constexpr uint8_t kInsGetResponse = 0xC0;

bool FamilyProduct(uint16_t pid) {
    return pid == kSim2BulkProduct || pid == kSim2HidProduct;
}

BlkSimAnswerTag Split(const Bytes& all, size_t dataLength) {
    BlkSimAnswerTag a;
    a.data.assign(all.begin(), all.begin() + static_cast<long>(dataLength));
    a.sw = static_cast<uint16_t>(all[dataLength] << 8 | all[dataLength + 1]);
    return a;
}

BlkSimAnswerTag Failed(int rc) {
    BlkSimAnswerTag a;
    a.rc = rc;
    return a;
}

// The first interface with both a bulk OUT and a bulk IN endpoint (first alternate setting).
bool BulkEndpoints(libusb_device* dev, uint8_t* out, uint8_t* in) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        *out = 0;
        *in = 0;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            uint8_t& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 ? *in : *out;
            slot = slot != 0 ? slot : ep.bEndpointAddress;
        }
        found = *out != 0 && *in != 0;
    }
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

std::string Sim2DeviceName(libusb_device* dev) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != LIBUSB_SUCCESS) {
        return "";
    }
    char name[64];
    std::snprintf(name, sizeof(name), "zric-%04x-%04x-%d-%d", d.idVendor, d.idProduct,
                  libusb_get_bus_number(dev), libusb_get_device_address(dev));
    return name;
}

Bytes Sim2BulkFrame(const Bytes& apdu) {
    Bytes frame(kBulkHeader, 0);
    frame[0] = 0x01;
    frame[1] = static_cast<uint8_t>(apdu.size());
    frame[2] = static_cast<uint8_t>(apdu.size() >> 8);
    Append(frame, apdu);
    return frame;
}

Bytes Sim2HidFrame(const Bytes& apdu) {
    const size_t n = apdu.size();
    Bytes frame;
    if (n <= 14) {
        frame = {0x01, static_cast<uint8_t>(n)};
    } else if (n <= 240) {
        frame = {0x02, static_cast<uint8_t>(n)};
    } else {
        frame = {0x02, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    }
    Append(frame, apdu);
    return frame;
}

int Sim2ExpectedLength(const Bytes& b) {
    const size_t n = b.size();
    if (n < 5) {
        return -1;
    }
    if (n == 5) {
        return b[4];
    }
    if (n == b[4] + 5u) {
        return 0;
    }
    if (n == b[4] + 6u) {
        return b[n - 1];
    }
    if (n == 7) {
        return b[5] << 8 | b[6];
    }
    const size_t extended = static_cast<size_t>(b[5] << 8 | b[6]);
    if (n == extended + 7) {
        return 0;
    }
    if (n == extended + 9) {
        return b[n - 2] << 8 | b[n - 1];
    }
    return -1;
}

CKvSim2Client::CKvSim2Client() {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
        ctx_ = nullptr;
    }
}

CKvSim2Client::~CKvSim2Client() {
    Close();
    if (ctx_ != nullptr) {
        libusb_exit(ctx_);
    }
}

std::vector<std::string> CKvSim2Client::List(uint16_t vid) {
    std::vector<std::string> names;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) == LIBUSB_SUCCESS && d.idVendor == vid &&
            FamilyProduct(d.idProduct)) {
            names.push_back(Sim2DeviceName(list[i]));
        }
    }
    libusb_free_device_list(list, 1);
    return names;
}

int CKvSim2Client::Open(const std::string& name) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n && found == nullptr; ++i) {
        found = Sim2DeviceName(list[i]) == name ? list[i] : nullptr;
    }
    const int rc = found != nullptr ? OpenDevice(found) : LIBUSB_ERROR_NOT_FOUND;
    libusb_free_device_list(list, 1);
    return rc;
}

int CKvSim2Client::OpenAtPort(const std::string& port) {
    libusb_device* dev = FindDeviceAtPort(ctx_, port);
    if (dev == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    const int rc = OpenDevice(dev);
    libusb_unref_device(dev);
    return rc;
}

int CKvSim2Client::OpenDevice(libusb_device* dev) {
    Close();
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS) {
        return LIBUSB_ERROR_IO;
    }
    const bool hid = config->bNumInterfaces > 0 &&
                     config->interface[0].altsetting[0].bInterfaceClass == LIBUSB_CLASS_HID;
    libusb_free_config_descriptor(config);
    transport_ = hid ? EnSim2Transport::kHid : EnSim2Transport::kBulk;
    if (!hid && !BulkEndpoints(dev, &epOut_, &epIn_)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    int rc = libusb_open(dev, &handle_);
    if (rc != LIBUSB_SUCCESS) {
        handle_ = nullptr;
        return rc;
    }
    libusb_detach_kernel_driver(handle_, 0);
    int value = 0;
    rc = libusb_get_configuration(handle_, &value);
    if (rc == LIBUSB_SUCCESS && value == 0) {
        rc = libusb_set_configuration(handle_, 1);
    }
    if (rc == LIBUSB_SUCCESS) {
        rc = libusb_claim_interface(handle_, 0);
    }
    if (rc != LIBUSB_SUCCESS) {
        Close();
    }
    return rc;
}

void CKvSim2Client::Close() {
    if (handle_ != nullptr) {
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
        handle_ = nullptr;
    }
}

int CKvSim2Client::Out(const Bytes& data) {
    Bytes copy = data;
    int done = 0;
    return libusb_bulk_transfer(handle_, epOut_, copy.data(), static_cast<int>(copy.size()), &done,
                                kClientTransferMs);
}

int CKvSim2Client::In(size_t length, Bytes* data, unsigned timeoutMs) {
    data->assign(length, 0);
    int done = 0;
    const int rc = libusb_bulk_transfer(handle_, epIn_, data->data(), static_cast<int>(length),
                                        &done, timeoutMs);
    data->resize(rc == LIBUSB_SUCCESS ? static_cast<size_t>(done) : 0);
    return rc;
}

int CKvSim2Client::SetReport(const Bytes& report) {
    Bytes copy = report;
    const int rc =
        libusb_control_transfer(handle_, kRequestOut, kSetReport, kFeatureReport1, 0, copy.data(),
                                static_cast<uint16_t>(copy.size()), kClientTransferMs);
    return rc < 0 ? rc : 0;
}

int CKvSim2Client::GetReport(size_t length, Bytes* report, unsigned timeoutMs) {
    report->assign(length, 0);
    const int rc =
        libusb_control_transfer(handle_, kRequestIn, kGetReport, kFeatureReport1, 0, report->data(),
                                static_cast<uint16_t>(length), timeoutMs);
    report->resize(rc < 0 ? 0 : static_cast<size_t>(rc));
    return rc < 0 ? rc : 0;
}

BlkSimAnswerTag CKvSim2Client::BulkTransmit(const Bytes& apdu) {
    if (const int rc = Out(Sim2BulkFrame(apdu))) {
        return Failed(rc);
    }
    Bytes reply;
    for (int busy = 0; busy <= kClientMaxBusy; ++busy) {
        if (const int rc = In(kBulkBuffer, &reply)) {
            return Failed(rc);
        }
        if (reply.size() != 1 || reply[0] != kBusy) {
            break;
        }
        ++busy_;
    }
    if (reply.size() < 2) {
        return Failed(kClientMalformed);
    }
    return Split(reply, reply.size() - 2);
}

BlkSimAnswerTag CKvSim2Client::HidTransmit(const Bytes& apdu) {
    const int le = Sim2ExpectedLength(apdu);
    if (le < 0) {
        return Failed(LIBUSB_ERROR_INVALID_PARAM);
    }
    if (const int rc = SetReport(Sim2HidFrame(apdu))) {
        return Failed(rc);
    }
    Bytes reply;
    for (int busy = 0; busy <= kClientMaxBusy; ++busy) {
        if (const int rc = GetReport(std::max(le + 5, 16), &reply)) {
            return Failed(rc);
        }
        if (reply.size() < 3 || reply[0] != 0 || reply[1] != 1 || reply[2] != kBusy) {
            break;
        }
        ++busy_;
    }
    const size_t told = reply.size() >= 2 ? static_cast<size_t>(reply[0] << 8 | reply[1]) : 0;
    if (told < 2 || told + 2 > reply.size()) {
        return Failed(kClientMalformed);
    }
    Bytes body(reply.begin() + 2, reply.begin() + 2 + static_cast<long>(told));
    return Split(body, told - 2);
}

BlkSimAnswerTag CKvSim2Client::Transmit(const Bytes& apdu) {
    if (handle_ == nullptr) {
        return Failed(LIBUSB_ERROR_NO_DEVICE);
    }
    return transport_ == EnSim2Transport::kHid ? HidTransmit(apdu) : BulkTransmit(apdu);
}

BlkSimAnswerTag CKvSim2Client::Exchange(const Bytes& apdu) {
    BlkSimAnswerTag a = Transmit(apdu);
    while (a.rc == 0 && a.sw >> 8 == 0x61) {
        a = Transmit({0x00, kInsGetResponse, 0x00, 0x00, static_cast<uint8_t>(a.sw)});
    }
    return a;
}

int CKvSim2Client::SerialRecord(Bytes* record) {
    if (transport_ == EnSim2Transport::kHid) {
        const BlkSimAnswerTag a = Transmit({0x80, 0xFC, 0x00, 0x00, 0x0F});
        if (a.rc != 0) {
            return a.rc;
        }
        *record = a.data;
        record->push_back(static_cast<uint8_t>(a.sw >> 8));
        record->push_back(static_cast<uint8_t>(a.sw));
        return 0;
    }
    Bytes request(kBulkHeader, 0);
    request[1] = 0x01;
    if (const int rc = Out(request)) {
        return rc;
    }
    return In(15, record);
}

}  // namespace KvSim
