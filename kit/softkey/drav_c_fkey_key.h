#pragma once
// What the software key's operations share: owning OpenSSL key types and the decoding of the
// caller's DER private key (through the kit's cache of parsed keys: callers hand the same key to
// every operation).

#include <openssl/evp.h>

#include <cstdint>

#include "base/drav_c_parsed_cache.h"

using FkeyPkey = DravPkey;
using FkeyPkeyCtx = DravPkeyCtx;

// The DER private key in any form OpenSSL's automatic decoder reads (an EC key on the SM2 curve
// comes out as an SM2 key); null when it does not decode. The key is shared with the cache and
// other callers: it is used, never modified.
FkeyPkey drav_c_fkey_readPrivateKey(const unsigned char* der, uint32_t length);

// A new buffer (OPENSSL_malloc) holding an i2d encoding, with its length; false on failure.
template <typename Encoder, typename Object>
bool drav_c_fkey_encode(Encoder encode, Object* object, unsigned char** out, uint32_t* length) {
    unsigned char* der = nullptr;
    const int n = encode(object, &der);
    if (n <= 0) {
        return false;
    }
    *out = der;
    *length = static_cast<uint32_t>(n);
    return true;
}
