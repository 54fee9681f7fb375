/*
 * Keeps one entry per slot that decides when a device that failed to open is tried again and
 * whether it still gets a full wait. Entries count only for the attachment they were recorded
 * under.
 */
#include "slot/library/SlotOpenBackoff.h"

namespace {

constexpr uint64_t kFirstPauseMs = 5000;
constexpr uint64_t kLongestPauseMs = 60000;

bool InRange(uint32_t slot) {
    return slot >= KV_SLOT_MIN && slot <= KV_SLOT_MAX;
}

}  // namespace

bool SlotOpenBackoff::Due(uint32_t slot, uint32_t attachment, uint64_t nowMs) const {
    if (!InRange(slot)) {
        return true;
    }
    const Entry& e = entries_[slot - 1];
    // KeptElsewhere leaves `failures` alone, so a device that was merely busy stays due at every
    // listing.
    return e.failures == 0 || e.attachment != attachment || nowMs >= e.retryAtMs;
}

bool SlotOpenBackoff::WaitSpent(uint32_t slot, uint32_t attachment) const {
    return InRange(slot) && entries_[slot - 1].attachment == attachment &&
           entries_[slot - 1].waitSpent;
}

SlotOpenBackoff::Entry* SlotOpenBackoff::At(uint32_t slot, uint32_t attachment) {
    if (!InRange(slot)) {
        return nullptr;
    }
    Entry& e = entries_[slot - 1];
    if (e.attachment != attachment) {
        e = Entry{0, attachment, 0, false};
    }
    return &e;
}

void SlotOpenBackoff::KeptElsewhere(uint32_t slot, uint32_t attachment) {
    if (Entry* e = At(slot, attachment)) {
        e->waitSpent = true;
    }
}

void SlotOpenBackoff::Failed(uint32_t slot, uint32_t attachment, uint64_t nowMs, bool waitedOut) {
    Entry* at = At(slot, attachment);
    if (at == nullptr) {
        return;
    }
    Entry& e = *at;
    e.waitSpent = e.waitSpent || waitedOut;
    // A first failure may be a passing one, and the next listing tries again; not one that
    // waited out its bound already.
    uint64_t pause = e.failures == 0 && !waitedOut ? 0 : kFirstPauseMs;
    // Without a wait running out, successive failures pause 0, 5000, 10000, 20000, 40000 and then
    // 60000 ms. The loop ends once the cap is reached, so `pause` cannot overflow however many
    // failures there are.
    for (uint32_t i = 1; i < e.failures && pause < kLongestPauseMs; ++i) {
        pause *= 2;
    }
    ++e.failures;
    e.retryAtMs = nowMs + (pause < kLongestPauseMs ? pause : kLongestPauseMs);
}

void SlotOpenBackoff::Opened(uint32_t slot) {
    if (InRange(slot)) {
        // Forgets the spent wait as well, so a later open of this device gets the full bound
        // again.
        entries_[slot - 1] = Entry{};
    }
}

void SlotOpenBackoff::Clear() {
    for (Entry& e : entries_) {
        e = Entry{};
    }
}
