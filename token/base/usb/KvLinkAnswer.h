#pragma once
// What every transport framing shares: the pseudo-command, the status word, the copy of an
// answer into the caller's buffer, and the bound on busy waits.
//
// Answer buffers: every framing takes (buffer or null, u32* length or null). With both given,
// *length is the buffer's capacity on entry and the data length on return; an answer that
// does not fit gives KV_ERR_LINK_MALFORMED and nothing is copied. A null buffer with a length
// asks only for the data length. The status word is never part of the data.
//
// Busy waits: while the token reports busy the host keeps polling until a deadline, which is
// the pseudo-command's time when given and never more than KV_LINK_WAIT_MAX_MS, because the
// caller holds the token's cross-process lock meanwhile. A thread may bound its waits further
// for a while (KvLinkSetWaitCap): a device being opened for a listing gets a few seconds, not a
// minute per command.

#include <cstdint>

namespace KvUsb {

constexpr uint32_t KV_PSEUDO_CMD_LEN = 8;
constexpr uint32_t KV_LINK_WAIT_MAX_MS = 60000;

// FF FF FF FF + u32 milliseconds (host order): fetch the pending answer, waiting that long.
bool KvIsPseudoCommand(const uint8_t* command, uint32_t length, uint32_t* waitMs);
void KvMakePseudoCommand(uint32_t waitMs, uint8_t out[KV_PSEUDO_CMD_LEN]);

// 0 for 9000, else KV_ERR_CARD_BASE | SW.
uint32_t KvStatusWordResult(uint8_t sw1, uint8_t sw2);

// Copies n data bytes by the rule above.
uint32_t KvLinkCopyAnswer(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t* outLen);
// An answer of data then SW1 SW2 (n >= 2, else KV_ERR_LINK_MALFORMED): the data is copied and
// the status word's result returned.
uint32_t KvLinkDeliverApdu(const uint8_t* answer, uint32_t n, uint8_t* out, uint32_t* outLen);

// How long a token's busy report asks the host to wait: mode 2 value seconds + 100 ms, mode 3
// value × 5 ms, otherwise no wait.
uint32_t KvLinkBusyWaitMs(uint8_t mode, uint8_t value);

// The caller's answer buffer during one exchange: the length reads 0 from construction until
// an answer is delivered into it.
class CKvAnswerSink {
public:
    CKvAnswerSink(uint8_t* out, uint32_t* outLen);
    // How many data bytes the caller takes (`unbounded` when it keeps none).
    uint32_t Capacity(uint32_t unbounded) const;
    uint32_t Apdu(const uint8_t* answer, uint32_t n);  // as KvLinkDeliverApdu
    uint32_t Raw(const uint8_t* data, uint32_t n);     // as KvLinkCopyAnswer

private:
    uint8_t* out_;
    uint32_t* outLen_;
    uint32_t given_;
};

// Sets the calling thread's bound on busy waits (at most KV_LINK_WAIT_MAX_MS) and returns the
// one it replaces.
uint32_t KvLinkSetWaitCap(uint32_t ms);

// Deadline of a busy wait, counted from construction (monotonic milliseconds), within the
// calling thread's bound.
class CKvLinkDeadline {
public:
    CKvLinkDeadline();
    // Limits the wait to `ms` from the start (capped at KV_LINK_WAIT_MAX_MS).
    void Limit(uint32_t ms);
    // For the pseudo-command: limits the wait to its time and answers true.
    bool LimitByPseudo(const uint8_t* command, uint32_t length);
    bool Expired() const;
    uint32_t Elapsed() const;

private:
    uint64_t start_;
    uint32_t limit_ = KV_LINK_WAIT_MAX_MS;
};

}  // namespace KvUsb
