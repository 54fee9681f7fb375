#pragma once
// Inside of the kit's instance and Montgomery records, shared by the kit's own files.

#include <openssl/bn.h>

#include <cstdint>

struct MpkInst {
    BN_CTX* ctx;
    uint32_t maxBytes;
};

struct MpkMont {
    BN_MONT_CTX* mont;
};
