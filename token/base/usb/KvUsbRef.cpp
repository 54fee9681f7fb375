#include "base/usb/KvUsbRef.h"

namespace KvUsb {

namespace {
std::atomic<uint32_t> g_nextId{1};
}

CKvRef::CKvRef() : id_(g_nextId.fetch_add(1)) {}

uint32_t CKvRef::AddRef() {
    return refs_.fetch_add(1) + 1;
}

uint32_t CKvRef::Release() {
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

}  // namespace KvUsb
