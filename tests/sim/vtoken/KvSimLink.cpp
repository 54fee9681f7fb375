#include "KvSimLink.h"

#include <libusb.h>

#include <algorithm>

namespace KvSim {

using Clock = std::chrono::steady_clock;

int CKvSimLink::SetReport(uint64_t, uint8_t, const Bytes&) {
    return LIBUSB_ERROR_PIPE;
}

int CKvSimLink::GetReport(uint64_t, uint8_t, size_t, Bytes*) {
    return LIBUSB_ERROR_PIPE;
}

int CKvSimLink::BulkOut(uint64_t, const Bytes&) {
    return LIBUSB_ERROR_PIPE;
}

int CKvSimLink::BulkIn(uint64_t, size_t, Bytes*) {
    return LIBUSB_ERROR_PIPE;
}

void CKvSimLink::Reset() {
    held_.reset();
    busyLeft_ = 0;
    readDelayMs_ = 0;
}

uint32_t CKvSimLink::TakeReadDelay() {
    uint32_t ms = readDelayMs_;
    readDelayMs_ = 0;
    const Clock::time_point now = Clock::now();
    if (HoldsReadsBack() && held_ && now < readyAt_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readyAt_ - now);
        ms = std::max(ms, static_cast<uint32_t>(left.count()) + 1);
    }
    return ms;
}

void CKvSimLink::Submit(const Bytes& command) {
    ++commands_;
    Hold(env_.execute(command));
}

void CKvSimLink::SubmitReset() {
    ++commands_;
    Hold({env_.reset(), 0});
}

void CKvSimLink::SubmitOwn(Bytes answer) {
    ++commands_;
    Hold({std::move(answer), 0});
}

void CKvSimLink::Hold(BlkSimAnswerTimeTag answer) {
    if (answer.deferred) {
        held_.reset();
    } else {
        held_ = std::move(answer.answer);
    }
    readyAt_ = Clock::now() + std::chrono::milliseconds(answer.workMs);
    const uint32_t busy = Faults().Take(EnSimFault::kBusy).value_or(0);
    busyLeft_ = HoldsReadsBack() ? 0 : busy;
    readDelayMs_ = Faults().Take(EnSimFault::kDelay).value_or(0);
}

EnSimNext CKvSimLink::Next(Bytes* answer) {
    if (busyLeft_ > 0 && (held_ || env_.pending())) {
        --busyLeft_;
        return EnSimNext::kBusy;
    }
    if (held_) {
        if (Clock::now() < readyAt_) {
            return EnSimNext::kBusy;
        }
        *answer = std::move(*held_);
        held_.reset();
        return EnSimNext::kAnswer;
    }
    if (!env_.pending()) {
        return EnSimNext::kNothing;
    }
    std::optional<Bytes> next = env_.poll();
    if (!next) {
        return EnSimNext::kBusy;
    }
    *answer = std::move(*next);
    return EnSimNext::kAnswer;
}

}  // namespace KvSim
