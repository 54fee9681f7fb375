#include "base/usb/KvUsbWaitBudget.h"

namespace KvUsb {

namespace {

thread_local uint32_t t_calls = 0;  // CKvUsbWaitCall objects alive
thread_local uint32_t t_holds = 0;  // bit n: a hold of lock n
thread_local uint32_t t_left = KV_USB_CALL_WAIT_MS;

bool InCall() {
    return t_calls != 0 || t_holds != 0;
}

uint32_t Bit(uint32_t lock) {
    return lock < 32 ? 1u << lock : 0;
}

}  // namespace

uint32_t KvUsbWaitLeft() {
    return InCall() ? t_left : KV_USB_CALL_WAIT_MS;
}

void KvUsbWaitSpend(uint32_t ms) {
    if (InCall()) {
        t_left -= ms < t_left ? ms : t_left;
    }
}

void KvUsbWaitHoldBegin(uint32_t lock) {
    t_holds &= ~Bit(lock);
    if (!InCall()) {
        t_left = KV_USB_CALL_WAIT_MS;
    }
    t_holds |= Bit(lock);
}

void KvUsbWaitHoldEnd(uint32_t lock) {
    t_holds &= ~Bit(lock);
}

void KvUsbWaitAnew() {
    t_left = KV_USB_CALL_WAIT_MS;
}

CKvUsbWaitCall::CKvUsbWaitCall() {
    if (!InCall()) {
        t_left = KV_USB_CALL_WAIT_MS;
    }
    ++t_calls;
}

CKvUsbWaitCall::~CKvUsbWaitCall() {
    --t_calls;
}

}  // namespace KvUsb
