#pragma once
// A transport of the token: how command bytes reach the card and its answers come back over
// USB. Each transport (HID packets, sized HID reports, CCID blocks, mass storage) keeps its
// framing state per device, as a real token does, and is reached through the USB requests it
// knows (feature reports or bulk transfers); the others stall.
//
// All transports share the answer pacing: a card answer is held back while busy faults are
// armed, while the card is still working on it (the timing model), or while an operation of
// the card is pending (a fingerprint waiting for a finger); a transport tells the host so in
// its own busy form, or, where it has none, holds the read back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "KvSimFaults.h"
#include "KvSimWire.h"

namespace KvSim {

// A card answer and how long the card still works on it.
struct BlkSimAnswerTimeTag {
    Bytes answer;
    uint32_t workMs = 0;
    bool deferred = false;  // no answer now: a pending card operation gives it later
};

// What the device offers its transport.
struct BlkSimLinkEnvTag {
    CKvSimFaults* faults = nullptr;
    // Runs one command on the card.
    std::function<BlkSimAnswerTimeTag(const Bytes& command)> execute;
    // Powers the card on again; the answer to reset.
    std::function<Bytes()> reset;
    // The next answer of a pending card operation; nullopt while it goes on. Only called
    // while Pending() is true.
    std::function<std::optional<Bytes>()> poll;
    std::function<bool()> pending;
};

enum class EnSimNext { kAnswer, kBusy, kNothing };

class CKvSimLink {
public:
    explicit CKvSimLink(BlkSimLinkEnvTag env) : env_(std::move(env)) {}
    virtual ~CKvSimLink() = default;

    // USB requests, answered with libusb's result codes (the byte count of a transfer).
    virtual int SetReport(uint64_t client, uint8_t id, const Bytes& report);
    virtual int GetReport(uint64_t client, uint8_t id, size_t length, Bytes* report);
    virtual int BulkOut(uint64_t client, const Bytes& data);
    virtual int BulkIn(uint64_t client, size_t length, Bytes* data);

    // Power loss: partial commands and unread answers are gone.
    virtual void Reset();
    // Milliseconds the next read must wait (a delay fault, or, on a transport without a busy
    // form, the card's work on the answer); reading it clears the fault.
    uint32_t TakeReadDelay();
    uint64_t Commands() const { return commands_; }
    virtual uint64_t Interleaved() const { return 0; }

protected:
    // A complete command from the host: its answer is held for the reads that follow. The
    // busy fault holds it back by that many busy answers; the delay fault delays the next read.
    void Submit(const Bytes& command);
    // The answer to reset, held the same way.
    void SubmitReset();
    // An answer the transport makes itself (the card is not asked).
    void SubmitOwn(Bytes answer);
    // The held answer when it is ready; kBusy while it is not (one busy answer given).
    EnSimNext Next(Bytes* answer);
    // A transport without a busy form holds reads back until the answer is ready.
    virtual bool HoldsReadsBack() const { return false; }
    // A new command or an error drops an unread answer.
    void DropAnswer() {
        held_.reset();
        busyLeft_ = 0;
    }
    bool HasAnswer() const { return held_.has_value() || env_.pending(); }
    CKvSimFaults& Faults() { return *env_.faults; }

private:
    void Hold(BlkSimAnswerTimeTag answer);
    BlkSimLinkEnvTag env_;
    std::optional<Bytes> held_;
    std::chrono::steady_clock::time_point readyAt_{};
    uint32_t busyLeft_ = 0;
    uint32_t readDelayMs_ = 0;
    uint64_t commands_ = 0;
};

}  // namespace KvSim
