#pragma once
// What the channel tests and their helper program agree on: channel parameters, the echo
// server's answer, request patterns that tell every client's requests apart, and the layout
// of a protected test record.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/KvSafeCommunication.h"

namespace kvchan {

constexpr uint32_t kDataSize = 4096;
constexpr uint8_t kEchoMask = 0x5A;

inline BlkCommInitParamTag Param(const std::string& name, uint32_t mode = KV_COMM_MODE_PLAIN) {
    BlkCommInitParamTag p{};
    p.mode = mode;
    std::strncpy(p.shm.name, name.c_str(), sizeof p.shm.name - 1);
    p.shm.dataSize = kDataSize;
    return p;
}

// The echo server's reply to a request.
inline std::vector<uint8_t> Echo(const uint8_t* request, uint32_t length) {
    std::vector<uint8_t> reply(request, request + length);
    for (uint8_t& b : reply) {
        b ^= kEchoMask;
    }
    return reply;
}

// Request number `index` of thread `thread` of client `client`: no two are alike.
inline std::vector<uint8_t> Pattern(uint32_t client, uint32_t thread, uint32_t index,
                                    uint32_t size) {
    std::vector<uint8_t> data(size);
    const uint32_t words[3] = {client, thread, index};
    for (uint32_t i = 0; i < size; ++i) {
        data[i] = i < sizeof words ? reinterpret_cast<const uint8_t*>(words)[i]
                                   : static_cast<uint8_t>(client * 31 + thread * 7 + index + i);
    }
    return data;
}

// A protected record: seed, authentication parameter, then the payload, whose first u32 is the
// PIN's length and whose PIN text follows.
constexpr uint32_t kSeedAt = 0;
constexpr uint32_t kAuthAt = KV_SAFE_SEED_SIZE;
constexpr uint32_t kPayloadAt = kAuthAt + KV_SAFE_AUTH_SIZE;
constexpr uint32_t kPayloadSize = 3104;
constexpr uint32_t kRecordSize = kPayloadAt + kPayloadSize;

// Reply status of the protected-record server (first u32 of its reply).
constexpr uint32_t kRefused = 0;
constexpr uint32_t kAccepted = 1;

// Builds a protected record carrying `pin` under `seed` (16 bytes); false when protection fails.
inline bool SealRecord(const uint8_t* seed, const std::string& pin, std::vector<uint8_t>* record) {
    record->assign(kRecordSize, 0);
    uint8_t* r = record->data();
    std::memcpy(r + kSeedAt, seed, KV_SAFE_SEED_SIZE);
    const uint32_t pinLength = static_cast<uint32_t>(pin.size());
    std::memcpy(r + kPayloadAt, &pinLength, 4);
    std::memcpy(r + kPayloadAt + 4, pin.data(), pin.size());
    int32_t authLength = KV_SAFE_AUTH_SIZE;
    return SafeCommunication::EncryptPayload(r + kSeedAt, r + kPayloadAt, kPayloadSize, r + kAuthAt,
                                             &authLength) == KV_OK;
}

// Checks and decrypts a protected record in place; the PIN it carries, or false.
inline bool OpenRecord(std::vector<uint8_t>* record, std::string* pin) {
    uint8_t* r = record->data();
    if (record->size() != kRecordSize ||
        SafeCommunication::DecryptPayload(r + kSeedAt, r + kPayloadAt, kPayloadSize, r + kAuthAt,
                                          KV_SAFE_AUTH_SIZE) != KV_OK) {
        return false;
    }
    uint32_t pinLength = 0;
    std::memcpy(&pinLength, r + kPayloadAt, 4);
    if (pinLength > kPayloadSize - 4) {
        return false;
    }
    pin->assign(reinterpret_cast<const char*>(r + kPayloadAt + 4), pinLength);
    return true;
}

}  // namespace kvchan
