#include "KvSimSizedLink.h"

#include <libusb.h>

#include "KvSimApdu.h"
#include "KvSimCardCrypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kCmdPlain = 0x04;
constexpr uint8_t kCmdPoll = 0x08;
constexpr uint8_t kCmdKey = 0x20;
constexpr uint8_t kCmdEncrypted = 0x24;
constexpr uint8_t kStateBusy = 0x60;
constexpr uint8_t kStateError = 0x00;
constexpr uint8_t kWaitSteps5ms = 3;
constexpr uint8_t kErrorNothing = 0x02;
constexpr size_t kModulus = 128;
constexpr size_t kDesBlock = 8;
constexpr size_t kSidOffset = 108;
constexpr size_t kKeyOffset = 112;
constexpr size_t kLinkKey = 16;
// Host channels that hold a link key at once; the oldest key goes first.
constexpr size_t kMaxLinkKeys = 16;
const char kLinkCipher[] = "DES-EDE-ECB";

size_t RoundUp(size_t v, size_t unit) {
    return (v + unit - 1) / unit * unit;
}

Bytes Frame(uint8_t command, const Bytes& payload) {
    uint8_t id = 0;
    const size_t size = SizedFrameSize(payload.size(), &id);
    Bytes frame(size, 0);
    frame[0] = id;
    frame[1] = static_cast<uint8_t>(size - payload.size() - 3);
    frame[2] = command;
    std::copy(payload.begin(), payload.end(), frame.begin() + 3);
    return frame;
}

// Command byte 0: bytes 5 to 7 wait mode, wait value or error code, state.
Bytes StatusReport(uint8_t mode, uint8_t value, uint8_t state) {
    return {1, 0, 0, 0, 0, mode, value, state};
}

uint32_t Be32At(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

}  // namespace

size_t SizedFrameSize(size_t payloadLength, uint8_t* reportId) {
    const size_t t = payloadLength + 3;
    size_t size = 0;
    if (t <= 272) {
        size = RoundUp(t, 8);
        *reportId = static_cast<uint8_t>(size / 8);
    } else if (t <= 528) {
        size = 272 + RoundUp(t - 272, 64);
        *reportId = static_cast<uint8_t>(34 + (size - 272) / 64);
    } else if (t <= 1040) {
        size = 528 + RoundUp(t - 528, 128);
        *reportId = static_cast<uint8_t>(38 + (size - 528) / 128);
    } else {
        size = 1040 + RoundUp(t - 1040, 256);
        *reportId = static_cast<uint8_t>(42 + (size - 1040) / 256);
    }
    return size;
}

size_t SizedFrameSizeOf(uint8_t id) {
    return id <= 34   ? 8u * id
           : id <= 38 ? 64u * id - 1904
           : id <= 42 ? 128u * id - 4336
                      : 256u * id - 9712;
}

void CKvSimSizedLink::Reset() {
    CKvSimLink::Reset();
    linkKeys_.clear();
}

int CKvSimSizedLink::SetReport(uint64_t, uint8_t id, const Bytes& report) {
    const size_t size = SizedFrameSizeOf(id);
    if (id == 0 || report.size() != size || report[0] != id) {
        return LIBUSB_ERROR_PIPE;
    }
    const size_t padding = report[1];
    const size_t limit = id <= 34 ? 8 : id <= 38 ? 64 : id <= 42 ? 128 : 256;
    const int written = static_cast<int>(report.size());
    if (padding >= limit || padding + 3 > size) {
        SubmitOwn({0x6F, 0xFB});  // a frame the card cannot read
        answerCommand_ = kCmdPlain;
        return written;
    }
    const Bytes payload(report.begin() + 3, report.end() - static_cast<long>(padding));
    answerSid_.reset();
    answerCommand_ = report[2];
    switch (report[2]) {
        case kCmdPlain:
            Submit(payload);
            break;
        case kCmdPoll:
            SubmitReset();
            break;
        case kCmdKey:
            OfferKey(payload);
            break;
        case kCmdEncrypted:
            Encrypted(payload);
            break;
        default:
            answerCommand_ = kCmdPlain;
            SubmitOwn({0x6D, 0x00});
            break;
    }
    return written;
}

// Payload 00 then the host's modulus; the answer carries the link session id and key in an
// RSA block to that modulus.
void CKvSimSizedLink::OfferKey(const Bytes& payload) {
    SimPkey host = payload.size() == 1 + kModulus
                       ? RsaPublic(Bytes(payload.begin() + 1, payload.end()), {1, 0, 1})
                       : nullptr;
    Bytes secret(kModulus - kSidOffset);
    RandomBytes(secret.data(), secret.size());
    secret[0] |= 0x80;  // a session id is never 0 (0 means no key on the host)
    Bytes block;
    if (host == nullptr || RsaSize(host.get()) != kModulus ||
        !RsaRawPublic(host.get(), PadType2(secret, kModulus), &block)) {
        answerCommand_ = kCmdPlain;
        SubmitOwn({0x6A, 0x80});
        return;
    }
    if (linkKeys_.size() >= kMaxLinkKeys) {
        linkKeys_.erase(linkKeys_.begin());
    }
    linkKeys_[Be32At(secret, 0)] = Bytes(secret.begin() + 4, secret.end());
    block.insert(block.begin(), 0);
    SubmitOwn(std::move(block));
}

// Payload: padding count, link session id, the enciphered APDU.
void CKvSimSizedLink::Encrypted(const Bytes& payload) {
    const auto key = payload.size() >= 5 ? linkKeys_.find(Be32At(payload, 1)) : linkKeys_.end();
    Bytes plain;
    if (key == linkKeys_.end() ||
        !Cipher(kLinkCipher, key->second, {}, false, Bytes(payload.begin() + 5, payload.end()),
                &plain) ||
        payload[0] >= kDesBlock || payload[0] > plain.size()) {
        // No such link key (any more): the host sets up a new one.
        answerCommand_ = kCmdPlain;
        SubmitOwn({0x6F, 0xFB});
        return;
    }
    plain.resize(plain.size() - payload[0]);
    answerSid_ = key->first;
    Submit(plain);
}

Bytes CKvSimSizedLink::AnswerFrame(const Bytes& answer) {
    if (!answerSid_) {
        return Frame(answerCommand_, answer);
    }
    const auto key = linkKeys_.find(*answerSid_);
    if (key == linkKeys_.end()) {
        return Frame(kCmdPlain, {0x6F, 0xFB});
    }
    Bytes padded = answer;
    const size_t g = RoundUp(padded.size(), kDesBlock) - padded.size();
    if (g > 0) {
        padded.push_back(0x80);
        padded.resize(padded.size() + g - 1, 0);
    }
    Bytes cipher;
    Cipher(kLinkCipher, key->second, {}, true, padded, &cipher);
    Bytes payload = {static_cast<uint8_t>(g)};
    PutBe32(payload, *answerSid_);
    payload.insert(payload.end(), cipher.begin(), cipher.end());
    return Frame(kCmdEncrypted, payload);
}

int CKvSimSizedLink::GetReport(uint64_t, uint8_t, size_t, Bytes* report) {
    if (const auto code = Faults().Take(EnSimFault::kError)) {
        DropAnswer();
        *report = StatusReport(0, static_cast<uint8_t>(*code), kStateError);
        return static_cast<int>(report->size());
    }
    Bytes answer;
    switch (Next(&answer)) {
        case EnSimNext::kAnswer:
            *report = AnswerFrame(answer);
            break;
        case EnSimNext::kBusy:
            *report = StatusReport(kWaitSteps5ms, 1, kStateBusy);
            break;
        case EnSimNext::kNothing:
            *report = StatusReport(0, kErrorNothing, kStateError);
            break;
    }
    return static_cast<int>(report->size());
}

}  // namespace KvSim
