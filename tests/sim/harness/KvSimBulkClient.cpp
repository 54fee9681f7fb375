#include "KvSimBulkClient.h"

#include <algorithm>
#include <cstring>

namespace KvSim {

namespace {

// A bound that turns a card that never finishes into a failed test instead of a hang.
constexpr int kMaxPieces = 1000;
constexpr uint8_t kEpOut = 0x01;
constexpr uint8_t kEpIn = 0x82;
constexpr uint8_t kReadId = 0x33;
constexpr size_t kReadSize = 3344;
constexpr size_t kCcidBuffer = 4112;

Bytes Be16(size_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

BlkSimAnswerTag Split(BlkSimAnswerTag a, const Bytes& all) {
    if (all.size() < 2) {
        a.rc = kClientMalformed;
        return a;
    }
    a.data.assign(all.begin(), all.end() - 2);
    a.sw = static_cast<uint16_t>(all[all.size() - 2] << 8 | all.back());
    return a;
}

Bytes Cb(std::initializer_list<uint8_t> head, const char* name) {
    Bytes cb(head);
    cb.insert(cb.end(), name, name + std::strlen(name));
    cb.resize(16, 0);
    return cb;
}

}  // namespace

Bytes SizedFrame(uint8_t command, const Bytes& payload) {
    const size_t t = payload.size() + 3;
    size_t size = 0;
    uint8_t id = 0;
    if (t <= 272) {
        size = (t + 7) / 8 * 8;
        id = static_cast<uint8_t>(size / 8);
    } else if (t <= 528) {
        size = 272 + (t - 272 + 63) / 64 * 64;
        id = static_cast<uint8_t>(34 + (size - 272) / 64);
    } else if (t <= 1040) {
        size = 528 + (t - 528 + 127) / 128 * 128;
        id = static_cast<uint8_t>(38 + (size - 528) / 128);
    } else {
        size = 1040 + (t - 1040 + 255) / 256 * 256;
        id = static_cast<uint8_t>(42 + (size - 1040) / 256);
    }
    Bytes frame = {id, static_cast<uint8_t>(size - t), command};
    Append(frame, payload);
    frame.resize(size, 0);
    return frame;
}

Bytes CcidXfrBlock(const Bytes& apdu, uint8_t seq, uint16_t level) {
    const uint32_t n = static_cast<uint32_t>(apdu.size());
    Bytes b = {0x6F,
               static_cast<uint8_t>(n),
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 24),
               0,
               seq,
               0,
               static_cast<uint8_t>(level),
               static_cast<uint8_t>(level >> 8)};
    Append(b, apdu);
    return b;
}

Bytes ScsiCbw(const Bytes& cb, uint32_t length, bool in, uint32_t tag) {
    Bytes w = {'U', 'S', 'B', 'C'};
    for (uint32_t v : {tag, length}) {
        for (int i = 0; i < 4; ++i) {
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    w.insert(w.end(), {static_cast<uint8_t>(in ? 0x80 : 0x00), 0, 16});
    w.insert(w.end(), cb.begin(), cb.end());
    return w;
}

CKvSimBulkClient::CKvSimBulkClient(EnSimTransport transport) : transport_(transport) {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
        ctx_ = nullptr;
    }
}

CKvSimBulkClient::~CKvSimBulkClient() {
    if (handle_ != nullptr) {
        libusb_close(handle_);
    }
    if (ctx_ != nullptr) {
        libusb_exit(ctx_);
    }
}

int CKvSimBulkClient::Open(const std::string& port) {
    return OpenAtPort(ctx_, port, true, &handle_);
}

int CKvSimBulkClient::Out(const Bytes& data) {
    int done = 0;
    Bytes copy = data;
    const int rc = libusb_bulk_transfer(handle_, kEpOut, copy.data(), static_cast<int>(copy.size()),
                                        &done, kClientTransferMs);
    return rc;
}

int CKvSimBulkClient::In(size_t length, Bytes* data, unsigned timeoutMs) {
    data->assign(length, 0);
    int done = 0;
    const int rc = libusb_bulk_transfer(handle_, kEpIn, data->data(), static_cast<int>(length),
                                        &done, timeoutMs);
    data->resize(rc == 0 ? static_cast<size_t>(done) : 0);
    return rc;
}

int CKvSimBulkClient::SetReport(const Bytes& frame) {
    Bytes copy = frame;
    const int rc = libusb_control_transfer(handle_, 0x21, 0x09, 0x0300 | frame[0], 0, copy.data(),
                                           static_cast<uint16_t>(copy.size()), kClientTransferMs);
    return rc < 0 ? rc : 0;
}

int CKvSimBulkClient::GetReport(Bytes* frame) {
    frame->assign(kReadSize, 0);
    (*frame)[0] = kReadId;
    const int rc = libusb_control_transfer(handle_, 0xA1, 0x01, 0x0300 | kReadId, 0, frame->data(),
                                           kReadSize, kClientTransferMs);
    frame->resize(rc < 0 ? 0 : static_cast<size_t>(rc));
    return rc < 0 ? rc : 0;
}

BlkSimAnswerTag CKvSimBulkClient::Transmit(const Bytes& apdu) {
    switch (transport_) {
        case EnSimTransport::kSized:
            return Sized(0x04, apdu);
        case EnSimTransport::kCcid:
            return Ccid(&apdu);
        default:
            return Scsi(&apdu);
    }
}

BlkSimAnswerTag CKvSimBulkClient::Receive() {
    switch (transport_) {
        case EnSimTransport::kSized:
            return Sized(0x08, {});
        case EnSimTransport::kCcid:
            return Ccid(nullptr);
        default:
            return Scsi(nullptr);
    }
}

// Status reports (command byte 0) say busy (state 0x60) until the answer frame comes.
BlkSimAnswerTag CKvSimBulkClient::Sized(uint8_t command, const Bytes& payload) {
    BlkSimAnswerTag a;
    a.rc = SetReport(SizedFrame(command, payload));
    for (int i = 0; a.rc == 0 && i < kClientMaxBusy; ++i) {
        Bytes f;
        a.rc = GetReport(&f);
        if (a.rc != 0) {
            return a;
        }
        if (f.size() < 8 || f[0] == 0) {
            a.rc = kClientMalformed;
            return a;
        }
        if (f[2] == 0 && f[7] == 0x60) {
            ++busy_;
            continue;
        }
        if (f[2] == 0) {
            a.rc = kClientErrorPacket | f[6];
            return a;
        }
        const size_t id = f[0];
        const size_t size = id <= 34   ? 8 * id
                            : id <= 38 ? 64 * id - 1904
                            : id <= 42 ? 128 * id - 4336
                                       : 256 * id - 9712;
        if (f.size() != size || f[1] + 3u > size) {
            a.rc = kClientMalformed;
            return a;
        }
        const Bytes body(f.begin() + 3, f.end() - f[1]);
        if (command == 0x08) {
            a.data = body;
            return a;
        }
        return Split(a, body);
    }
    return a;
}

// 90 60 means busy: ask again with GET RESPONSE; chained blocks are fetched with
// continuation requests.
BlkSimAnswerTag CKvSimBulkClient::Ccid(const Bytes* apdu) {
    BlkSimAnswerTag a;
    Bytes block =
        apdu != nullptr ? CcidXfrBlock(*apdu, 0) : Bytes{0x62, 0, 0, 0, 0, 0, 0, 0x01, 0, 0};
    Bytes all;
    uint8_t seq = 0;
    for (int i = 0; i < kClientMaxBusy; ++i) {
        a.rc = Out(block);
        Bytes in;
        a.rc = a.rc != 0 ? a.rc : In(kCcidBuffer, &in);
        if (a.rc != 0) {
            return a;
        }
        if (in.size() < 10 || in[0] != 0x80 ||
            (in[1] | in[2] << 8 | in[3] << 16 | in[4] << 24) + 10u != in.size() || in[6] != seq) {
            a.rc = kClientMalformed;
            return a;
        }
        all.insert(all.end(), in.begin() + 10, in.end());
        const uint8_t chain = in[9];
        if (chain == 1 || chain == 3) {
            ++chained_;
            block = CcidXfrBlock({}, ++seq, 0x0010);
            continue;
        }
        if (apdu == nullptr) {
            a.data = all;
            return a;
        }
        if (all == Bytes{0x90, 0x60}) {
            ++busy_;
            all.clear();
            seq = 0;
            block = CcidXfrBlock({0x00, 0xC0, 0x00, 0x00, 0x00}, 0);
            continue;
        }
        return Split(a, all);
    }
    a.rc = kClientMalformed;
    return a;
}

int CKvSimBulkClient::ScsiCommand(const Bytes& cb, bool in, Bytes* data, size_t length) {
    static uint32_t tag = 0x1000;
    const uint32_t myTag = ++tag;
    int rc = Out(ScsiCbw(cb, static_cast<uint32_t>(length), in, myTag));
    if (rc == 0 && length > 0) {
        rc = in ? In(length, data) : Out(*data);
    }
    Bytes csw;
    rc = rc != 0 ? rc : In(13, &csw);
    if (rc == 0 &&
        (csw.size() != 13 || std::memcmp(csw.data(), "USBS", 4) != 0 ||
         static_cast<uint32_t>(csw[4] | csw[5] << 8 | csw[6] << 16 | csw[7] << 24) != myTag)) {
        rc = kClientMalformed;
    }
    return rc;
}

BlkSimAnswerTag CKvSimBulkClient::Scsi(const Bytes* apdu) {
    BlkSimAnswerTag a;
    const bool redo = transport_ == EnSimTransport::kScsiRedodazor;
    Bytes data;
    if (apdu != nullptr) {
        Bytes send = *apdu;
        if (redo) {
            send.insert(send.begin(), 0x12);
            const Bytes n = Be16(apdu->size());
            send.insert(send.begin() + 1, n.begin(), n.end());
        }
        const Bytes cb =
            redo ? Cb({0xFE, 0x01}, "REDODAZOR")
                 : Cb({0xFF, 'K', 'V', 'K', 'E', 'Y', 0x04, static_cast<uint8_t>(apdu->size() >> 8),
                       static_cast<uint8_t>(apdu->size())},
                      "");
        a.rc = ScsiCommand(cb, false, &send, send.size());
        if (a.rc != 0) {
            return a;
        }
    }
    const Bytes fetch =
        redo ? (apdu != nullptr ? Cb({0xFE, 0x02}, "REDODAZOR") : Cb({0xFE, 0xFF}, ""))
             : Cb({0xFF, 'K', 'V', 'K', 'E', 'Y',
                   static_cast<uint8_t>(apdu != nullptr ? 0xC0 : 0x08),
                   static_cast<uint8_t>(apdu != nullptr ? 0x10 : 0x00), 0x00},
                  "");
    const size_t room = redo ? 65536 : 4096;
    for (int i = 0; i < kClientMaxBusy; ++i) {
        a.rc = ScsiCommand(fetch, true, &data, room);
        if (a.rc != 0) {
            return a;
        }
        if (redo) {
            if (data.size() < 3 || data[0] != 0x12 ||
                static_cast<size_t>(data[1] << 8 | data[2]) + 3 != data.size()) {
                a.rc = kClientMalformed;
                return a;
            }
            const Bytes body(data.begin() + 3, data.end());
            if (apdu == nullptr) {
                a.data = body;
                return a;
            }
            return Split(a, body);
        }
        if (apdu == nullptr) {
            a.data = data;
            return a;
        }
        if (data.size() == 10 && data[0] == 1 && data[1] == 0 && data[2] == 0) {
            if (data[7] == 0x60) {
                ++busy_;
                continue;
            }
            a.rc = kClientErrorPacket | data[6];
            return a;
        }
        if (data.size() < 4 || static_cast<size_t>(data[0] << 8 | data[1]) + 2 != data.size()) {
            a.rc = kClientMalformed;
            return a;
        }
        return Split(a, Bytes(data.begin() + 2, data.end()));
    }
    a.rc = kClientMalformed;
    return a;
}

}  // namespace KvSim
