#pragma once
// The state of one cryptographic operation of a session: each session keeps one context per
// kind of operation (encrypt, decrypt, digest, sign, verify, sign-recover, verify-recover).
//
// Everything a context owns (the parameter copy, cipher carry-over, pending plaintext, hash and
// MAC states, the slot layer's hash context) is held by owning types that clear or release it,
// so Clear() or the destructor ends the operation on every path without leaving key material
// or a token-side context behind.

#include <cstdint>
#include <memory>
#include <utility>

#include "crypto/hash/KvHash.h"
#include "p11/types/KvP11Types.h"
#include "p11/object/P11Bytes.h"

enum P11OpKind : uint32_t {
    kP11OpEncrypt = 1,
    kP11OpDecrypt = 2,
    kP11OpSign = 5,
    kP11OpVerify = 6,
    kP11OpDigest = 13,
};

struct P11HashRelease {
    void operator()(BlkHashCtxTag* ctx) const { KvHashRelease(ctx); }
};
struct P11HmacRelease {
    void operator()(BlkHmacCtxTag* ctx) const { KvHmacRelease(ctx); }
};
using P11HashPtr = std::unique_ptr<BlkHashCtxTag, P11HashRelease>;
using P11HmacPtr = std::unique_ptr<BlkHmacCtxTag, P11HmacRelease>;

// The slot layer's hash context of a sign or verify operation on the token (a SlotHashHandle),
// released when the owner lets go of it.
class P11SlotHashRef {
public:
    P11SlotHashRef() = default;
    P11SlotHashRef(P11SlotHashRef&& other) noexcept { *this = std::move(other); }
    P11SlotHashRef& operator=(P11SlotHashRef&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            finished_ = other.finished_;
            other.handle_ = 0;
            other.finished_ = false;
        }
        return *this;
    }
    ~P11SlotHashRef() { Reset(); }

    uint32_t Get() const { return handle_; }
    // Takes over a context the slot layer just made.
    void Adopt(uint32_t handle) {
        Reset();
        handle_ = handle;
    }
    void Reset();
    // Whether the hash was ended (by its final call or a value set); it takes no more data.
    bool Finished() const { return finished_; }
    void MarkFinished() { finished_ = true; }

private:
    uint32_t handle_ = 0;
    bool finished_ = false;
};

// A software hash in progress: the digest of a digest operation, or the inner and outer hash
// of an SSL 3.0 MAC.
struct P11DigestState {
    P11HashPtr hash;
    uint32_t length = 0;  // digest length in bytes
};

// An HMAC in progress (sign or verify).
struct P11MacState {
    P11HmacPtr hmac;
    uint32_t length = 0;  // MAC length in bytes
};

struct P11OpContext {
    CK_OBJECT_HANDLE key = 0;  // not used by digests
    // A token key's public values as the init found them (P11KeyIdentity): the data call goes to
    // the token only while the token's key is still this one.
    P11Bytes keyIdentity;
    CK_MECHANISM_TYPE mechanism = 0;
    // The caller's mechanism parameter, copied at init; the running IV of a CBC cipher.
    P11Bytes parameter;
    bool active = false;
    bool updateStarted = false;
    // Encrypt and decrypt: input of a multi-part cipher not yet processed (less than a block,
    // or the held-back last block of a padded decryption).
    P11Bytes carry;
    // Encrypt and decrypt with SM2 on the token: input held back for the final call.
    P11Bytes pending;
    // Sign and verify on the token: the data's hash in the slot layer.
    P11SlotHashRef slotHash;
    P11DigestState digest;
    P11MacState mac;

    // Ends the operation: everything the context holds is cleared or released.
    void Clear() { *this = P11OpContext{}; }
};

// The seven contexts of a session; dropping them ends every operation still active.
struct P11OpContexts {
    P11OpContext encrypt;
    P11OpContext decrypt;
    P11OpContext digest;
    P11OpContext sign;
    P11OpContext verify;
    P11OpContext signRecover;
    P11OpContext verifyRecover;
};
