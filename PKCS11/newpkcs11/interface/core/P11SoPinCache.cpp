// The SO PIN cache of a slot.

#include "p11/core/P11SoPinCache.h"

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/rand/KvRandom.h"
#include "crypto/symm/KvSymm.h"
#include "p11/core/P11Lock.h"
#include "slot/devparam/SlotDevParam.h"

namespace {

// Seals one slot's PIN under a key of its own and gives it back on request. Store pads the PIN and
// enciphers it in place; Read reverses both steps with the same key, so it needs an earlier Store
// that succeeded. A later Store keeps the key and replaces only the sealed bytes, while Clear
// drops both.
constexpr size_t kKeyLength = 16;
constexpr uint32_t kBlock = 16;

void Wipe(std::vector<uint8_t>* bytes) {
    // The bytes are overwritten while size() still covers them; after clear() the length would be
    // 0 and nothing would be wiped.
    if (!bytes->empty())
        KvMemSafeClear(bytes->data(), static_cast<uint32_t>(bytes->size()));
    bytes->clear();
    bytes->shrink_to_fit();
}

}  // namespace

uint32_t P11SoPinCache::Store(uint32_t slotId, const uint8_t* pin, size_t length) {
    Wipe(&sealed_);
    if (key_.empty()) {
        key_.assign(kKeyLength, 0);
        P11Rc rc = P11Rc::Ok();
        {
            P11SlotLockGuard lock(slotId);
            rc = lock.Result();
            if (rc.IsOk())
                rc = P11Rc::Slot(
                    SlotCall_GenRand(slotId, key_.data(), static_cast<uint32_t>(kKeyLength)));
        }
        // A token without a working generator still gets a cache: the host pool makes the key.
        if (!rc.IsOk())
            KvGetRand(key_.data(), static_cast<uint32_t>(kKeyLength));
    }
    const uint32_t n = static_cast<uint32_t>(length);
    // PKCS#5 padding adds 1 to 16 bytes, so a full block grows by another: a PIN of 6 bytes takes
    // 16, one of 16 takes 32.
    sealed_.assign((n + kBlock) / kBlock * kBlock, 0);
    int32_t padded = static_cast<int32_t>(sealed_.size());
    uint32_t rv = KvPadding(pin, n, KV_PAD_PKCS5, kBlock, sealed_.data(), &padded);
    uint32_t outLength = static_cast<uint32_t>(sealed_.size());
    if (rv == 0)
        rv = KvSymmEncEcb(KV_SYMM_3DES_2KEY, key_.data(), sealed_.data(),
                          static_cast<uint32_t>(sealed_.size()), sealed_.data(), &outLength);
    // After a failure the buffer may still hold the padded clear PIN; wiping it also makes Empty()
    // true.
    if (rv != 0)
        Wipe(&sealed_);
    return rv;
}

P11Rc P11SoPinCache::Read(uint8_t* out, size_t* length) const {
    if (sealed_.empty() || key_.empty())
        return P11Rc::Ck(CKR_USER_NOT_LOGGED_IN);
    std::vector<uint8_t> clear(sealed_.size());
    uint32_t clearLength = static_cast<uint32_t>(clear.size());
    uint32_t rv = KvSymmDecEcb(KV_SYMM_3DES_2KEY, key_.data(), sealed_.data(),
                               static_cast<uint32_t>(sealed_.size()), clear.data(), &clearLength);
    uint32_t pinLength = static_cast<uint32_t>(*length);
    if (rv == 0)
        rv = KvPaddingRemove(clear.data(), clearLength, KV_PAD_PKCS5, kBlock, out, &pinLength);
    // Wiped before the result is looked at, so the failure path leaves no clear PIN either.
    Wipe(&clear);
    if (rv != 0)
        return P11Rc::Layer(rv);
    *length = pinLength;
    return P11Rc::Ok();
}

void P11SoPinCache::Clear() {
    Wipe(&key_);
    Wipe(&sealed_);
}
