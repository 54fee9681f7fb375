/*
 * Creates, looks up and destroys the heap records that handles point to, using a set of record
 * addresses to tell live handles from other values. A new record enters the set before its fields
 * are filled, and key handles take the same path before they receive ids, algorithm and key.
 */
#include "skf2/skf/frame/Skf2Handle.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "skf2/skf/frame/Skf2Text.h"
#include "skf2/base/Skf2Wipe.h"
#include "gmt0016/gmt0016.h"

namespace {

// The live records; only under the process lock.
std::unordered_set<const ZQ_SKF_HANDLE*>& Live() {
    static std::unordered_set<const ZQ_SKF_HANDLE*> live;
    return live;
}

}  // namespace

ZQ_SKF_HANDLE* Skf2NewHandle(const char* usbName, const char* serial) {
    ZQ_SKF_HANDLE* h = new (std::nothrow) ZQ_SKF_HANDLE();
    if (h == nullptr) {
        return nullptr;
    }
    try {
        // The insertion can throw when memory runs out; the catch frees the record so that it does
        // not leak.
        Live().insert(h);
    } catch (...) {
        delete h;
        return nullptr;
    }
    Skf2CopyText(h->usbName, sizeof(h->usbName), usbName);
    Skf2CopyText(h->serial, sizeof(h->serial), serial);
    h->magic = SKF2_HANDLE_MAGIC;
    return h;
}

ZQ_SKF_HANDLE* Skf2NewHandle(const ZQ_SKF_HANDLE& from) {
    return Skf2NewHandle(from.usbName, from.serial);
}

ZQ_SKF_HANDLE* Skf2LiveHandle(const void* h) {
    auto& live = Live();
    const auto it = live.find(static_cast<const ZQ_SKF_HANDLE*>(h));
    // The address is looked up before the record is read, so a released or foreign pointer is
    // never dereferenced.
    if (it == live.end() || (*it)->magic != SKF2_HANDLE_MAGIC) {
        return nullptr;
    }
    return const_cast<ZQ_SKF_HANDLE*>(*it);
}

void Skf2ReleaseHandle(ZQ_SKF_HANDLE* h) {
    Live().erase(h);
    // Session keys and the temporary private key of key agreement go with the record.
    Skf2Wipe(h, sizeof(*h));
    delete h;
}

int Skf2ContainerNumber(const ZQ_SKF_HANDLE& h) {
    // For example, application 0xAD01 has container ids 0xDF11 and 0xDF12, giving 1 and 2; conId 0
    // gives 0.
    const int n = h.conId & 0x0F;
    return n == 1 || n == 2 ? n : 0;
}

uint32_t Skf2NewKeyHandle(const ZQ_SKF_HANDLE& from, bool withIds, uint32_t algId,
                          const uint8_t* key, size_t keyLen, void** out) {
    if (out == nullptr || keyLen > SKF2_SESSION_KEY_MAX) {
        return SAR_INVALIDPARAMERR;
    }
    ZQ_SKF_HANDLE* h = Skf2NewHandle(from);
    if (h == nullptr) {
        return SAR_MEMORYERR;
    }
    if (withIds) {
        h->appId = from.appId;
        h->conId = from.conId;
    }
    h->algId = algId;
    if (keyLen > 0) {
        memcpy(h->key, key, keyLen);
    }
    *out = h;
    return SAR_OK;
}
