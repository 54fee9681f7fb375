#pragma once
// One command under construction, and the answer it gets.
//
// CKvApduCmd holds the 4,096-byte command buffer. Fields are appended in order; the length
// bytes of the header (and of a tag, where the command has one) are written when the command
// is sent, from what was actually appended, so a length never counts bytes that are not there.
// A field that does not fit the form's room marks the command as refused: Send then answers
// KV_ERR_APDU_BAD_ARG and sends nothing. Both buffers are cleared when they go, since
// commands and answers carry keys.

#include <cstdint>

#include "driver/apdu/KvApdu.h"

enum class KvApduForm : uint8_t {
    kShort,            // CLA INS P1 P2 Lc: at most 255 data bytes; no data sends the 5 bytes
    kExtended,         // CLA INS P1 P2 00 Lc-high Lc-low
    kShortOrExtended,  // short below 256 data bytes, else extended
    kLengthInP2,       // CLA INS P1 Lc-high Lc-low: the 16-bit length in P2 and the Lc byte
    kExtendedNoData,   // CLA INS P1 P2 00 Le-high Le-low, no data
};

enum class KvApduPath : uint8_t { kHook, kDirect };

class CKvApduAnswer {
public:
    CKvApduAnswer();
    ~CKvApduAnswer();
    CKvApduAnswer(const CKvApduAnswer&) = delete;
    CKvApduAnswer& operator=(const CKvApduAnswer&) = delete;

    const uint8_t* Data() const { return data_; }
    uint8_t* Data() { return data_; }
    uint32_t Length() const { return length_; }
    uint32_t* LengthWord() { return &length_; }

private:
    uint8_t data_[KV_APDU_BUFFER];
    uint32_t length_ = KV_APDU_BUFFER;
};

// Reads an answer front to back; every read checks that the bytes were received.
class CKvApduReader {
public:
    explicit CKvApduReader(const CKvApduAnswer& answer)
        : data_(answer.Data()), length_(answer.Length()) {}
    CKvApduReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    bool U16(uint32_t* value);
    bool U32(uint32_t* value);
    // A u32 bit length that must be whole bytes: the byte count.
    bool BitLength(uint32_t* bytes);
    // The next count bytes (null when fewer remain).
    const uint8_t* Bytes(uint32_t count);
    bool Skip(uint32_t count) { return Bytes(count) != nullptr || count == 0; }
    uint32_t Remaining() const { return length_ - position_; }
    const uint8_t* Rest() const { return data_ + position_; }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t position_ = 0;
};

class CKvApduCmd {
public:
    CKvApduCmd(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, KvApduForm form);
    ~CKvApduCmd();
    CKvApduCmd(const CKvApduCmd&) = delete;
    CKvApduCmd& operator=(const CKvApduCmd&) = delete;

    CKvApduCmd& U8(uint32_t value);
    CKvApduCmd& U16(uint32_t value);
    CKvApduCmd& U32(uint32_t value);
    CKvApduCmd& Bytes(const void* data, uint32_t count);
    CKvApduCmd& Zeros(uint32_t count);
    // A tag whose length field (1 or 2 bytes) counts every byte appended after it.
    CKvApduCmd& Tag(uint8_t tag, uint32_t lengthBytes);
    // Le of the no-data form (0: everything).
    CKvApduCmd& Le(uint32_t le);

    // The finished command; null when a field did not fit.
    const uint8_t* Build(uint32_t* length);
    uint32_t Send(uint32_t device, KvApduPath path, CKvApduAnswer* answer = nullptr);

private:
    bool Room(uint32_t count);

    static constexpr uint32_t kDataAt = 7;
    uint8_t buffer_[KV_APDU_BUFFER] = {};
    KvApduForm form_;
    uint32_t dataLen_ = 0;
    uint32_t tagLenAt_ = 0;  // offset in the data of the tag's length field; 0: no tag
    uint32_t tagLenBytes_ = 0;
    uint32_t le_ = 0;
    uint32_t start_ = 0;  // where the built command begins in the buffer
    bool refused_ = false;
};

// An answer that starts with a u32 length of what follows: those bytes by the output-buffer
// rule. A length beyond the bytes received is malformed.
uint32_t KvApduPrefixed(const CKvApduAnswer& answer, uint8_t* out, uint32_t* outLen);
