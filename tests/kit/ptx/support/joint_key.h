// A joint key made in memory by the client's and the server's key-generation steps, and the
// helpers the two-party tests share.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <string>

#include "ptx_openssl_sm2.h"
#include "ptx_test_handle.h"
#include "ptx_test_support.h"

namespace ptx_test {

struct JointKey {
    Bytes d1, d1Inv, p1;             // the client's
    Bytes d2, d2Inv, p, credential;  // the server's, P and Cred
    Bytes d;  // the private key that no party holds, computed by the test: 1 + d = (d1 d2)^-1
};

// A joint key from the plain forms (OpenSSL's generator); every step is expected to succeed.
JointKey MakeJointKey();

// The SM2 group order n and n plus or minus a small number, as 32-byte scalars.
Bytes OrderPlus(long delta);

// The point k G, as OpenSSL computes it.
Bytes TimesG(const Bytes& k);

Bytes AsBytes(const std::string& s);

}  // namespace ptx_test
