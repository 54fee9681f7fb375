#pragma once
// A token played from a script, linked in place of the driver's two transmit paths and of the
// device attributes it caches the device information in: each exchange records the command and
// takes the next scripted answer (status 6F00 when the script has run out).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KvDrvFake {

using Bytes = std::vector<uint8_t>;

struct BlkSentTag {
    Bytes command;
    bool hooked;
};

// Forgets the script, the commands sent and the cached device information.
void Reset();
// rc 0 for status 9000, else KV_ERR_CARD_BASE | SW (or any failure to hand back).
void Push(uint32_t rc, const Bytes& answer = {});
void PushStatus(uint16_t sw, const Bytes& answer = {});
const std::vector<BlkSentTag>& Sent();
// An answer script read from arbitrary bytes: a u16 length, that many answer bytes and a
// status byte pair, repeated while the bytes last.
void PushFromBytes(const uint8_t* data, size_t size);

}  // namespace KvDrvFake
