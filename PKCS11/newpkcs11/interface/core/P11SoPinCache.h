#pragma once
// The security officer's PIN of one slot, kept from a successful SO login until logout or the
// end of the slot's sessions, because C_InitPIN needs it and PKCS#11 does not pass it there.
// It is held padded and enciphered under a random key of its own (two-key triple DES), so the
// clear PIN is never kept; every buffer that held it is wiped before it is freed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

class P11SoPinCache {
public:
    P11SoPinCache() = default;
    P11SoPinCache(const P11SoPinCache&) = delete;
    P11SoPinCache& operator=(const P11SoPinCache&) = delete;
    ~P11SoPinCache() { Clear(); }

    // Replaces the cached PIN. The key is made once per filling (random bytes of the slot's
    // token, else of the host's pool) and kept until Clear. Returns the encryption's result.
    uint32_t Store(uint32_t slotId, const uint8_t* pin, size_t length);
    // The clear PIN into `out` (capacity *length): CKR_USER_NOT_LOGGED_IN when none is cached.
    P11Rc Read(uint8_t* out, size_t* length) const;
    void Clear();
    bool Empty() const { return sealed_.empty(); }
    size_t SealedLength() const { return sealed_.size(); }

private:
    std::vector<uint8_t> key_;     // 16 bytes once made
    std::vector<uint8_t> sealed_;  // padded and enciphered PIN
};
