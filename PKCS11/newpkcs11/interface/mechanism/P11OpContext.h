#pragma once
// The state of one cryptographic operation of a session: each session keeps one context per
// kind of operation (P11OpContexts: encrypt, decrypt, digest, sign, verify, sign-recover,
// verify-recover).
//
// Everything a context owns (the parameter copy, cipher carry-over, pending plaintext, hash and
// MAC states) is held by owning types that clear and free it. The slot hash context lives in
// the slot layer: P11OpRelease (P11OpDispatch.h) and the destructor of P11OpContexts give it
// back, so ending an operation on any path leaves neither key material nor a token-side
// context behind.

#include <memory>

#include "KvHash.h"
#include "KvP11Types.h"
#include "P11Bytes.h"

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
    bool pendingStarted = false;
    // Sign and verify on the token: the slot layer's hash context (a SlotHashHandle), 0 = none.
    uint32_t slotHash = 0;
    P11DigestState digest;
    P11MacState mac;

    // Forgets everything the context holds on the host; the slot hash must be released first
    // (P11OpRelease does both).
    void Clear() { *this = P11OpContext{}; }
};

// The seven contexts of a session. Destroying them ends every operation still active.
struct P11OpContexts {
    P11OpContext encrypt;
    P11OpContext decrypt;
    P11OpContext digest;
    P11OpContext sign;
    P11OpContext verify;
    P11OpContext signRecover;
    P11OpContext verifyRecover;

    P11OpContexts() = default;
    P11OpContexts(const P11OpContexts&) = delete;
    P11OpContexts& operator=(const P11OpContexts&) = delete;
    ~P11OpContexts();
};
