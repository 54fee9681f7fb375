#include "driver/apdu/KvApduCmd.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/apdu/KvApduMemo.h"

namespace {

constexpr uint32_t kShortMax = 255;

}  // namespace

CKvApduAnswer::CKvApduAnswer() {
    std::memset(data_, 0, sizeof(data_));
}

CKvApduAnswer::~CKvApduAnswer() {
    KvMemSafeClear(data_, sizeof(data_));
}

bool CKvApduReader::U16(uint32_t* value) {
    const uint8_t* p = Bytes(2);
    if (p == nullptr) {
        return false;
    }
    *value = static_cast<uint32_t>(p[0]) << 8 | p[1];
    return true;
}

bool CKvApduReader::U32(uint32_t* value) {
    const uint8_t* p = Bytes(4);
    if (p == nullptr) {
        return false;
    }
    *value = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
             static_cast<uint32_t>(p[2]) << 8 | p[3];
    return true;
}

bool CKvApduReader::BitLength(uint32_t* bytes) {
    uint32_t bits = 0;
    if (!U32(&bits) || bits % 8 != 0) {
        return false;
    }
    *bytes = bits / 8;
    return true;
}

const uint8_t* CKvApduReader::Bytes(uint32_t count) {
    if (count > Remaining()) {
        return nullptr;
    }
    const uint8_t* p = data_ + position_;
    position_ += count;
    return p;
}

CKvApduCmd::CKvApduCmd(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, KvApduForm form)
    : form_(form) {
    buffer_[0] = cla;
    buffer_[1] = ins;
    buffer_[2] = p1;
    buffer_[3] = p2;
}

CKvApduCmd::~CKvApduCmd() {
    KvMemSafeClear(buffer_, sizeof(buffer_));
}

bool CKvApduCmd::Room(uint32_t count) {
    uint32_t room = KV_APDU_BUFFER - kDataAt;
    if (form_ == KvApduForm::kShort) {
        room = kShortMax;
    } else if (form_ == KvApduForm::kExtendedNoData) {
        room = 0;
    }
    if (refused_ || count > room - dataLen_) {
        refused_ = true;
        return false;
    }
    return true;
}

CKvApduCmd& CKvApduCmd::U8(uint32_t value) {
    const uint8_t b = static_cast<uint8_t>(value);
    return Bytes(&b, 1);
}

CKvApduCmd& CKvApduCmd::U16(uint32_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Bytes(b, 2);
}

CKvApduCmd& CKvApduCmd::U32(uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Bytes(b, 4);
}

CKvApduCmd& CKvApduCmd::Bytes(const void* data, uint32_t count) {
    if (count == 0 || !Room(count)) {
        return *this;
    }
    uint8_t* at = buffer_ + kDataAt + dataLen_;
    if (data == nullptr ||
        KvApduPutBytes(at, count, static_cast<const uint8_t*>(data), count) != count) {
        refused_ = true;
        return *this;
    }
    dataLen_ += count;
    return *this;
}

CKvApduCmd& CKvApduCmd::Zeros(uint32_t count) {
    if (count != 0 && Room(count)) {
        dataLen_ += count;  // the buffer started zeroed
    }
    return *this;
}

CKvApduCmd& CKvApduCmd::Tag(uint8_t tag, uint32_t lengthBytes) {
    U8(tag);
    tagLenAt_ = dataLen_;
    tagLenBytes_ = lengthBytes;
    return Zeros(lengthBytes);
}

CKvApduCmd& CKvApduCmd::Le(uint32_t le) {
    le_ = le;
    return *this;
}

const uint8_t* CKvApduCmd::Build(uint32_t* length) {
    if (refused_) {
        return nullptr;
    }
    uint8_t* data = buffer_ + kDataAt;
    if (tagLenBytes_ != 0) {
        const uint32_t tagged = dataLen_ - tagLenAt_ - tagLenBytes_;
        if (tagLenBytes_ == 1 && tagged > kShortMax) {
            return nullptr;
        }
        if (tagLenBytes_ == 2) {
            data[tagLenAt_] = static_cast<uint8_t>(tagged >> 8);
        }
        data[tagLenAt_ + tagLenBytes_ - 1] = static_cast<uint8_t>(tagged);
    }
    const uint8_t high = static_cast<uint8_t>(dataLen_ >> 8);
    const uint8_t low = static_cast<uint8_t>(dataLen_);
    KvApduForm form = form_;
    if (form == KvApduForm::kShortOrExtended) {
        form = dataLen_ <= kShortMax ? KvApduForm::kShort : KvApduForm::kExtended;
    }
    switch (form) {
        case KvApduForm::kShort:
            std::memmove(buffer_ + 2, buffer_, 4);
            buffer_[6] = low;
            start_ = 2;
            break;
        case KvApduForm::kLengthInP2:
            std::memmove(buffer_ + 2, buffer_, 3);
            buffer_[5] = high;
            buffer_[6] = low;
            start_ = 2;
            break;
        case KvApduForm::kExtendedNoData:
            buffer_[4] = 0;
            buffer_[5] = static_cast<uint8_t>(le_ >> 8);
            buffer_[6] = static_cast<uint8_t>(le_);
            start_ = 0;
            break;
        default:
            buffer_[4] = 0;
            buffer_[5] = high;
            buffer_[6] = low;
            start_ = 0;
            break;
    }
    *length = kDataAt - start_ + dataLen_;
    return buffer_ + start_;
}

uint32_t CKvApduCmd::Send(uint32_t device, KvApduPath path, CKvApduAnswer* answer) {
    uint32_t length = 0;
    const uint8_t* command = Build(&length);
    if (command == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // Builders that do not read the answer still take it, so that the device layer can
    // fetch and drop any continuation.
    CKvApduAnswer scratch;
    CKvApduAnswer* target = answer != nullptr ? answer : &scratch;
    *target->LengthWord() = KV_APDU_BUFFER;
    return KvApduMemoSend(device, command, length, target->Data(), target->LengthWord(),
                          path == KvApduPath::kHook ? KvTokTransmit : KvTokTransmitDirect);
}

uint32_t KvApduPrefixed(const CKvApduAnswer& answer, uint8_t* out, uint32_t* outLen) {
    CKvApduReader reader(answer);
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!reader.U32(&length) || (bytes = reader.Bytes(length)) == nullptr) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KvGetReturnData(bytes, length, out, outLen);
}
