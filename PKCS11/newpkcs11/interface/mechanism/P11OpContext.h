#pragma once
// The state of one cryptographic operation of a session: each session keeps one context per
// kind of operation (encrypt, decrypt, digest, sign, verify, sign-recover, verify-recover).
//
// Everything a context owns (the parameter copy, hash and MAC states) is held by owning types
// that clear and free it, so Clear() or the destructor ends the operation on every path without
// leaving key material behind.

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
    P11Bytes parameter;  // the caller's mechanism parameter, copied at init
    bool active = false;
    bool updateStarted = false;
    P11DigestState digest;
    P11MacState mac;

    void Clear() { *this = P11OpContext{}; }
};
